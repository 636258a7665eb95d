#pragma once
// How a change set is addressed: its API path, its link for people, and
// which change set a command means when none is named.

#include <optional>
#include <string>
#include <string_view>

#include "kl-commands/record/output.hpp"
#include "kl-core/error.hpp"
#include "kl-core/json.hpp"

namespace kl::cmds {

// "/api/v1/change-sets/" and the reference as one encoded path segment
// (a space as "%20"); an empty reference is refused.
core::Result<std::string> change_set_api_path(std::string_view reference);

// The server URL without "user:password@" and trailing "/", then
// "/change-sets/" and the compact JSON text of `number`. No server gives a
// link that starts with "/change-sets/".
std::string change_set_link(const record::Output& out, const core::JsonValue& number);

// The given reference unchanged; otherwise the decimal number of the change
// set the working copy (found from the working directory) is bound to.
core::Result<std::string> resolve_change_set(const record::Output& out, const std::optional<std::string>& given);

}  // namespace kl::cmds
