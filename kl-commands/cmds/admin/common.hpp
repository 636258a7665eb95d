#pragma once
// What the administration commands share: how a result line is printed, how
// an id goes into a path and where a command-line file is.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kl-commands/api/output.hpp"
#include "kl-core/error.hpp"
#include "kl-core/json.hpp"

namespace kl::cmds::admin {

// Exit status 0, or the write error.
api::CommandResult done(core::Result<void> written);

// `print_result` of the value and the message, which names typed and server
// texts and is therefore escaped on a terminal.
api::CommandResult print_done(const api::Output& out, const core::JsonValue& value, std::string_view message);

// "{collection}/{id}" for an id that goes into the path unencoded (one a
// lookup gave, or a typed UUID); an id that would change which resource the
// path names fails before anything is sent.
core::Result<std::string> id_path(std::string_view collection, std::string_view id);

// An option's text, or null when it was not given (request bodies send
// absent options as null).
core::JsonValue text_or_null(const std::optional<std::string>& text);

// A file named on the command line: joined to the working directory (an
// absolute path stays as it is).
std::filesystem::path joined_path(const api::Output& out, const std::filesystem::path& typed);

}  // namespace kl::cmds::admin
