#pragma once
// Building blocks of the command tree, shared by the files that describe the
// command families. Internal to kl_grammar.

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "kl-commands/grammar/tree.hpp"

namespace kl::grammar::build {

inline std::string upper_id(std::string_view id) {
  std::string out(id);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return out;
}

inline std::string long_of(std::string_view id) {
  std::string out(id);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

// One argument being described; the id gives the long option (underscores
// as hyphens) and the value name (upper case) unless they are set otherwise.
struct A {
  ArgSpec spec;

  A& help(std::string text) { spec.help = std::move(text); return *this; }
  A& required() { spec.required = true; return *this; }
  A& optional() { spec.required = false; return *this; }
  A& repeats() { spec.repeats = true; return *this; }
  A& split_commas() { spec.split_commas = true; return *this; }
  A& several_values() { spec.several_values = true; return *this; }
  A& long_name(std::string name) { spec.long_name = std::move(name); return *this; }
  A& short_name(char c) { spec.short_name = c; return *this; }
  A& value_name(std::string name) { spec.value_name = std::move(name); return *this; }
  A& default_value(std::string text) { spec.default_value = std::move(text); return *this; }
  A& env(std::string name) { spec.env = std::move(name); return *this; }
  A& conflicts(std::string id) { spec.conflicts.push_back(std::move(id)); return *this; }
  A& needs(std::string id) { spec.requires_.push_back(std::move(id)); return *this; }
  operator ArgSpec() const { return spec; }  // the builder converts implicitly
};

inline A option(std::string id, ValueKind kind = ValueKind::Text) {
  A a;
  a.spec.long_name = long_of(id);
  a.spec.value_name = upper_id(id);
  a.spec.id = std::move(id);
  a.spec.kind = kind;
  return a;
}

inline A flag(std::string id) {
  A a = option(std::move(id), ValueKind::Flag);
  a.spec.value_name.clear();
  return a;
}

// A required positional taking one word.
inline A positional(std::string id, ValueKind kind = ValueKind::Text) {
  A a;
  a.spec.value_name = upper_id(id);
  a.spec.id = std::move(id);
  a.spec.kind = kind;
  a.spec.required = true;
  return a;
}

// A positional taking every remaining word; none required unless marked.
inline A positionals(std::string id, ValueKind kind = ValueKind::Text) {
  A a = positional(std::move(id), kind);
  a.spec.required = false;
  a.spec.repeats = true;
  return a;
}

inline CommandSpec leaf(std::string name, std::string about, std::vector<ArgSpec> args,
                        Reader reader) {
  CommandSpec c;
  c.name = std::move(name);
  c.about = std::move(about);
  c.args = std::move(args);
  c.reader = std::move(reader);
  return c;
}

// A command that only groups subcommands: it needs one.
inline CommandSpec group(std::string name, std::string about, std::vector<CommandSpec> subcommands,
                         bool help_subcommand = false) {
  CommandSpec c;
  c.name = std::move(name);
  c.about = std::move(about);
  c.subcommands = std::move(subcommands);
  c.subcommand_required = true;
  c.help_subcommand = help_subcommand;
  return c;
}

inline const Matches& last(std::span<const Matches> path) { return path.back(); }

inline A kind_option() { return option("kind", ValueKind::AgentKind); }

inline constexpr const char* kSelectorHelp =
    "Selector in the short form, e.g. 'stage in (prod),!decommissioned'";

// The command families, in command-tree order.
CommandSpec login_command();
CommandSpec context_command();
CommandSpec commands_command();
std::vector<CommandSpec> workcopy_commands();  // spec, status, diff, log, restore, rebase
std::vector<CommandSpec> preview_commands();   // validate, render, explain, impact
CommandSpec changeset_command();
std::vector<CommandSpec> fleet_commands();  // hosts, host, agents, agent, placements, releases
CommandSpec rollout_command();
CommandSpec pin_command();
CommandSpec secret_command();
CommandSpec journey_command();
std::vector<CommandSpec> tool_commands();  // telegraf-parse, vector-vrl, mib, import, catalog
std::vector<CommandSpec> admin_commands();  // user … platform

}  // namespace kl::grammar::build
