#include "kl-mib/tokenizer.hpp"

#include <unicode/uchar.h>

#include <array>
#include <cstdint>
#include <cstring>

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

constexpr bool is_white_space(UChar32 c) { return core::is_white_space(static_cast<char32_t>(c)); }

// Alphabetic, or a number of category Nd, Nl or No.
constexpr bool is_alphanumeric(UChar32 c) {
  return core::is_alphabetic(static_cast<char32_t>(c)) || core::is_numeric(static_cast<char32_t>(c));
}

constexpr bool is_word_char(UChar32 c) { return c == '_' || is_alphanumeric(c); }

// What an ASCII character does where a token may start.
enum class Start : std::uint8_t { Skip, Space, Word, Symbol, Quote, Apostrophe, Hyphen, Dot, Colon };

constexpr std::array<Start, 128> kStart = [] {
  std::array<Start, 128> t{};
  for (int c = 0; c < 128; ++c) {
    if (core::is_ascii_white_space(static_cast<char32_t>(c))) t[c] = Start::Space;
    if (is_word_char(c)) t[c] = Start::Word;
  }
  for (char c : std::string_view("(),;[]{}|")) t[static_cast<unsigned char>(c)] = Start::Symbol;
  t['"'] = Start::Quote;
  t['\''] = Start::Apostrophe;
  t['-'] = Start::Hyphen;
  t['.'] = Start::Dot;
  t[':'] = Start::Colon;
  return t;
}();

// The ASCII bytes a word is made of, hyphens aside.
constexpr std::array<bool, 256> kAsciiWordByte = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 128; ++c) t[c] = kStart[c] == Start::Word;
  return t;
}();

// The static text of a one-character symbol.
std::string_view symbol_text(unsigned char c) {
  static constexpr std::string_view kSymbols = "(),;[]{}|";
  return kSymbols.substr(kSymbols.find(static_cast<char>(c)), 1);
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
  const std::size_t n = text.size();
  while (end < n) {
    // ASCII letters, digits and underscores are the bulk.
    while (end < n && kAsciiWordByte[static_cast<unsigned char>(text[end])]) ++end;
    if (end == n) break;
    const auto c = static_cast<unsigned char>(text[end]);
    if (c == '-') {
      if (end + 1 < n && text[end + 1] == '-') break;
      ++end;
    } else if (c < 0x80) {
      break;
    } else {
      auto cp = code_point_at(text, end);
      if (!is_word_char(cp.value)) break;
      end = cp.next;
    }
  }
  return end;
}

}  // namespace

std::vector<MibToken> tokenize_mib(std::string_view text) {
  std::vector<MibToken> tokens;
  tokenize_mib(text, tokens);
  return tokens;
}

void tokenize_mib(std::string_view text, std::vector<MibToken>& tokens) {
  tokens.clear();
  tokens.reserve(text.size() / 6);
  std::size_t pos = 0;
  const std::size_t n = text.size();
  auto word = [&](std::size_t end) {
    tokens.push_back({MibTokenKind::Word, text.substr(pos, end - pos)});
    pos = end;
  };
  // The symbol of several characters when it stands at `pos`; else the first
  // character is skipped.
  auto symbol_or_skip = [&](std::string_view symbol) {
    if (text.substr(pos, symbol.size()) == symbol) {
      tokens.push_back({MibTokenKind::Symbol, symbol});
      pos += symbol.size();
    } else {
      ++pos;
    }
  };
  while (pos < n) {
    const auto c = static_cast<unsigned char>(text[pos]);
    if (c >= 0x80) {
      // Beyond ASCII a character is white space, starts a word, or is skipped.
      const auto cp = code_point_at(text, pos);
      if (!is_white_space(cp.value) && is_word_char(cp.value)) {
        word(word_end(text, pos));
      } else {
        pos = cp.next;
      }
      continue;
    }
    switch (kStart[c]) {
      case Start::Space:
        // Indentation comes in runs.
        do {
          ++pos;
        } while (pos < n && text[pos] == ' ');
        break;
      case Start::Word:
        word(word_end(text, pos));
        break;
      case Start::Symbol:
        tokens.push_back({MibTokenKind::Symbol, symbol_text(c)});
        ++pos;
        break;
      case Start::Quote: {
        auto close = text.find('"', pos + 1);
        auto end = close == std::string_view::npos ? n : close;
        tokens.push_back({MibTokenKind::Quoted, text.substr(pos + 1, end - pos - 1)});
        pos = close == std::string_view::npos ? n : close + 1;
        break;
      }
      case Start::Apostrophe: {
        // A hexadecimal or binary string: the closing apostrophe and the radix
        // letter behind it are consumed. An unterminated one still counts as a
        // string and runs to the end of the text.
        tokens.push_back({MibTokenKind::Word, std::string_view("''")});
        auto close = text.find('\'', pos + 1);
        if (close == std::string_view::npos || close + 1 >= n) {
          pos = n;
        } else {
          pos = code_point_at(text, close + 1).next;
        }
        break;
      }
      case Start::Hyphen:
        pos = pos + 1 < n && text[pos + 1] == '-' ? skip_comment(text, pos) : pos + 1;
        break;
      case Start::Dot:
        symbol_or_skip("..");
        break;
      case Start::Colon:
        symbol_or_skip("::=");
        break;
      case Start::Skip:
        ++pos;
        break;
    }
  }
}

std::string collapse_mib_white_space(std::string_view text) {
  // Copied into a buffer of the text's size: each run of white space becomes
  // one space in front of the next other character.
  std::string out(text.size(), '\0');
  char* const begin = out.data();
  char* to = begin;
  bool gap = false;
  const std::size_t n = text.size();
  // Printable ASCII (0x21 to 0x7f) is the bulk of a description, and never
  // white space.
  auto printable = [](unsigned char c) { return static_cast<unsigned char>(c - 0x21) < 0x5f; };
  std::size_t pos = 0;
  while (pos < n) {
    auto c = static_cast<unsigned char>(text[pos]);
    std::size_t length = 1;
    if (!printable(c)) {
      if (c < 0x80) {
        if (core::is_ascii_white_space(c)) {
          gap = true;
          ++pos;
          continue;
        }
      } else {
        const auto cp = code_point_at(text, pos);
        length = cp.next - pos;
        if (is_white_space(cp.value)) {
          gap = true;
          pos += length;
          continue;
        }
      }
    }
    if (gap) {
      if (to != begin) *to++ = ' ';
      gap = false;
    }
    if (length == 1) {
      // This character, and the printable ones that follow it.
      do {
        *to++ = static_cast<char>(c);
      } while (++pos < n && printable(c = static_cast<unsigned char>(text[pos])));
    } else {
      std::memcpy(to, text.data() + pos, length);
      to += length;
      pos += length;
    }
  }
  out.resize(static_cast<std::size_t>(to - begin));
  return out;
}

}  // namespace kl::mib
