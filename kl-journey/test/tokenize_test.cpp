#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kl-journey/checker.hpp"

namespace kl::journey {
namespace {

using K = ScriptTokenKind;
using Tokens = std::vector<ScriptToken>;
using namespace std::string_literals;

ScriptToken id(std::string text, std::uint32_t line = 1) { return {K::Identifier, std::move(text), line}; }
ScriptToken p(std::string text, std::uint32_t line = 1) { return {K::Punctuation, std::move(text), line}; }
ScriptToken str(std::string text, std::uint32_t line = 1) { return {K::StringLiteral, std::move(text), line}; }
ScriptToken lit(std::uint32_t line = 1) { return {K::OtherLiteral, {}, line}; }

struct Case {
  std::string name;
  std::string script;
  Tokens tokens;
};

class Tokenize : public testing::TestWithParam<Case> {};

TEST_P(Tokenize, GivesTheTokens) {
  auto tokens = tokenize_journey_script(GetParam().script);
  ASSERT_TRUE(tokens) << tokens.error().message;
  EXPECT_EQ(*tokens, GetParam().tokens);
}

INSTANTIATE_TEST_SUITE_P(
    Tokenizer, Tokenize,
    testing::Values(
        Case{"empty", "", {}},
        Case{"operators_one_character_each", "x===y=>z", {id("x"), p("="), p("="), p("="), id("y"), p("="), p(">"), id("z")}},
        Case{"optional_chaining", "a?.b", {id("a"), p("?."), id("b")}},
        Case{"conditional_before_a_fraction", "a?.5:1", {id("a"), p("?"), lit(), p(":"), lit()}},
        Case{"question_mark_dot_at_the_end", "a?.", {id("a"), p("?.")}},
        Case{"escapes", R"('a\nb\tc\'d\\e\q')", {str("a\nb\tc'd\\eq")}},
        Case{"double_quotes", R"("it's")", {str("it's")}},
        Case{"continued_string", "x = 'ab\\\ncd';\ny", {id("x"), p("="), str("abcd"), p(";", 2), id("y", 3)}},
        Case{"string_to_the_end", "'abc", {str("abc")}},
        Case{"backslash_at_the_end", "'ab\\", {str("ab\\")}},
        Case{"separators_inside_strings", "'a\rb\u2028c'", {str("a\rb\u2028c")}},
        Case{"regex_at_the_start", "/a\\/b[/]c/gi.test(x)", {lit(), p("."), id("test"), p("("), id("x"), p(")")}},
        Case{"regex_after_punctuation", "f(/x/)", {id("f"), p("("), lit(), p(")")}},
        Case{"regex_after_keyword", "return /x/u", {id("return"), lit()}},
        Case{"regex_to_the_end", "x = /abc", {id("x"), p("="), lit()}},
        Case{"division_after_name", "a / b / c", {id("a"), p("/"), id("b"), p("/"), id("c")}},
        Case{"division_after_closing", "(a) / 2 / [b] / {}/c",
             {p("("), id("a"), p(")"), p("/"), lit(), p("/"), p("["), id("b"), p("]"), p("/"), p("{"), p("}"), p("/"),
              id("c")}},
        Case{"division_after_literals", "'a' / 2 / x", {str("a"), p("/"), lit(), p("/"), id("x")}},
        Case{"comments", "a // b\n/* c\n\n */ d /* e */ f", {id("a"), id("d", 4), id("f", 4)}},
        Case{"unterminated_comment", "a /* b\n", {id("a")}},
        Case{"template", "`a${b}c`", {lit(), id("b"), lit()}},
        Case{"template_braces_inside", "`a${ {x: 1} }b`", {lit(), p("{"), id("x"), p(":"), lit(), p("}"), lit()}},
        Case{"nested_template", "`a${`b${c}`}d`", {lit(), lit(), id("c"), lit(), lit()}},
        Case{"template_lines", "`a\n${b}\\\n`\nc", {lit(), id("b", 2), lit(2), id("c", 4)}},
        Case{"template_escapes", "`a\\`b\\${c}`", {lit()}},
        Case{"closing_braces_below_zero", "}}{}", {p("}"), p("}"), p("{"), p("}")}},
        Case{"numbers", "1e+5 1.2.3 0x1F .5 1_000n", {lit(), p("+"), lit(), lit(), lit(), lit(), lit()}},
        Case{"identifiers", "$a _b c1 \u00fcn\u00ef x\u00b2 \u65e5\u672c",
             {id("$a"), id("_b"), id("c1"), id("\u00fcn\u00ef"), id("x\u00b2"), id("\u65e5\u672c")}},
        Case{"only_line_feeds_count", "a\rb\u2028c\u2029d\u00a0e\u3000f\n\tg",
             {id("a"), id("b"), id("c"), id("d"), id("e"), id("f"), id("g", 2)}},
        Case{"other_characters", "#\xff@", {p("#"), p("\ufffd"), p("@")}},
        Case{"nul", "a\0b"s, {id("a"), p("\0"s), id("b")}}),
    [](const auto& info) { return info.param.name; });

struct ErrorCase {
  std::string name;
  std::string script;
  ScriptTokenError error;
};

class TokenizeError : public testing::TestWithParam<ErrorCase> {};

TEST_P(TokenizeError, GivesLineAndMessage) {
  auto tokens = tokenize_journey_script(GetParam().script);
  ASSERT_FALSE(tokens);
  EXPECT_EQ(tokens.error(), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Tokenizer, TokenizeError,
    testing::Values(ErrorCase{"line_feed_in_string", "x\n\n'ab\ncd'", {3, "unterminated string"}},
                    ErrorCase{"line_feed_after_continuation", "'a\\\nb\nc'", {2, "unterminated string"}},
                    ErrorCase{"regex_line_feed", "x = 1;\nf(/ab\n/)", {2, "unterminated regular expression"}},
                    ErrorCase{"regex_escaped_line_feed", "f(/ab\\\n/)", {1, "unterminated regular expression"}},
                    ErrorCase{"increment_then_division", "x++ / 2;\ny", {1, "unterminated regular expression"}},
                    ErrorCase{"template", "x\n`a\nb", {2, "unterminated template literal"}},
                    ErrorCase{"template_after_substitution", "`a${\nb}c\n", {2, "unterminated template literal"}},
                    ErrorCase{"template_backslash_at_the_end", "`a\\", {1, "unterminated template literal"}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace kl::journey
