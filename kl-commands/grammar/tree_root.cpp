// The root of the command tree, the global options, and the lookups that the
// parser, the help pages and the catalog share.

#include <fmt/format.h>

#include "kl-commands/grammar/tree_build.hpp"
#include "kl-commands/grammar/values.hpp"

namespace kl::grammar {

std::vector<std::string> ArgSpec::possible_values() const {
  switch (kind) {
    case ValueKind::AgentKind: return agent_kind_possible_values();
    case ValueKind::EnrollKind: return enroll_kind_possible_values();
    case ValueKind::OutputFormat: return output_format_possible_values();
    case ValueKind::ReviewDecision: return review_decision_possible_values();
    default: return {};
  }
}

std::string ArgSpec::usage() const {
  if (positional()) return fmt::format("<{}>", value_name);
  if (!takes_value()) return fmt::format("--{}", long_name);
  return fmt::format("--{} <{}>", long_name, value_name);
}

// ---- Matches ----

void Matches::note_missing(const std::string& id) const {
  if (!missing_) missing_ = id;
}

std::optional<std::string> Matches::opt(const std::string& id) const {
  auto it = values.find(id);
  if (it == values.end() || it->second.empty()) return std::nullopt;
  return it->second.front();
}

std::string Matches::one(const std::string& id) const {
  auto v = opt(id);
  if (!v) {
    note_missing(id);
    return {};
  }
  return *v;
}

std::vector<std::string> Matches::list(const std::string& id) const {
  auto it = values.find(id);
  return it == values.end() ? std::vector<std::string>{} : it->second;
}

std::optional<Path> Matches::opt_path(const std::string& id) const {
  auto v = opt(id);
  if (!v) return std::nullopt;
  return Path(*v);
}

Path Matches::path(const std::string& id) const { return Path(one(id)); }

std::vector<Path> Matches::paths(const std::string& id) const {
  std::vector<Path> out;
  for (const auto& v : list(id)) out.emplace_back(v);
  return out;
}

std::optional<std::int64_t> Matches::opt_i64(const std::string& id) const {
  auto v = opt(id);
  if (!v) return std::nullopt;
  std::int64_t value = 0;
  if (i64_refusal_reason(*v, &value)) return std::nullopt;
  return value;
}

std::int64_t Matches::i64(const std::string& id) const {
  auto v = opt_i64(id);
  if (!v) {
    note_missing(id);
    return 0;
  }
  return *v;
}

std::optional<AgentKind> Matches::opt_kind(const std::string& id) const {
  auto v = opt(id);
  if (!v) return std::nullopt;
  auto kind = core::agent_kind_from_str(*v);
  if (!kind) return std::nullopt;
  return *kind;
}

AgentKind Matches::kind(const std::string& id) const {
  auto v = opt_kind(id);
  if (!v) {
    note_missing(id);
    return AgentKind::Telegraf;
  }
  return *v;
}

std::vector<AgentKind> Matches::kinds(const std::string& id) const {
  std::vector<AgentKind> out;
  for (const auto& v : list(id)) {
    if (auto kind = core::agent_kind_from_str(v)) out.push_back(*kind);
  }
  return out;
}

// ---- CommandSpec ----

const CommandSpec* CommandSpec::find_subcommand(std::string_view word) const {
  for (const auto& sub : subcommands) {
    if (sub.name == word) return &sub;
  }
  return nullptr;
}

const ArgSpec* CommandSpec::find_long(std::string_view name) const {
  for (const auto& arg : args) {
    if (!arg.positional() && arg.long_name == name) return &arg;
  }
  return nullptr;
}

const ArgSpec* CommandSpec::find_short(char c) const {
  for (const auto& arg : args) {
    if (!arg.positional() && arg.short_name == c) return &arg;
  }
  return nullptr;
}

const ArgSpec* CommandSpec::find_id(std::string_view id) const {
  for (const auto& arg : args) {
    if (arg.id == id) return &arg;
  }
  return nullptr;
}

// ---- the tree ----

const std::vector<ArgSpec>& global_args() {
  using namespace build;
  static const std::vector<ArgSpec> args{
      option("output", ValueKind::OutputFormat)
          .short_name('o')
          .default_value("table")
          .help("Output format"),
      flag("no_wait").help("Do not wait for long-running server operations"),
      option("context").help("Context of the configuration file (default: the current one)"),
  };
  return args;
}

namespace {

CommandSpec root_command() {
  CommandSpec root;
  root.name = "kelvactl";
  root.about = "The command-line client of the Kelvane management API";
  root.subcommand_required = true;
  return root;
}

}  // namespace

CommandSpec commands_augment(CommandSpec root) {
  using namespace build;
  auto add = [&root](CommandSpec c) { root.subcommands.push_back(std::move(c)); };
  auto add_all = [&root](std::vector<CommandSpec> cs) {
    for (auto& c : cs) root.subcommands.push_back(std::move(c));
  };
  add(login_command());
  add(context_command());
  add(commands_command());
  add_all(workcopy_commands());
  add_all(preview_commands());
  add(changeset_command());
  add_all(fleet_commands());
  add(rollout_command());
  add(pin_command());
  add(secret_command());
  add(journey_command());
  add_all(tool_commands());
  add_all(admin_commands());
  return root;
}

core::Result<CliCommand> commands_from_matches(const CommandSpec& command,
                                               std::span<const Matches> path) {
  if (!command.runnable()) {
    return core::fail(core::Error::usage("a subcommand is required but one was not provided"));
  }
  CliCommand record = command.reader(path);
  for (const auto& m : path) {
    if (m.missing()) {
      return core::fail(core::Error::usage(
          fmt::format("the following required argument was not provided: {}", *m.missing())));
    }
  }
  return record;
}

const CommandSpec& command_tree() {
  static const CommandSpec tree = commands_augment(root_command());
  return tree;
}

}  // namespace kl::grammar
