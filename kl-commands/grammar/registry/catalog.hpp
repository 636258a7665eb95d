#pragma once
// The command catalog: every runnable command path of the command tree with
// its effect class, about text and arguments, for the `commands` table and
// the machine-readable catalog an assistant reads.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kl-commands/grammar/tree.hpp"
#include "kl-core/json.hpp"

namespace kl::grammar {

enum class Effect : std::uint8_t { LocalRead, LocalStage, RemoteRead, RemoteStage, RemoteRun, RemoteWrite };

// "local-read", "local-stage", "remote-read", "remote-stage", "remote-run",
// "remote-write".
std::string_view effect_as_str(Effect effect);

// An assistant may look and stage, never run or write on the server without
// a person; it never touches credentials (login, context).
bool assistant_may_run(std::string_view path, Effect effect);

struct EffectRow {
  std::string_view path;
  Effect effect;
};

// The effect class of every runnable command path.
extern const std::array<EffectRow, 123> EFFECTS;

std::optional<Effect> effect_of(std::string_view path);

// One argument of a command, as the catalog lists it; absent parts are null
// in the JSON form.
struct ArgEntry {
  std::string name;  // the record field id
  std::optional<std::string> long_name;
  std::optional<std::string> short_name;
  bool positional = false;
  bool required = false;
  bool takes_value = false;
  bool repeats = false;
  std::optional<std::vector<std::string>> values;
  std::optional<std::string> default_value;
  std::optional<std::string> help;
};

ArgEntry arg_entry_from_arg(const ArgSpec& arg);

struct CommandEntry {
  std::string name;  // the command path, words joined by one blank
  Effect effect = Effect::RemoteRead;
  std::string about;
  bool assistant = false;
  std::vector<ArgEntry> args;
};

// Every runnable command path, in command-tree order.
const std::vector<CommandEntry>& command_entries();
// The entries whose assistant flag is set.
std::vector<CommandEntry> assistant_command_entries();

// {"program", "version", "global_args", "commands"}; with `assistant_only`
// the commands of `assistant_command_entries`.
core::JsonValue command_catalog_json(bool assistant_only);

}  // namespace kl::grammar
