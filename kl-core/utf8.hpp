#pragma once
// UTF-8 helpers: validation, counting and decoding Unicode scalar values.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kl::core {

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool is_valid_utf8(std::string_view text);
// True when every byte is below 0x80.
bool is_ascii(std::string_view text);

// The first byte at or after `pos` that a JSON string's reader must look at
// ('"', '\\' or a byte below 0x20), or the text's size; `high` is set when a
// byte of 0x80 or more came before it. Eight bytes at a time.
std::size_t json_string_run_end(std::string_view text, std::size_t pos, bool& high);

// One decoding step at `pos`: the scalar and the number of bytes it took.
// For a byte that does not start a well-formed sequence, `valid` is false,
// `length` is 1 and `scalar` is the byte's value.
struct Utf8Step {
  char32_t scalar = 0;
  std::size_t length = 0;
  bool valid = false;
};
Utf8Step decode_utf8(std::string_view text, std::size_t pos);

// The byte offset of the first byte that does not start a well-formed
// sequence; nothing when the whole text is well-formed.
std::optional<std::size_t> invalid_utf8_offset(std::string_view text);

// The bytes decoded as UTF-8 with each ill-formed part replaced by U+FFFD,
// one replacement per maximal subpart (the Unicode recommendation, as
// browsers and Rust's from_utf8_lossy do).
std::string utf8_lossy(std::string_view bytes);
// The same for bytes handed over, which are kept as they are when they are
// well-formed already (no copy).
std::string into_utf8_lossy(std::string&& bytes);

// The longest start of `text` of at most `max_bytes` bytes that does not
// end inside a character: a cut that would split one moves back to the
// character's first byte (any byte that is not a continuation byte 10xxxxxx).
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);

// The text without Unicode white space (the White_Space property) at either end.
std::string_view trim_white_space(std::string_view text);
// The same at the end only.
std::string_view trim_white_space_end(std::string_view text);

// The number of Unicode scalar values, counted as the bytes that are not
// continuation bytes (10xxxxxx), so a stray continuation byte counts 0 and a
// stray lead byte 1. Table widths and label-value lengths count this way.
std::size_t scalar_count(std::string_view text);

// Unicode properties of a scalar value: White_Space; Alphabetic; a number
// (general category Nd, Nl or No). ASCII is answered here, in line, since
// scanners ask once per character; the rest of Unicode asks ICU.
bool is_white_space_beyond_ascii(char32_t scalar);
bool is_alphabetic_beyond_ascii(char32_t scalar);
bool is_numeric_beyond_ascii(char32_t scalar);

// White_Space among the ASCII characters: tab to carriage return, space.
constexpr bool is_ascii_white_space(char32_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

constexpr bool is_white_space(char32_t scalar) {
  return scalar < 0x80 ? is_ascii_white_space(scalar) : is_white_space_beyond_ascii(scalar);
}
constexpr bool is_alphabetic(char32_t scalar) {
  if (scalar < 0x80) return (scalar >= 'a' && scalar <= 'z') || (scalar >= 'A' && scalar <= 'Z');
  return is_alphabetic_beyond_ascii(scalar);
}
constexpr bool is_numeric(char32_t scalar) {
  return scalar < 0x80 ? scalar >= '0' && scalar <= '9' : is_numeric_beyond_ascii(scalar);
}

// Appends the UTF-8 form of a scalar value.
void append_utf8(std::string& out, char32_t scalar);

// The scalar values of the text, one U+FFFD for each byte that does not start
// a well-formed sequence (as `decode_utf8` steps); for scanners that look
// ahead and back by characters.
std::u32string decode_utf8_scalars(std::string_view text);
// The UTF-8 form of scalar values.
std::string encode_utf8(std::u32string_view scalars);

// The check of `is_valid_utf8` over a text given in pieces, each cut
// anywhere: a sequence cut by the end of a piece is checked with the next.
class Utf8PieceCheck {
 public:
  // False once the text given so far cannot be well-formed.
  bool feed(std::string_view piece) {
    if (!ok_) return false;
    std::string joined;
    std::string_view text = piece;
    if (!pending_.empty()) {
      joined = pending_;
      joined.append(piece);
      text = joined;
    }
    std::optional<std::size_t> bad = invalid_utf8_offset(text);
    if (!bad) {
      pending_.clear();
    } else if (text.size() - *bad <= 3) {
      pending_ = std::string(text.substr(*bad));  // perhaps completed by the next piece
    } else {
      ok_ = false;
    }
    return ok_;
  }
  // Whether the whole text was well-formed.
  bool finish() const { return ok_ && pending_.empty(); }

 private:
  std::string pending_;
  bool ok_ = true;
};

}  // namespace kl::core
