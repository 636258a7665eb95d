#include "kl-commands/grammar/registry/catalog.hpp"

#include <functional>

namespace kl::grammar {

// The effect classes of the commands: what running each one can touch.
// Rows that no text handed down (status, diff, commands, login and the
// context, working-copy, preview, change-set, host, agent, enrollment-token,
// trust-anchor and zone commands) follow the same reading: local-read and
// local-stage never leave the machine, remote-stage only creates drafts,
// remote-run starts work on the server, remote-write changes server state.
const std::array<EffectRow, 123> EFFECTS{{
    EffectRow{"login", Effect::LocalStage},
    EffectRow{"context list", Effect::LocalRead},
    EffectRow{"context show", Effect::LocalRead},
    EffectRow{"context use", Effect::LocalStage},
    EffectRow{"context remove", Effect::LocalStage},
    EffectRow{"commands", Effect::LocalRead},
    EffectRow{"spec pull", Effect::LocalStage},
    EffectRow{"status", Effect::LocalRead},
    EffectRow{"diff", Effect::LocalRead},
    EffectRow{"log", Effect::RemoteRead},
    EffectRow{"restore", Effect::LocalStage},
    EffectRow{"rebase", Effect::LocalStage},
    EffectRow{"validate", Effect::RemoteRead},
    EffectRow{"render", Effect::RemoteRead},
    EffectRow{"explain", Effect::RemoteRead},
    EffectRow{"impact", Effect::RemoteRead},
    EffectRow{"changeset submit", Effect::RemoteStage},
    EffectRow{"changeset validate", Effect::RemoteRun},
    EffectRow{"changeset revert", Effect::RemoteStage},
    EffectRow{"changeset list", Effect::RemoteRead},
    EffectRow{"changeset show", Effect::RemoteRead},
    EffectRow{"changeset review", Effect::RemoteWrite},
    EffectRow{"changeset merge", Effect::RemoteWrite},
    EffectRow{"changeset close", Effect::RemoteWrite},
    EffectRow{"hosts", Effect::RemoteRead},
    EffectRow{"host show", Effect::RemoteRead},
    EffectRow{"host label", Effect::RemoteWrite},
    EffectRow{"host forget", Effect::RemoteWrite},
    EffectRow{"agents", Effect::RemoteRead},
    EffectRow{"agents summary", Effect::RemoteRead},
    EffectRow{"agent show", Effect::RemoteRead},
    EffectRow{"agent config", Effect::RemoteRead},
    EffectRow{"agent logs", Effect::RemoteRead},
    EffectRow{"agent events", Effect::RemoteRead},
    EffectRow{"agent approve", Effect::RemoteWrite},
    EffectRow{"agent quarantine", Effect::RemoteWrite},
    EffectRow{"agent release", Effect::RemoteWrite},
    EffectRow{"agent action", Effect::RemoteWrite},
    EffectRow{"agent revoke-credential", Effect::RemoteWrite},
    EffectRow{"agent forget", Effect::RemoteWrite},
    EffectRow{"agent enroll", Effect::RemoteWrite},
    EffectRow{"placements", Effect::RemoteRead},
    EffectRow{"releases", Effect::RemoteRead},
    EffectRow{"rollout list", Effect::RemoteRead},
    EffectRow{"rollout show", Effect::RemoteRead},
    EffectRow{"rollout start", Effect::RemoteWrite},
    EffectRow{"rollout pause", Effect::RemoteWrite},
    EffectRow{"rollout resume", Effect::RemoteWrite},
    EffectRow{"rollout advance", Effect::RemoteWrite},
    EffectRow{"rollout abort", Effect::RemoteWrite},
    EffectRow{"rollout wait", Effect::RemoteRead},
    EffectRow{"pin list", Effect::RemoteRead},
    EffectRow{"pin create", Effect::RemoteWrite},
    EffectRow{"pin delete", Effect::RemoteWrite},
    EffectRow{"secret list", Effect::RemoteRead},
    EffectRow{"secret show", Effect::RemoteRead},
    EffectRow{"secret set", Effect::RemoteWrite},
    EffectRow{"secret disable", Effect::RemoteWrite},
    EffectRow{"secret deliveries", Effect::RemoteRead},
    EffectRow{"journey list", Effect::RemoteRead},
    EffectRow{"journey show", Effect::RemoteRead},
    EffectRow{"journey run", Effect::RemoteRun},
    EffectRow{"journey runs", Effect::RemoteRead},
    EffectRow{"journey run-show", Effect::RemoteRead},
    EffectRow{"journey try", Effect::RemoteRun},
    EffectRow{"journey explore start", Effect::RemoteRun},
    EffectRow{"journey explore do", Effect::RemoteRun},
    EffectRow{"journey explore snapshot", Effect::RemoteRun},
    EffectRow{"journey explore stop", Effect::RemoteRun},
    EffectRow{"journey explore list", Effect::RemoteRead},
    EffectRow{"journey explore runners", Effect::RemoteRead},
    EffectRow{"journey explore pair", Effect::RemoteWrite},
    EffectRow{"journey import-chrome", Effect::LocalStage},
    EffectRow{"telegraf-parse", Effect::LocalRead},
    EffectRow{"vector-vrl", Effect::LocalRead},
    EffectRow{"mib", Effect::LocalRead},
    EffectRow{"import telegraf", Effect::LocalStage},
    EffectRow{"import vector", Effect::LocalStage},
    EffectRow{"catalog search", Effect::RemoteRead},
    EffectRow{"catalog show", Effect::RemoteRead},
    EffectRow{"user list", Effect::RemoteRead},
    EffectRow{"user add", Effect::RemoteWrite},
    EffectRow{"user disable", Effect::RemoteWrite},
    EffectRow{"user enable", Effect::RemoteWrite},
    EffectRow{"team list", Effect::RemoteRead},
    EffectRow{"team show", Effect::RemoteRead},
    EffectRow{"team create", Effect::RemoteWrite},
    EffectRow{"team update", Effect::RemoteWrite},
    EffectRow{"team delete", Effect::RemoteWrite},
    EffectRow{"team member add", Effect::RemoteWrite},
    EffectRow{"team member remove", Effect::RemoteWrite},
    EffectRow{"role-binding list", Effect::RemoteRead},
    EffectRow{"role-binding create", Effect::RemoteWrite},
    EffectRow{"role-binding delete", Effect::RemoteWrite},
    EffectRow{"service-account list", Effect::RemoteRead},
    EffectRow{"service-account create", Effect::RemoteWrite},
    EffectRow{"service-account delete", Effect::RemoteWrite},
    EffectRow{"token list", Effect::RemoteRead},
    EffectRow{"token create", Effect::RemoteWrite},
    EffectRow{"token revoke", Effect::RemoteWrite},
    EffectRow{"enrollment-token list", Effect::RemoteRead},
    EffectRow{"enrollment-token create", Effect::RemoteWrite},
    EffectRow{"enrollment-token revoke", Effect::RemoteWrite},
    EffectRow{"trust-anchor list", Effect::RemoteRead},
    EffectRow{"trust-anchor create", Effect::RemoteWrite},
    EffectRow{"trust-anchor delete", Effect::RemoteWrite},
    EffectRow{"zone list", Effect::RemoteRead},
    EffectRow{"zone create", Effect::RemoteWrite},
    EffectRow{"zone delete", Effect::RemoteWrite},
    EffectRow{"audit events", Effect::RemoteRead},
    EffectRow{"audit sink list", Effect::RemoteRead},
    EffectRow{"audit sink create", Effect::RemoteWrite},
    EffectRow{"audit sink update", Effect::RemoteWrite},
    EffectRow{"audit sink delete", Effect::RemoteWrite},
    EffectRow{"assistant providers get", Effect::RemoteRead},
    EffectRow{"assistant providers set", Effect::RemoteWrite},
    EffectRow{"tenant show", Effect::RemoteRead},
    EffectRow{"platform tenant list", Effect::RemoteRead},
    EffectRow{"platform tenant show", Effect::RemoteRead},
    EffectRow{"platform tenant update", Effect::RemoteWrite},
    EffectRow{"platform tenant delete", Effect::RemoteWrite},
    EffectRow{"platform catalog import", Effect::RemoteWrite},
    EffectRow{"platform audit", Effect::RemoteRead}
}};

std::string_view effect_as_str(Effect effect) {
  switch (effect) {
    case Effect::LocalRead: return "local-read";
    case Effect::LocalStage: return "local-stage";
    case Effect::RemoteRead: return "remote-read";
    case Effect::RemoteStage: return "remote-stage";
    case Effect::RemoteRun: return "remote-run";
    case Effect::RemoteWrite: return "remote-write";
  }
  return "";
}

bool assistant_may_run(std::string_view path, Effect effect) {
  if (path == "login" || path == "context" || path.starts_with("context ")) return false;
  switch (effect) {
    case Effect::LocalRead:
    case Effect::LocalStage:
    case Effect::RemoteRead:
    case Effect::RemoteStage: return true;
    case Effect::RemoteRun:
    case Effect::RemoteWrite: return false;
  }
  return false;
}

std::optional<Effect> effect_of(std::string_view path) {
  for (const auto& row : EFFECTS) {
    if (row.path == path) return row.effect;
  }
  return std::nullopt;
}

ArgEntry arg_entry_from_arg(const ArgSpec& arg) {
  ArgEntry entry;
  entry.name = arg.id;
  if (!arg.positional()) entry.long_name = arg.long_name;
  if (arg.short_name) entry.short_name = std::string(1, arg.short_name);
  entry.positional = arg.positional();
  entry.required = arg.required;
  entry.takes_value = arg.takes_value();
  entry.repeats = arg.repeats;
  if (auto values = arg.possible_values(); !values.empty()) entry.values = std::move(values);
  entry.default_value = arg.default_value;
  if (!arg.help.empty()) entry.help = arg.help;
  return entry;
}

namespace {

// Pre-order walk: a command comes before its subcommands.
void collect(const CommandSpec& cmd, const std::string& prefix, std::vector<CommandEntry>& out) {
  for (const auto& sub : cmd.subcommands) {
    std::string name = prefix.empty() ? sub.name : prefix + " " + sub.name;
    if (sub.runnable()) {
      CommandEntry entry;
      entry.name = name;
      // A runnable path without a row is a defect of the table; the catalog
      // test checks that every path has one.
      entry.effect = effect_of(name).value_or(Effect::RemoteWrite);
      entry.about = sub.about;
      entry.assistant = assistant_may_run(name, entry.effect);
      for (const auto& arg : sub.args) entry.args.push_back(arg_entry_from_arg(arg));
      out.push_back(std::move(entry));
    }
    collect(sub, name, out);
  }
}

template <class T>
core::JsonValue or_null(const std::optional<T>& value) {
  return value ? core::JsonValue(*value) : core::JsonValue(nullptr);
}

core::JsonValue arg_json(const ArgEntry& arg) {
  return core::JsonValue{{"name", arg.name},
                         {"long", or_null(arg.long_name)},
                         {"short", or_null(arg.short_name)},
                         {"positional", arg.positional},
                         {"required", arg.required},
                         {"takes_value", arg.takes_value},
                         {"repeats", arg.repeats},
                         {"values", or_null(arg.values)},
                         {"default", or_null(arg.default_value)},
                         {"help", or_null(arg.help)}};
}

}  // namespace

const std::vector<CommandEntry>& command_entries() {
  static const std::vector<CommandEntry> entries = [] {
    std::vector<CommandEntry> out;
    collect(command_tree(), "", out);
    return out;
  }();
  return entries;
}

std::vector<CommandEntry> assistant_command_entries() {
  std::vector<CommandEntry> out;
  for (const auto& entry : command_entries()) {
    if (entry.assistant) out.push_back(entry);
  }
  return out;
}

core::JsonValue command_catalog_json(bool assistant_only) {
  core::JsonValue globals = core::JsonValue::array();
  for (const auto& arg : global_args()) globals.push_back(arg_json(arg_entry_from_arg(arg)));
  core::JsonValue commands = core::JsonValue::array();
  for (const auto& entry : assistant_only ? assistant_command_entries() : command_entries()) {
    core::JsonValue args = core::JsonValue::array();
    for (const auto& arg : entry.args) args.push_back(arg_json(arg));
    commands.push_back(core::JsonValue{{"name", entry.name},
                                       {"about", entry.about},
                                       {"effect", std::string(effect_as_str(entry.effect))},
                                       {"assistant", entry.assistant},
                                       {"args", std::move(args)}});
  }
  return core::JsonValue{{"program", "kelvactl"},
                         {"version", kVersionText},
                         {"global_args", std::move(globals)},
                         {"commands", std::move(commands)}};
}

}  // namespace kl::grammar
