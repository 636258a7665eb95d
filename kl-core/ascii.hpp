#pragma once
// ASCII helpers: case folding, for the words the system compares without
// case (header names, URN prefixes, typed values matched against their
// possible values), and hexadecimal digits. Bytes outside A-Z are left as
// they are, so UTF-8 text passes through.

#include <string>
#include <string_view>

namespace kl::core {

// The text with A-Z turned into a-z.
std::string ascii_lowercase(std::string_view text);
// The text with a-z turned into A-Z.
std::string ascii_uppercase(std::string_view text);

// True when the texts are equal once A-Z are taken as a-z.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

// The value of a hexadecimal digit (0-9, a-f, A-F), or -1 for any other byte.
constexpr int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
constexpr bool is_hex_digit(char c) { return hex_digit_value(c) >= 0; }

}  // namespace kl::core
