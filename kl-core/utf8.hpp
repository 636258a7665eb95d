#pragma once
// UTF-8 helpers: validation, counting and decoding Unicode scalar values.

#include <cstddef>
#include <string>
#include <string_view>

namespace kl::core {

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool is_valid_utf8(std::string_view text);

// One decoding step at `pos`: the scalar and the number of bytes it took.
// For a byte that does not start a well-formed sequence, `valid` is false,
// `length` is 1 and `scalar` is the byte's value.
struct Utf8Step {
  char32_t scalar = 0;
  std::size_t length = 0;
  bool valid = false;
};
Utf8Step decode_utf8(std::string_view text, std::size_t pos);

// The number of Unicode scalar values; each stray byte counts as one.
std::size_t scalar_count(std::string_view text);

// Appends the UTF-8 form of a scalar value.
void append_utf8(std::string& out, char32_t scalar);

}  // namespace kl::core
