#pragma once
// The parsed command line: the global options and one command with its
// argument record. (Interface first; the command tree fills in the rest.)

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "kl-commands/grammar/records.hpp"

namespace kl::grammar {

enum class OutputFormat { Table, Json };

struct Global {
  OutputFormat output = OutputFormat::Table;
  bool no_wait = false;
  std::optional<std::string> context;
};

// kelvactl login SERVER [--context NAME] [--ca-cert FILE]
struct LoginArgs {
  std::string server;
  std::optional<std::string> context;
  std::optional<std::string> ca_cert;
};

// kelvactl context list | show | use NAME | remove NAME
struct ContextList {};
struct ContextShow {};
struct ContextUse {
  std::string name;
};
struct ContextRemove {
  std::string name;
};
using ContextCommand = std::variant<ContextList, ContextShow, ContextUse, ContextRemove>;

// The 41 commands, in command-tree order (login, context, commands, spec, …).
using CliCommand =
    std::variant<LoginArgs, ContextCommand, CommandsArgs, SpecCommand, StatusArgs, DiffArgs,
                 LogArgs, RestoreArgs, RebaseArgs, ValidateArgs, RenderArgs, ExplainArgs,
                 ImpactArgs, ChangesetCommand, HostsArgs, HostCommand, AgentsArgs, AgentCommand,
                 PlacementsArgs, ReleasesArgs, RolloutCommand, PinCommand, SecretCommand,
                 JourneyCommand, TelegrafParseArgs, VectorVrlArgs, MibArgs, ImportCommand,
                 CatalogCommand, UserCommand, TeamCommand, RoleBindingCommand,
                 ServiceAccountCommand, TokenCommand, EnrollmentTokenCommand, TrustAnchorCommand,
                 ZoneCommand, AuditCommand, AssistantCommand, TenantCommand, PlatformCommand>;
static_assert(std::variant_size_v<CliCommand> == 41);

struct Cli {
  Global global;
  CliCommand command;
};

// The width of a help page on a stream that is no terminal, or whose width
// is unknown: fixed, so that scripts, logs and tests see the same page.
inline constexpr std::size_t kHelpWidth = 80;

// What the parser says instead of a command: help, the version, or a usage
// error. Help and version go to standard output with exit code 0; everything
// else (help for a missing subcommand included) to standard error with 2.
struct ParseExit {
  std::string text;  // a help page as laid out for kHelpWidth
  bool to_stdout = false;
  int exit_code = 2;
  // A help page laid out again for another width; empty for other texts.
  std::function<std::string(std::size_t width)> help{};

  // The text for a terminal `columns` wide; 0 when the stream is no terminal
  // or its width is unknown.
  std::string text_for(std::size_t columns) const {
    return help && columns != 0 ? help(columns) : text;
  }
};

// Parses the arguments after the program name. Environment fallbacks of
// options (agent enroll's token and agent URL) are read from the process.
std::variant<Cli, ParseExit> parse_cli(std::span<const std::string> args);

// The same with the environment looked up through `env` (tests); `env` gives
// nothing for an unset variable.
using EnvLookup = std::function<std::optional<std::string>(const std::string&)>;
std::variant<Cli, ParseExit> parse_cli(std::span<const std::string> args, const EnvLookup& env);

// The program's version, and the text `--version` prints (with the build).
inline constexpr const char* kVersion = "1.0.0-rc.3";
inline constexpr const char* kVersionText = "1.0.0-rc.3 (561c047a4220)";

}  // namespace kl::grammar
