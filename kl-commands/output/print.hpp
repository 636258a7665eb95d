#pragma once
// The routines through which every command and view reaches the terminal,
// and the rules that turn an error or a journey result into an exit status.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "kl-commands/record/output.hpp"
#include "kl-core/error.hpp"
#include "kl-core/json.hpp"
#include "kl-core/json_util.hpp"

namespace kl::output {

// The text to standard output in one write, unchanged.
core::Result<void> print_stdout(const record::Output& out, std::string_view text);
// The text, then "\n" in a second write; no newline after a failed first write.
core::Result<void> print_stdout_line(const record::Output& out, std::string_view text);
// The text and "\n" to standard error. Failures are ignored: progress lines
// and warnings are simply lost when standard error is gone.
void print_stderr_line(const record::Output& out, std::string_view text);
// For a command whose answer the server gives once (a new token): fails,
// before anything is asked, when standard output was closed at start, with
// "standard output is closed: the token would be lost; nothing was sent".
core::Result<void> require_stdout_for_token(const record::Output& out);
// Pretty JSON (two-space indentation, members in key order) and "\n", in
// one write. Invalid UTF-8 in strings is written as U+FFFD. On a terminal
// DEL, the C1 controls and the invisible format characters are escaped too
// (`json_terminal_safe`); through a pipe the writer's bytes are unchanged.
core::Result<void> print_json(const record::Output& out, const core::JsonValue& value);
// Under -o json {"message": message, "ok": true}; otherwise the message as a line.
core::Result<void> print_outcome(const record::Output& out, std::string_view message);
// Under -o json the answer; otherwise the message as a line.
core::Result<void> print_message_or_response(const record::Output& out,
                                             const core::JsonValue& response,
                                             std::string_view message);

// The pretty text print_json writes, without the final "\n".
std::string pretty_json_text(const core::JsonValue& value);
// The compact JSON text of a value (no white space), as views fill "CS-{}",
// "RO-{}" and "r{}"; invalid UTF-8 in strings is written as U+FFFD.
using core::compact_json_text;
// The compact JSON text of a member of an object, "null" when it is missing.
std::string member_json_text(const core::JsonValue& value, std::string_view key);

// Without one trailing "\r\n", or else one trailing "\n".
std::string_view strip_line_ending(std::string_view text);

// 0 when the run's "result" is the string "passed", otherwise 3.
std::uint8_t journey_result_exit_code(const core::JsonValue& run);

// 2 for a usage error, 3 for an API error with status 409, 412 or 422, 1
// for everything else. Context wrapped around an error keeps its payload,
// so a wrapped usage error still gives 2.
std::uint8_t exit_code(const core::Error& error);

// The path as text, ill-formed UTF-8 replaced by U+FFFD.
std::string path_display_text(const std::filesystem::path& path);

// The error wrapped in "reading {path}" or "writing {path}".
core::Error reading_error(core::Error cause, const std::filesystem::path& path);
core::Error writing_error(core::Error cause, const std::filesystem::path& path);

// On failure, the error wrapped in "reading {path}"; success passes through.
template <class T>
core::Result<T> with_reading_context(core::Result<T> result, const std::filesystem::path& path) {
  if (result) return result;
  return std::unexpected(reading_error(std::move(result).error(), path));
}

// On failure, the error wrapped in "writing {path}".
template <class T>
core::Result<T> with_writing_context(core::Result<T> result, const std::filesystem::path& path) {
  if (result) return result;
  return std::unexpected(writing_error(std::move(result).error(), path));
}

}  // namespace kl::output
