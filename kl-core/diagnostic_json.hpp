#pragma once
// Reading diagnostics from API answers, and their one-line text.
//
// A diagnostic arrives as an object {"level", "severity", "code", "message",
// optional "file", "path", "line", "host", "agent_kind", "agent_version",
// "artifact_hash"} or as an array of those values in that order. The failure
// texts are those a serde-style reader gives ("missing field `code`",
// "invalid type: string \"x\", expected u32", …); callers mostly discard them.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kl-core/diagnostic.hpp"
#include "kl-core/error.hpp"
#include "kl-core/json.hpp"

namespace kl::core {

// The field index of an object member name: "level" 0, "severity" 1, "code"
// 2, "message" 3, "file" 4, "path" 5, "line" 6, "host" 7, "agent_kind" 8,
// "agent_version" 9, "artifact_hash" 10; any other name 11 (ignored).
std::size_t diagnostic_field_from_name(std::string_view name);
inline constexpr std::size_t diagnostic_field_ignore = 11;

// A string naming the variant exactly, or an object with one member named
// so whose value is null; otherwise an error.
Result<Severity> severity_from_value(const JsonValue& value);
Result<Level> level_from_value(const JsonValue& value);
// The one-member object form alone.
Result<Severity> severity_from_map(const JsonValue& object);
Result<Level> level_from_map(const JsonValue& object);

// A JSON integer from 0 to 4294967295.
Result<std::uint32_t> u32_from_value(const JsonValue& value);

// The object form.
Result<Diagnostic> read_diagnostic(const JsonValue& object);
// The array form: 4 to 11 values in field order, missing trailing optional
// fields absent. Fewer than four: "invalid length {}, expected struct
// Diagnostic with 11 elements"; more than 11: "trailing elements…".
Result<Diagnostic> read_diagnostic_seq(std::span<const JsonValue> values);
// An object or an array; any other kind fails with "invalid type: {},
// expected struct Diagnostic".
Result<Diagnostic> diagnostic_from_json_value(const JsonValue& value);
// `diagnostic_from_json_value` with the failure dropped.
std::optional<Diagnostic> diagnostic_from_value(const JsonValue& value);

// The elements that read, in order; the others skipped silently.
std::vector<Diagnostic> collect_diagnostics(std::span<const JsonValue> elements);
// `collect_diagnostics` of an array's elements; empty for anything else.
std::vector<Diagnostic> diagnostics_from_value(const JsonValue& value);

// The JSON string of the level's name.
JsonValue level_to_json(Level level);

// "{severity} [{level}] {location}: {message} ({code})", or without the
// location and its ": " when there is none; no line feed.
std::string format_diagnostic(const Diagnostic& diagnostic);

}  // namespace kl::core
