#include "kl-mib/tokenizer.hpp"

#include <unicode/uchar.h>

#include "kl-core/utf8.hpp"

namespace kl::mib {
namespace {

struct CodePoint {
  UChar32 value;
  std::size_t next;  // byte offset after it
};

// Reads the scalar value at `pos`; a byte that starts no well-formed
// sequence reads as U+FFFD so that the scan always moves on.
inline CodePoint code_point_at(std::string_view text, std::size_t pos) {
  auto c = static_cast<unsigned char>(text[pos]);
  if (c < 0x80) return {c, pos + 1};
  auto step = core::decode_utf8(text, pos);
  if (!step.valid) return {0xFFFD, pos + step.length};
  return {static_cast<UChar32>(step.scalar), pos + step.length};
}

inline bool is_white_space(UChar32 c) { return core::is_white_space(static_cast<char32_t>(c)); }

// Alphabetic, or a number of category Nd, Nl or No.
bool is_alphanumeric(UChar32 c) {
  return core::is_alphabetic(static_cast<char32_t>(c)) || core::is_numeric(static_cast<char32_t>(c));
}

bool is_word_char(UChar32 c) { return c == '_' || is_alphanumeric(c); }

bool is_single_symbol(char c) {
  switch (c) {
    case '(': case ')': case ',': case ';': case '[': case ']': case '{': case '}': case '|':
      return true;
    default:
      return false;
  }
}

// The position after a comment that starts at `pos` ("--"): it ends after the
// next "--" or the next line feed, whichever comes first.
std::size_t skip_comment(std::string_view text, std::size_t pos) {
  for (std::size_t k = pos + 2; k < text.size(); ++k) {
    if (text[k] == '\n') return k + 1;
    if (text[k] == '-' && k + 1 < text.size() && text[k + 1] == '-') return k + 2;
  }
  return text.size();
}

// The position after a word that starts at `pos`. A hyphen belongs to the word
// unless another hyphen follows it, which starts a comment.
std::size_t word_end(std::string_view text, std::size_t pos) {
  std::size_t end = pos;
  while (end < text.size()) {
    const auto c = static_cast<unsigned char>(text[end]);
    if (c == '-') {
      if (end + 1 < text.size() && text[end + 1] == '-') break;
      ++end;
      continue;
    }
    if (c < 0x80) {
      if (!is_word_char(c)) break;
      ++end;
      continue;
    }
    auto cp = code_point_at(text, end);
    if (!is_word_char(cp.value)) break;
    end = cp.next;
  }
  return end;
}

}  // namespace

std::vector<MibToken> tokenize_mib(std::string_view text) {
  std::vector<MibToken> tokens;
  tokens.reserve(text.size() / 6);
  std::size_t pos = 0;
  const std::size_t n = text.size();
  while (pos < n) {
    const char c = text[pos];
    const auto cp = code_point_at(text, pos);
    if (is_white_space(cp.value)) {
      pos = cp.next;
    } else if (c == '"') {
      auto close = text.find('"', pos + 1);
      auto end = close == std::string_view::npos ? n : close;
      tokens.push_back({MibTokenKind::Quoted, std::string(text.substr(pos + 1, end - pos - 1))});
      pos = close == std::string_view::npos ? n : close + 1;
    } else if (c == '\'') {
      // A hexadecimal or binary string: the closing apostrophe and the radix
      // letter behind it are consumed. An unterminated one still counts as a
      // string and runs to the end of the text.
      tokens.push_back({MibTokenKind::Word, "''"});
      auto close = text.find('\'', pos + 1);
      if (close == std::string_view::npos || close + 1 >= n) {
        pos = n;
      } else {
        pos = code_point_at(text, close + 1).next;
      }
    } else if (c == '-' && pos + 1 < n && text[pos + 1] == '-') {
      pos = skip_comment(text, pos);
    } else if (c == '.' && pos + 1 < n && text[pos + 1] == '.') {
      tokens.push_back({MibTokenKind::Symbol, ".."});
      pos += 2;
    } else if (c == ':' && text.substr(pos, 3) == "::=") {
      tokens.push_back({MibTokenKind::Symbol, "::="});
      pos += 3;
    } else if (is_single_symbol(c)) {
      tokens.push_back({MibTokenKind::Symbol, std::string(1, c)});
      pos += 1;
    } else if (is_word_char(cp.value)) {
      auto end = word_end(text, pos);
      tokens.push_back({MibTokenKind::Word, std::string(text.substr(pos, end - pos))});
      pos = end;
    } else {
      pos = cp.next;
    }
  }
  return tokens;
}

std::string collapse_mib_white_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // The length of the character at `pos`, negative when it is white space.
  auto step_at = [&](std::size_t pos) -> std::ptrdiff_t {
    const auto c = static_cast<unsigned char>(text[pos]);
    if (c < 0x80) return is_white_space(c) ? -1 : 1;
    auto cp = code_point_at(text, pos);
    auto n = static_cast<std::ptrdiff_t>(cp.next - pos);
    return is_white_space(cp.value) ? -n : n;
  };
  std::size_t pos = 0;
  while (pos < text.size()) {
    // A run of white space, then a run of other characters.
    std::ptrdiff_t step = 0;
    while (pos < text.size() && (step = step_at(pos)) < 0) pos += static_cast<std::size_t>(-step);
    const std::size_t start = pos;
    while (pos < text.size() && (step = step_at(pos)) > 0) pos += static_cast<std::size_t>(step);
    if (start == pos) break;
    if (!out.empty()) out.push_back(' ');
    out.append(text.substr(start, pos - start));
  }
  return out;
}

}  // namespace kl::mib
