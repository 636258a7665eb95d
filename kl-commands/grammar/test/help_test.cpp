// Help pages laid out for a width: wrapping, the description column, the
// next-line layout, the usage line with its required options, and every
// page of the command tree at the width used off a terminal.

#include <gtest/gtest.h>

#include "kl-commands/grammar/cli.hpp"
#include "kl-commands/grammar/registry/catalog.hpp"
#include "kl-commands/grammar/tree.hpp"
#include "kl-commands/grammar/tree_build.hpp"
#include "kl-core/utf8.hpp"

namespace kl::grammar {
namespace {

// A command made for the layout: a long about text, a required group, a
// required option, possible values, a description with a word longer than
// any room, and repeated positionals.
CommandSpec probe_command() {
  using namespace build;
  CommandSpec probe = leaf(
      "probe", "Check that every configured parser of the fleet accepts the samples it is given",
      {option("user").required(), option("team").required(),
       option("parser").required().help(
           "Parser (data_format) that reads every sample file given after the options"),
       kind_option().help("Agent kind"),
       option("docs").help(
           "Reference: https://kelvane.example.com/docs/parsers/json_v2/every-option-explained"),
       positionals("samples", ValueKind::Path).required()},
      {});
  probe.groups.push_back(GroupSpec{"subject", {"user", "team"}, true});
  return probe;
}

std::string page_of(const CommandSpec& cmd, std::size_t width) {
  CommandSpec root;
  root.name = "kelvactl";
  const CommandSpec* path[] = {&root, &cmd};
  return help_text(path, width);
}

// What a page looks like at 80, 60 (room left beside the entries), 40 (too
// little room: descriptions under their entries) and 200 columns.
TEST(HelpLayout, PagesAtEachWidth) {
  struct Case {
    std::size_t width;
    std::string page;
  };
  const Case cases[] = {
      {80, R"(Check that every configured parser of the fleet accepts the samples it is given

Usage: kelvactl probe [OPTIONS] <--user <USER>|--team <TEAM>> --parser <PARSER>
       <SAMPLES>...

Arguments:
  <SAMPLES>...

Options:
      --user <USER>
      --team <TEAM>
      --parser <PARSER>    Parser (data_format) that reads every sample file
                           given after the options
      --kind <KIND>        Agent kind [possible values: telegraf, elastic-agent,
                           kelvane-agent, vector]
      --docs <DOCS>        Reference:
                           https://kelvane.example.com/docs/parsers/json_v2/every-option-explained
  -o, --output <OUTPUT>    Output format [default: table] [possible values:
                           table, json]
      --no-wait            Do not wait for long-running server operations
      --context <CONTEXT>  Context of the configuration file (default: the
                           current one)
  -h, --help               Print help
)"},
      {60, R"(Check that every configured parser of the fleet accepts the
samples it is given

Usage: kelvactl probe [OPTIONS]
       <--user <USER>|--team <TEAM>> --parser <PARSER>
       <SAMPLES>...

Arguments:
  <SAMPLES>...

Options:
      --user <USER>
      --team <TEAM>
      --parser <PARSER>    Parser (data_format) that reads
                           every sample file given after the
                           options
      --kind <KIND>        Agent kind [possible values:
                           telegraf, elastic-agent,
                           kelvane-agent, vector]
      --docs <DOCS>        Reference:
                           https://kelvane.example.com/docs/parsers/json_v2/every-option-explained
  -o, --output <OUTPUT>    Output format [default: table]
                           [possible values: table, json]
      --no-wait            Do not wait for long-running
                           server operations
      --context <CONTEXT>  Context of the configuration file
                           (default: the current one)
  -h, --help               Print help
)"},
      {40, R"(Check that every configured parser of
the fleet accepts the samples it is
given

Usage: kelvactl probe [OPTIONS]
       <--user <USER>|--team <TEAM>>
       --parser <PARSER> <SAMPLES>...

Arguments:
  <SAMPLES>...

Options:
      --user <USER>
      --team <TEAM>
      --parser <PARSER>
          Parser (data_format) that
          reads every sample file given
          after the options
      --kind <KIND>
          Agent kind [possible values:
          telegraf, elastic-agent,
          kelvane-agent, vector]
      --docs <DOCS>
          Reference:
          https://kelvane.example.com/docs/parsers/json_v2/every-option-explained
  -o, --output <OUTPUT>
          Output format [default: table]
          [possible values: table, json]
      --no-wait
          Do not wait for long-running
          server operations
      --context <CONTEXT>
          Context of the configuration
          file (default: the current
          one)
  -h, --help
          Print help
)"},
      {200, R"(Check that every configured parser of the fleet accepts the samples it is given

Usage: kelvactl probe [OPTIONS] <--user <USER>|--team <TEAM>> --parser <PARSER> <SAMPLES>...

Arguments:
  <SAMPLES>...

Options:
      --user <USER>
      --team <TEAM>
      --parser <PARSER>    Parser (data_format) that reads every sample file given after the options
      --kind <KIND>        Agent kind [possible values: telegraf, elastic-agent, kelvane-agent, vector]
      --docs <DOCS>        Reference: https://kelvane.example.com/docs/parsers/json_v2/every-option-explained
  -o, --output <OUTPUT>    Output format [default: table] [possible values: table, json]
      --no-wait            Do not wait for long-running server operations
      --context <CONTEXT>  Context of the configuration file (default: the current one)
  -h, --help               Print help
)"},
  };
  const CommandSpec probe = probe_command();
  for (const auto& c : cases) EXPECT_EQ(page_of(probe, c.width), c.page) << "at " << c.width;
}

// The entries of the probe page are 23 columns wide, so descriptions start
// in column 27: 30 columns of room keep them beside the entries, 29 do not.
TEST(HelpLayout, DescriptionsMoveUnderTheEntriesBelowThirtyColumnsOfRoom) {
  const CommandSpec probe = probe_command();
  EXPECT_NE(page_of(probe, 57).find("\n  -h, --help               Print help\n"), std::string::npos);
  EXPECT_NE(page_of(probe, 56).find("\n  -h, --help\n          Print help\n"), std::string::npos);
}

// The words of a text in order, whatever its line breaks and indentation.
std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  std::string word;
  for (char c : text) {
    if (c == ' ' || c == '\n') {
      if (!word.empty()) out.push_back(std::move(word));
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) out.push_back(word);
  return out;
}

void each_command(std::vector<const CommandSpec*>& path,
                  const std::function<void(std::span<const CommandSpec* const>)>& visit) {
  visit(path);
  for (const auto& sub : path.back()->subcommands) {
    path.push_back(&sub);
    each_command(path, visit);
    path.pop_back();
  }
}

std::string joined_path(std::span<const CommandSpec* const> path) {
  std::string name;
  for (const auto* c : path) name += (name.empty() ? "" : " ") + c->name;
  return name;
}

TEST(HelpLayout, EveryPageFitsEightyColumnsWithTheWordsOfTheUnwrappedPage) {
  std::vector<const CommandSpec*> root{&command_tree()};
  std::size_t pages = 0;
  each_command(root, [&pages](std::span<const CommandSpec* const> path) {
    ++pages;
    const std::string unwrapped = help_text(path, std::size_t{1} << 20);
    const std::string page = help_text(path, 80);
    for (std::size_t start = 0; start < page.size();) {
      auto end = page.find('\n', start);
      std::string_view line = std::string_view(page).substr(start, end - start);
      EXPECT_LE(core::scalar_count(line), 80u) << joined_path(path) << ": " << line;
      start = end + 1;
    }
    EXPECT_EQ(words(page), words(unwrapped)) << joined_path(path);
    for (std::size_t width : {40, 60}) {
      EXPECT_EQ(words(help_text(path, width)), words(unwrapped)) << joined_path(path) << " at " << width;
    }
  });
  EXPECT_GT(pages, 150u);
}

TEST(HelpLayout, AgentShowPageAtEighty) {
  auto exit = std::get<ParseExit>(parse_cli(std::vector<std::string>{"agent", "show", "--help"},
                                            [](const std::string&) { return std::nullopt; }));
  EXPECT_EQ(exit.text, R"(An agent with its configuration states

Usage: kelvactl agent show [OPTIONS] <HOST>

Arguments:
  <HOST>

Options:
      --kind <KIND>        Agent kind (needed when the host has agents of
                           several kinds) [possible values: telegraf,
                           elastic-agent, kelvane-agent, vector]
  -o, --output <OUTPUT>    Output format [default: table] [possible values:
                           table, json]
      --no-wait            Do not wait for long-running server operations
      --context <CONTEXT>  Context of the configuration file (default: the
                           current one)
  -h, --help               Print help
)");
  ASSERT_TRUE(exit.help);
  EXPECT_EQ(exit.help(80), exit.text);
  EXPECT_NE(exit.help(200).find("\n      --kind <KIND>        Agent kind (needed when the host has "
                                "agents of several kinds) [possible values: telegraf, "
                                "elastic-agent, kelvane-agent, vector]\n"),
            std::string::npos);
}

std::string help_page(const std::vector<std::string>& words) {
  std::vector<std::string> args = words;
  args.push_back("--help");
  auto result = parse_cli(args, [](const std::string&) { return std::nullopt; });
  const auto* exit = std::get_if<ParseExit>(&result);
  return exit ? exit->text : "";
}

// The usage line of a page, its continuation lines joined again.
std::string usage_line(const std::string& page) {
  auto start = page.find("\nUsage: ");
  if (start == std::string::npos) return "";
  std::string line = page.substr(start + 1, page.find('\n', start + 1) - start - 1);
  for (auto at = page.find('\n', start + 1); page.compare(at + 1, 7, "       ") == 0;) {
    auto end = page.find('\n', at + 1);
    line += " " + page.substr(at + 8, end - at - 8);
    at = end;
  }
  return line;
}

TEST(HelpUsage, RequiredOptionsStandAfterOptionsInOptionListOrder) {
  struct Case {
    std::vector<std::string> command;
    std::string usage;
  };
  const Case cases[] = {
      {{"pin", "create"}, "Usage: kelvactl pin create [OPTIONS] --revision <REVISION> --reason <REASON>"},
      {{"telegraf-parse"},
       "Usage: kelvactl telegraf-parse [OPTIONS] --parser <PARSER> --config <CONFIG> <SAMPLES>..."},
      {{"role-binding", "create"},
       "Usage: kelvactl role-binding create [OPTIONS] <--user <USER>|--team <TEAM>> --role <ROLE>"},
      {{"agents", "summary"}, "Usage: kelvactl agents summary [OPTIONS] --by <BY>..."},
      {{"agent", "enroll"}, "Usage: kelvactl agent enroll [OPTIONS] --token <TOKEN> <AGENT>"},
      {{"restore"}, "Usage: kelvactl restore [OPTIONS] --revision <REVISION> <PATHS>..."},
      {{"rollout", "start"}, "Usage: kelvactl rollout start [OPTIONS] <KIND>"},
      {{"agents"}, "Usage: kelvactl agents [OPTIONS] [COMMAND]"},
  };
  for (const auto& c : cases) EXPECT_EQ(usage_line(help_page(c.command)), c.usage);
}

TEST(HelpUsage, EveryRequiredArgumentOfTheCatalogStandsInItsUsageLine) {
  std::size_t required = 0;
  for (const auto& entry : command_entries()) {
    std::vector<std::string> command;
    for (auto w : words(entry.name)) command.push_back(w);
    const std::string usage = usage_line(help_page(command));
    ASSERT_FALSE(usage.empty()) << entry.name;
    const CommandSpec* cmd = &command_tree();
    for (const auto& w : command) cmd = cmd->find_subcommand(w);
    for (const auto& arg : entry.args) {
      if (!arg.required) continue;
      ++required;
      std::string shown = cmd->find_id(arg.name)->usage();
      EXPECT_NE(usage.find(shown), std::string::npos)
          << entry.name << ": " << shown << " in " << usage;
    }
  }
  EXPECT_GT(required, 20u);
}

// A global option whose name or letter the command takes for its own is
// left off the page.
TEST(HelpUsage, LoginListsItsOwnContextOptionOnly) {
  const std::string page = help_page({"login"});
  std::size_t count = 0;
  for (auto at = page.find("--context"); at != std::string::npos; at = page.find("--context", at + 1)) {
    ++count;
  }
  EXPECT_EQ(count, 1u) << page;
  EXPECT_NE(page.find("\n      --context <NAME>   Name of the context (default: the server's host "
                      "name)\n"),
            std::string::npos)
      << page;
  EXPECT_NE(page.find("\n      --no-wait  "), std::string::npos) << page;
}

}  // namespace
}  // namespace kl::grammar
