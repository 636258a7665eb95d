#include "kl-core/quote.hpp"

#include <gtest/gtest.h>

namespace kl::core {
namespace {

struct QuoteCase {
  std::string_view input;
  std::string_view expected;
};

TEST(Quoted, EscapesTable) {
  const QuoteCase cases[] = {
      {"", R"("")"},
      {"env.prod", R"("env.prod")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {std::string_view("\t\r\n\0", 4), R"("\t\r\n\0")"},
      {"it's", R"("it's")"},
      {"\x01\x1f", R"("\u{1}\u{1f}")"},
      {"\x7f", R"("\u{7f}")"},
      {"\xc2\x85", R"("\u{85}")"},                 // NEL, a C1 control
      {"a b", R"("a b")"},                         // U+0020 prints
      {"\xc2\xa0", R"("\u{a0}")"},                 // no-break space (Zs)
      {"\xe3\x80\x80", R"("\u{3000}")"},           // ideographic space (Zs)
      {"\xe2\x80\xa8\xe2\x80\xa9", R"("\u{2028}\u{2029}")"},  // Zl, Zp
      {"\xe2\x80\x8b", R"("\u{200b}")"},           // zero-width space (Cf)
      {"\xef\xbb\xbf", R"("\u{feff}")"},           // byte-order mark (Cf)
      {"\xee\x80\x80", R"("\u{e000}")"},           // private use (Co)
      {"\xcd\xb8", R"("\u{378}")"},                // unassigned (Cn)
      {"\xf4\x8f\xbf\xbf", R"("\u{10ffff}")"},     // noncharacter (Cn)
      {"e\xcc\x81", R"("e\u{301}")"},              // combining acute: grapheme extender
      {"\xe2\x80\x8d", R"("\u{200d}")"},           // zero-width joiner
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},          // é prints
      {"\xe6\x97\xa5\xe6\x9c\xac", "\"\xe6\x97\xa5\xe6\x9c\xac\""},
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},  // emoji prints
      {"\xff", R"("\x{ff}")"},                     // stray byte
      {"a\xc3", R"("a\x{c3}")"},                   // truncated sequence
      {"\xed\xa0\x80", R"("\x{ed}\x{a0}\x{80}")"},  // encoded surrogate
      {"\xc0\xaf", R"("\x{c0}\x{af}")"},           // overlong form
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quoted(c.input), c.expected) << c.expected;
  }
}

TEST(QuotedChar, EscapesSingleQuoteButNotDoubleQuote) {
  const std::pair<char32_t, std::string_view> cases[] = {
      {U'a', "'a'"},          {U'"', "'\"'"},         {U'\'', R"('\'')"},
      {U'\\', R"('\\')"},     {U'\n', R"('\n')"},     {U'\t', R"('\t')"},
      {U'\0', R"('\0')"},     {U'\x01', R"('\u{1}')"}, {U'\u0301', R"('\u{301}')"},
      {U'\u00e9', "'\xc3\xa9'"}, {U' ', "' '"},
  };
  for (const auto& [c, expected] : cases) EXPECT_EQ(quoted_char(c), expected);
}

TEST(QuotePathSegments, BareOnlyForPlainSegments) {
  const QuoteCase cases[] = {
      {"options", "options"},    {"a-b_C9", "a-b_C9"},   {"", R"("")"},
      {"a.b", R"("a.b")"},       {"a b", R"("a b")"},    {"x\"y", R"("x\"y")"},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quote_path_segments(c.input), c.expected);
}

}  // namespace
}  // namespace kl::core
