#pragma once
// The command tree: every command with its arguments, texts and rules, built
// once per process. The strict parser, the help pages and the command catalog
// all read this one description.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kl-commands/grammar/cli.hpp"
#include "kl-core/error.hpp"

namespace kl::grammar {

enum class ValueKind : std::uint8_t {
  Flag,  // takes no value
  Text,  // valid UTF-8, may be empty
  Path,  // the operating system's bytes, must not be empty
  Int,   // signed 64-bit decimal
  AgentKind,
  EnrollKind,
  OutputFormat,
  ReviewDecision,
};

struct ArgSpec {
  std::string id;         // the record field name
  std::string long_name;  // without "--"; empty for a positional
  char short_name = 0;
  std::string value_name;  // shown as <VALUE_NAME>
  ValueKind kind = ValueKind::Text;
  bool required = false;
  bool repeats = false;       // an option given several times; a positional taking every word
  bool split_commas = false;  // each value split at ","
  bool several_values = false;  // one occurrence takes every following non-option word
  std::optional<std::string> default_value;
  std::string help;
  std::optional<std::string> env;  // environment fallback
  std::vector<std::string> conflicts;
  std::vector<std::string> requires_;

  bool positional() const { return long_name.empty(); }
  bool takes_value() const { return kind != ValueKind::Flag; }
  // The closed list of values, empty for free values.
  std::vector<std::string> possible_values() const;
  // "--kind <KIND>", "--base", "<HOST>".
  std::string usage() const;
};

// A rule group: `members` (argument ids) of which at most one may be given;
// with `required`, exactly one.
struct GroupSpec {
  std::string id;
  std::vector<std::string> members;
  bool required = false;
};

// The values given to one command of the path, by argument id. Flags hold
// one "true" when given. The readers look values up through the accessors;
// a required value that is missing is remembered and ends the reader with
// "the following required argument was not provided: {id}".
class Matches {
 public:
  std::map<std::string, std::vector<std::string>> values;

  bool flag(const std::string& id) const { return values.contains(id); }
  std::optional<std::string> opt(const std::string& id) const;
  std::string one(const std::string& id) const;
  std::vector<std::string> list(const std::string& id) const;
  std::optional<Path> opt_path(const std::string& id) const;
  Path path(const std::string& id) const;
  std::vector<Path> paths(const std::string& id) const;
  std::optional<std::int64_t> opt_i64(const std::string& id) const;
  std::int64_t i64(const std::string& id) const;
  std::optional<AgentKind> opt_kind(const std::string& id) const;
  AgentKind kind(const std::string& id) const;
  std::vector<AgentKind> kinds(const std::string& id) const;

  const std::optional<std::string>& missing() const { return missing_; }

 private:
  void note_missing(const std::string& id) const;
  mutable std::optional<std::string> missing_;
};

// Builds the command's record from the matches of every command on its path
// (the root first, the chosen command last).
using Reader = std::function<CliCommand(std::span<const Matches> path)>;

struct CommandSpec {
  std::string name;
  std::string about;
  std::vector<ArgSpec> args;
  std::vector<GroupSpec> groups;
  std::vector<CommandSpec> subcommands;
  bool subcommand_required = false;
  // The parser's own `help` subcommand ("import help telegraf").
  bool help_subcommand = false;
  Reader reader;  // set on every command that runs without a subcommand

  bool runnable() const { return static_cast<bool>(reader); }
  const CommandSpec* find_subcommand(std::string_view word) const;
  const ArgSpec* find_long(std::string_view name) const;
  const ArgSpec* find_short(char c) const;
  const ArgSpec* find_id(std::string_view id) const;
};

// The root command ("kelvactl") with every command below it, built on first
// use and kept for the rest of the process.
const CommandSpec& command_tree();

// Adds the 41 top-level commands, in command-tree order, to the root.
CommandSpec commands_augment(CommandSpec root);

// The record of the chosen command from the matches of its path (the root
// first); a value the reader needs but the matches lack is the usage error
// "the following required argument was not provided: {id}".
core::Result<CliCommand> commands_from_matches(const CommandSpec& command,
                                               std::span<const Matches> path);

// The global options (-o/--output, --no-wait, --context), valid before and
// after any command word.
const std::vector<ArgSpec>& global_args();

}  // namespace kl::grammar

namespace kl::grammar {

// The help page of the last command of `path` (the root first), laid out
// for lines of at most `width` columns (words that do not fit alone excepted).
std::string help_text(std::span<const CommandSpec* const> path, std::size_t width);

// The text of `kelvactl --version`.
std::string version_text();

}  // namespace kl::grammar
