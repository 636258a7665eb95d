// A stand-in for the command tree and the dispatcher, so the run can be tested
// on its own: it knows "--version", "--help", "login" and "context".
#include <string>

#include "kl-commands/cmds/run_command.hpp"
#include "kl-commands/grammar/cli.hpp"

namespace kl::grammar {
namespace {

// A help page that tells the width it was laid out for.
ParseExit help_exit(bool to_stdout, int exit_code) {
  auto page = [](std::size_t width) {
    return "Usage: kelvactl [OPTIONS] <COMMAND> (" + std::to_string(width) + " columns)\n";
  };
  return ParseExit{page(kHelpWidth), to_stdout, exit_code, page};
}

}  // namespace

std::variant<Cli, ParseExit> parse_cli(std::span<const std::string> args, const EnvLookup&) {
  Cli cli;
  std::vector<std::string> words;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--version") return ParseExit{std::string("kelvactl ") + kVersionText, true, 0};
    if (a == "--help") return help_exit(true, 0);
    if (a == "-o" && i + 1 < args.size()) {
      cli.global.output = args[++i] == "json" ? OutputFormat::Json : OutputFormat::Table;
    } else if (a == "--context" && i + 1 < args.size()) {
      cli.global.context = args[++i];
    } else if (a == "--ca-cert" && i + 1 < args.size()) {
      words.push_back("\x01" + args[++i]);
    } else {
      words.push_back(a);
    }
  }
  if (words.empty()) return help_exit(false, 2);
  if (words[0] == "login" && words.size() >= 2) {
    LoginArgs login{words[1], cli.global.context, std::nullopt};
    cli.global.context.reset();
    for (const auto& w : words) {
      if (w.starts_with('\x01')) login.ca_cert = w.substr(1);
    }
    cli.command = login;
    return cli;
  }
  if (words[0] == "context" && words.size() >= 2) {
    if (words[1] == "list") cli.command = ContextCommand{ContextList{}};
    else if (words[1] == "show") cli.command = ContextCommand{ContextShow{}};
    else if (words[1] == "use" && words.size() == 3) cli.command = ContextCommand{ContextUse{words[2]}};
    else if (words[1] == "remove" && words.size() == 3) cli.command = ContextCommand{ContextRemove{words[2]}};
    else return ParseExit{"error: unexpected argument\n", false, 2};
    return cli;
  }
  return ParseExit{"error: unrecognized subcommand '" + words[0] + "'\n", false, 2};
}

}  // namespace kl::grammar

namespace kl::cmds {

record::CommandResult run_command(const grammar::CliCommand&, const record::Output&) {
  return core::fail("login and context are commands of kelvactl itself");
}

}  // namespace kl::cmds
