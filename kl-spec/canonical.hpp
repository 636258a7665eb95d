#pragma once
// The canonical TOML form of spec documents: one text for one document and its
// comments, whatever key order, quoting, table style or spacing the file used.
// The server writes the same form; keep it exactly.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kl-core/json.hpp"
#include "kl-core/kinds.hpp"
#include "kl-spec/comments.hpp"

namespace kl::spec {

// The canonical text of a document value ({apiVersion, kind, metadata, spec}).
std::string write_canonical_spec(const core::JsonValue& document, core::SpecKind kind, const CommentMap& comments);

// The inline text of one value; never spans lines except inside a multi-line
// literal string. A TOML date-time (see toml_date_time_value) is written bare.
std::string write_toml_value(const core::JsonValue& value);

// TOML date-times have no JSON form. A reader that must carry one through the
// JSON model keeps its normalised TOML text in a binary value of this
// subtype, which only write_toml_value understands.
inline constexpr std::uint8_t kTomlDateTimeSubtype = 0x74;
core::JsonValue toml_date_time_value(std::string_view text);
// The date-time text of such a value; nothing for every other value.
std::optional<std::string_view> toml_date_time_text(const core::JsonValue& value);

// A key bare when it is non-empty and only ASCII letters, digits, "-" and "_";
// otherwise as a basic string.
std::string toml_key_text(std::string_view key);

// The keys through `toml_key_text`, in the same order.
std::vector<std::string> toml_key_texts(const std::vector<std::string>& keys);

// "key = value" of one inline-table entry.
std::string write_inline_entry(std::string_view key, const core::JsonValue& value);

// A double-quoted basic string with escapes.
std::string write_toml_string(std::string_view text);

// A multi-line literal string where one can hold the text, else a basic string.
std::string write_multiline_literal(std::string_view text);

// The shortest digits that read back as the same double, written without an
// exponent, with ".0" added when there is no fraction: 2.0, 0.5, -0.0, 1e21 as
// 1000000000000000000000.0.
std::string write_toml_float(double value);

// The keys of an object that no entry of `order` names, in key order.
std::vector<std::string> keys_outside_order(const core::JsonValue& table, const std::vector<std::string_view>& order);

// Whether an object under `key` is written as an inline table, given the
// free-form flag of the table that holds it.
bool is_inline_table(std::string_view key, const core::JsonValue& object, bool free_form);

}  // namespace kl::spec
