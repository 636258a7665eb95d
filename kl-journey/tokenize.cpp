// The lint tokenizer of journey scripts: identifiers, punctuation, string
// literals and the other literals, with the line each begins on. It knows
// just enough JavaScript to skip comments, strings, regular expressions and
// template literals; operators of several characters come out one
// character at a time ("===" is three tokens), except "?.".
#include <string>
#include <vector>

#include "kl-core/utf8.hpp"
#include "kl-journey/checker.hpp"

namespace kl::journey {
namespace {

using kl::core::append_utf8;

bool is_ascii_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
// Letters and digits beyond ASCII count as the Unicode properties say.
bool is_other_alphabetic(char32_t c) { return c >= 0x80 && kl::core::is_alphabetic(c); }
bool is_other_alphanumeric(char32_t c) {
  return c >= 0x80 && (kl::core::is_alphabetic(c) || kl::core::is_numeric(c));
}
bool starts_identifier(char32_t c) { return is_ascii_letter(c) || c == '$' || c == '_' || is_other_alphabetic(c); }
bool continues_identifier(char32_t c) {
  return is_ascii_letter(c) || is_ascii_digit(c) || c == '_' || c == '$' || is_other_alphanumeric(c);
}
bool continues_number(char32_t c) {
  return is_ascii_letter(c) || is_ascii_digit(c) || c == '_' || c == '.' || is_other_alphanumeric(c);
}
bool is_regex_flag(char32_t c) { return is_ascii_letter(c) || is_ascii_digit(c) || is_other_alphanumeric(c); }

// After these identifiers a slash starts a regular expression.
bool keyword_before_expression(std::string_view name) {
  static constexpr std::string_view kKeywords[] = {"do",   "in",    "of",     "new",    "case",  "else",
                                                   "void", "throw", "return", "typeof", "delete"};
  for (std::string_view k : kKeywords)
    if (name == k) return true;
  return false;
}

// Whether a slash after the last token starts a regular expression rather
// than being a division.
bool slash_starts_regex(const std::vector<ScriptToken>& tokens) {
  if (tokens.empty()) return true;
  const ScriptToken& last = tokens.back();
  switch (last.kind) {
    case ScriptTokenKind::Punctuation: return last.text != ")" && last.text != "]" && last.text != "}";
    case ScriptTokenKind::Identifier: return keyword_before_expression(last.text);
    case ScriptTokenKind::StringLiteral:
    case ScriptTokenKind::OtherLiteral: return false;
  }
  return false;
}

}  // namespace

std::expected<std::vector<ScriptToken>, ScriptTokenError> tokenize_journey_script(std::string_view script) {
  // The script as scalar values; a byte that starts no well-formed sequence
  // reads as U+FFFD.
  const std::u32string s = kl::core::decode_utf8_scalars(script);
  const std::size_t n = s.size();
  std::vector<ScriptToken> tokens;
  std::uint32_t line = 1;
  std::uint32_t depth = 0;
  // The brace depth at each open template substitution, innermost last.
  std::vector<std::uint32_t> substitutions;
  const auto fail = [](std::uint32_t at, const char* message) {
    return std::unexpected(ScriptTokenError{at, message});
  };
  const auto punctuation = [&](std::string text) {
    tokens.push_back({ScriptTokenKind::Punctuation, std::move(text), line});
  };

  std::size_t i = 0;
  while (i < n) {
    const char32_t c = s[i];
    if (c == '\n') {
      ++line;
      ++i;
      continue;
    }
    if (kl::core::is_white_space(c)) {
      ++i;
      continue;
    }
    if (c == '\'' || c == '"') {
      const std::uint32_t start = line;
      std::string text;
      ++i;
      while (i < n && s[i] != c) {
        if (s[i] == '\n') return fail(line, "unterminated string");
        if (s[i] != '\\') {
          append_utf8(text, s[i++]);
          continue;
        }
        if (i + 1 == n) {
          text.push_back('\\');
          ++i;
          break;
        }
        const char32_t escaped = s[i + 1];
        i += 2;
        if (escaped == '\n') {
          ++line;
        } else if (escaped == 'n') {
          text.push_back('\n');
        } else if (escaped == 't') {
          text.push_back('\t');
        } else {
          append_utf8(text, escaped);
        }
      }
      if (i < n) ++i;  // the closing mark
      tokens.push_back({ScriptTokenKind::StringLiteral, std::move(text), start});
      continue;
    }
    if (c == '/') {
      const char32_t next = i + 1 < n ? s[i + 1] : 0;
      if (next == '*') {
        i += 2;
        while (i < n && !(s[i] == '*' && i + 1 < n && s[i + 1] == '/')) {
          if (s[i] == '\n') ++line;
          ++i;
        }
        i = i < n ? i + 2 : n;
        continue;
      }
      if (next == '/') {
        while (i < n && s[i] != '\n') ++i;
        continue;
      }
      if (!slash_starts_regex(tokens)) {
        punctuation("/");
        ++i;
        continue;
      }
      // A line feed, escaped or not, cannot be part of a regular expression.
      bool in_class = false;
      ++i;
      while (i < n) {
        const char32_t r = s[i];
        if (r == '\n') return fail(line, "unterminated regular expression");
        if (r == '\\') {
          if (i + 1 < n && s[i + 1] == '\n') return fail(line, "unterminated regular expression");
          i += 2;
          continue;
        }
        ++i;
        if (r == '[') {
          in_class = true;
        } else if (r == ']') {
          in_class = false;
        } else if (r == '/' && !in_class) {
          break;
        }
      }
      i = std::min(i, n);
      while (i < n && is_regex_flag(s[i])) ++i;
      tokens.push_back({ScriptTokenKind::OtherLiteral, {}, line});
      continue;
    }
    if (c == '`' || (c == '}' && !substitutions.empty() && substitutions.back() == depth)) {
      if (c == '}') substitutions.pop_back();
      const std::uint32_t start = line;
      ++i;
      for (;;) {
        if (i >= n) return fail(start, "unterminated template literal");
        const char32_t t = s[i];
        if (t == '\\') {
          if (i + 1 < n && s[i + 1] == '\n') ++line;
          i += 2;
          continue;
        }
        if (t == '`') {
          ++i;
          break;
        }
        if (t == '$' && i + 1 < n && s[i + 1] == '{') {
          substitutions.push_back(depth);
          i += 2;
          break;
        }
        if (t == '\n') ++line;
        ++i;
      }
      tokens.push_back({ScriptTokenKind::OtherLiteral, {}, start});
      continue;
    }
    if (starts_identifier(c)) {
      const std::size_t begin = i;
      while (i < n && continues_identifier(s[i])) ++i;
      const std::u32string_view name = std::u32string_view(s).substr(begin, i - begin);
      tokens.push_back({ScriptTokenKind::Identifier, kl::core::encode_utf8(name), line});
      continue;
    }
    if (is_ascii_digit(c) || (c == '.' && i + 1 < n && is_ascii_digit(s[i + 1]))) {
      ++i;
      while (i < n && continues_number(s[i])) ++i;
      tokens.push_back({ScriptTokenKind::OtherLiteral, {}, line});
      continue;
    }
    if (c == '?' && i + 1 < n && s[i + 1] == '.' && !(i + 2 < n && is_ascii_digit(s[i + 2]))) {
      punctuation("?.");
      i += 2;
      continue;
    }
    if (c == '{') {
      ++depth;
    } else if (c == '}' && depth > 0) {
      --depth;
    }
    std::string text;
    append_utf8(text, c);
    punctuation(std::move(text));
    ++i;
  }
  return tokens;
}

}  // namespace kl::journey
