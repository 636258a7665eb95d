#pragma once
// Configuration texts in TOML, JSON and YAML read into the JSON data model.
// Each reader refuses a text nested more than kMaxConfigDepth levels deep; its
// error is the cause alone, which the importer puts under
// "{name}: not valid TOML" (JSON, YAML).

#include <string_view>

#include "kl-core/error.hpp"
#include "kl-core/json.hpp"

namespace kl::importer {

// What becomes of a TOML date-time: kept as one (a value that
// spec::write_toml_value writes bare again) or turned into its normalised
// text.
enum class TomlDateTimes { keep, as_text };

// Tables become objects, arrays lists; strings, integers (negative ones
// signed, the others unsigned), floats and booleans keep their kind. The
// parser's message carries the line of the fault.
core::Result<core::JsonValue> read_toml_config(std::string_view text, TomlDateTimes date_times);

// One JSON value, white space allowed around it; a key given twice keeps the
// later value.
core::Result<core::JsonValue> read_json_config(std::string_view text);

// Exactly one YAML document, read with the YAML 1.2 core schema: plain
// scalars resolve to null (null, Null, NULL, ~, empty), booleans (true,
// True, TRUE, false, …), integers (decimal, 0o octal, 0x hexadecimal; beyond
// 64 bits a float) and floats (.inf, .nan included), anything else and every
// quoted or block scalar is a string. Tags are ignored except !!str, which
// makes a string. Mapping keys are scalars taken as their text (a null key
// as "~", "null" … as written); a later key replaces an earlier equal one;
// "<<" is an ordinary key. Aliases are expanded, refused once the values they
// produce pass 1,000,000 (a self-referencing alias always does) or the text
// they copy passes 64 MiB.
core::Result<core::JsonValue> read_yaml_config(std::string_view text);

}  // namespace kl::importer
