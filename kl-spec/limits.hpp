#pragma once
// Turning a spec file's text into its document value, within fixed limits on
// size, nesting, text length and number of keys; date-times and the floats nan
// and inf are refused.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kl-core/json.hpp"
#include "kl-spec/toml.hpp"

namespace kl::spec {

inline constexpr std::size_t MAX_SPEC_BYTES = 1048576;
inline constexpr std::size_t MAX_STRING_BYTES = 262144;
inline constexpr std::uint64_t MAX_KEYS = 10000;
inline constexpr std::uint64_t MAX_DEPTH = 32;

struct SpecParseError {
  std::string message;
  // The 1-based line at which a TOML syntax error begins; none for every other error.
  std::optional<std::uint32_t> line;
};

// The 1-based line of a byte offset into `text` (an offset past the end
// counts as the end).
std::uint32_t line_of_offset(std::string_view text, std::size_t offset);

// The document value of a spec text, or its first error: the size limit, then
// a syntax error with its line, then the value limits in key order, depth first.
std::expected<core::JsonValue, SpecParseError> parse_spec_toml(std::string_view text);

// Converts one parsed value at `level` (the root table is level 0), counting
// table keys of the whole document in `counter`.
std::expected<core::JsonValue, SpecParseError> check_value_limits(const toml::Document& doc, toml::NodeId value,
                                                                  std::uint64_t level, std::uint64_t& counter);

// The items of an array at `depth`, each checked one level deeper.
std::expected<std::vector<core::JsonValue>, SpecParseError> check_array_items(const toml::Document& doc,
                                                                             const std::vector<toml::NodeId>& items,
                                                                             std::uint64_t depth,
                                                                             std::uint64_t& counter);

}  // namespace kl::spec
