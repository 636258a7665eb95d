#include "kl-core/quote.hpp"

#include <unicode/uchar.h>

#include <fmt/format.h>

#include "kl-core/utf8.hpp"

namespace kl::core {
namespace {

// One fixed table of what prints as it is: everything but the control,
// format, surrogate, private-use and unassigned categories, the line and
// paragraph separators, spaces other than U+0020, and grapheme extenders
// (which would otherwise fuse with the quote or the character before).
bool is_printable(char32_t c) {
  if (c == U' ') return true;
  const auto cp = static_cast<UChar32>(c);
  switch (u_charType(cp)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
      return false;
    default:
      break;
  }
  return !u_hasBinaryProperty(cp, UCHAR_GRAPHEME_EXTEND);
}

// Escapes shared by both forms; the quote characters are handled by callers.
// Tab, CR, LF and NUL are controls, so never printable.
void append_escaped(std::string& out, char32_t c) {
  if (c == U'\\') {
    out += "\\\\";
  } else if (is_printable(c)) {
    append_utf8(out, c);
  } else {
    append_char_escape(out, c);
  }
}

}  // namespace

void append_char_escape(std::string& out, char32_t c) {
  switch (c) {
    case U'\t': out += "\\t"; return;
    case U'\r': out += "\\r"; return;
    case U'\n': out += "\\n"; return;
    case U'\0': out += "\\0"; return;
    default: out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c)); return;
  }
}

void append_byte_escape(std::string& out, unsigned char byte) { out += fmt::format("\\x{{{:02x}}}", byte); }

std::string quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (std::size_t pos = 0; pos < text.size();) {
    Utf8Step step = decode_utf8(text, pos);
    pos += step.length;
    if (!step.valid) {
      append_byte_escape(out, static_cast<unsigned char>(step.scalar));
    } else if (step.scalar == U'"') {
      out += "\\\"";
    } else {
      append_escaped(out, step.scalar);
    }
  }
  out += '"';
  return out;
}

std::string quoted_char(char32_t c) {
  std::string out = "'";
  if (c == U'\'') {
    out += "\\'";
  } else if (c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff)) {
    append_char_escape(out, c);
  } else {
    append_escaped(out, c);
  }
  out += '\'';
  return out;
}

std::string quote_path_segments(std::string_view segment) {
  bool bare = !segment.empty();
  for (char c : segment) {
    if (!bare) break;
    bare = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '_';
  }
  return bare ? std::string(segment) : quoted(segment);
}

}  // namespace kl::core
