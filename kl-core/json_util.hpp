#pragma once
// Looking up and walking JSON objects, and canonical copies.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kl-core/json.hpp"

namespace kl::core {

// The member `key` of an object; nothing when `value` is no object or has no
// such member. The pointer lives as long as `value` does.
const JsonValue* json_member(const JsonValue& value, std::string_view key);

// The member `key` of an object, or null when there is none (a missing member
// reads as null). The reference lives as long as `value` does.
const JsonValue& json_member_or_null(const JsonValue& value, std::string_view key);

// The member `key` when it is a string; nothing otherwise.
const std::string* json_string_member(const JsonValue& value, std::string_view key);
// The string member's text; empty when it is missing or not a string.
std::string json_string_or_empty(const JsonValue& value, std::string_view key);
// The string member's text; nothing when it is missing or not a string.
std::optional<std::string> json_optional_string(const JsonValue& value, std::string_view key);

// Whether the member `key` is the boolean true (a missing member, or one of
// another type, is not).
bool json_member_is_true(const JsonValue& value, std::string_view key);

struct JsonEntry {
  std::string_view key;
  const JsonValue* value;
};

// The (key, value) entries of an object in ascending byte order of the keys
// (a key that is the start of another first); empty for a non-object. The
// entries point into `object` and live as long as it does.
std::vector<JsonEntry> sorted_entries(const JsonValue& object);

// A copy whose objects, at every depth, hold their members in ascending key
// order; arrays keep their order, scalars are copied unchanged.
JsonValue canonicalize_json(const JsonValue& value);

// The compact JSON text (no white space between tokens); invalid UTF-8 in
// strings is written as U+FFFD.
std::string compact_json_text(const JsonValue& value);

// A JSON integer within the signed 64-bit range; nothing for any other value
// (a fraction, 1.0, a number beyond the range, a value of another type).
std::optional<std::int64_t> json_i64(const JsonValue& value);
// The member `key` read as `json_i64`; nothing when it is missing.
std::optional<std::int64_t> json_i64_member(const JsonValue& value, std::string_view key);

// The text as a JSON string, or null when there is none (an option left out
// of a command line is sent as null).
JsonValue text_or_null(const std::optional<std::string>& text);

// A JSON array of the texts, in order.
JsonValue strings_to_json_array(std::span<const std::string> texts);

// The elements of an array, in order; a value that is no array gives none.
// The span lives as long as `array` is unchanged.
std::span<const JsonValue> json_array_elements(const JsonValue& array);

// The string elements of an array, in order; other elements are skipped and
// a value that is no array gives none.
std::vector<std::string> json_string_items(const JsonValue& array);

// The member names of an object in key order; none for a non-object.
std::vector<std::string> object_keys(const JsonValue& object);

}  // namespace kl::core
