#pragma once
// The quoted form of texts in messages.

#include <string>
#include <string_view>

namespace kl::core {

// Call these qualified (`core::quoted(x)`): with a std::string argument an
// unqualified call also finds std::quoted through argument-dependent lookup.

// The text between double quotes; `"` `\` tab CR LF NUL as \" \\ \t \r \n
// \0, other control characters and characters that are not printable as
// \u{…} (lower-case hex code point), everything else as it is. Not printable:
// general categories Cc, Cf, Cs, Co, Cn, Zl, Zp, Zs other than U+0020, and
// grapheme extenders. A byte that is not part of valid UTF-8 is written
// \x{..} with its value in lower-case hex, so the result is always valid
// UTF-8 and shows the stray byte.
std::string quoted(std::string_view text);

// One character between single quotes: `'` and `\` as \' and \\, the double
// quote as it is, everything else escaped as in `quoted`.
std::string quoted_char(char32_t c);

// The escapes `quoted` writes, for texts escaped in the same spelling without
// quotes: a character as \t \r \n \0, else \u{…} (lower-case hex code
// point); a byte that is not part of valid UTF-8 as \x{..}.
void append_char_escape(std::string& out, char32_t c);
void append_byte_escape(std::string& out, unsigned char byte);

// The segment itself when it is non-empty and only ASCII letters, digits,
// "-" and "_"; otherwise the segment in quoted form.
std::string quote_path_segments(std::string_view segment);

}  // namespace kl::core
