#pragma once
// The working copy's base record, ".kelvane/base.json": the revision the base
// tree holds and the change set the working copy is bound to.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kl-core/error.hpp"
#include "kl-core/json.hpp"

namespace kl::cmds {

struct ChangeSetRef {
  std::string id;
  std::int64_t number = 0;
  std::optional<std::string> state;
  bool operator==(const ChangeSetRef&) const = default;
};

struct BaseInfo {
  std::int64_t revision = 0;
  std::optional<ChangeSetRef> change_set;
  bool operator==(const BaseInfo&) const = default;
};

// Reads base.json strictly: one JSON value (object or array form) with white
// space around it; duplicate fields, missing fields, values of the wrong kind
// and trailing characters fail with a message that ends in
// " at line {line} column {column}".
core::Result<BaseInfo> read_base_info(std::string_view text);

// The `change_set` member read on its own: null gives none, anything else
// must be a ChangeSetRef.
core::Result<std::optional<ChangeSetRef>> read_optional_change_set_ref(std::string_view text);

// The exact bytes of base.json: pretty JSON with two-space indentation and a
// final line feed; an absent change set or state is left out.
std::string base_info_text(const BaseInfo& info);

// Appends the change set's object as base.json writes it, its members
// indented by `indent` spaces and its closing brace by `indent - 2`.
void write_change_set_ref(std::string& out, const ChangeSetRef& ref, std::size_t indent);

// {"id", "number", "state" (only when known)}.
core::JsonValue change_set_ref_to_json(const ChangeSetRef& ref);

}  // namespace kl::cmds
