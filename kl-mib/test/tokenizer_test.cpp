#include <gtest/gtest.h>

#include <string>

#include "kl-mib/parser.hpp"
#include "kl-mib/tokenizer.hpp"

namespace kl::mib {
namespace {

// W(word) Q(quoted) S(symbol), separated by single spaces.
std::string render(const std::vector<MibToken>& tokens) {
  std::string out;
  for (const auto& t : tokens) {
    if (!out.empty()) out += ' ';
    out += t.kind == MibTokenKind::Word ? "W(" : t.kind == MibTokenKind::Quoted ? "Q(" : "S(";
    out += t.text;
    out += ')';
  }
  return out;
}

struct TokenCase {
  const char* name;
  std::string text;
  std::string tokens;
};

TEST(TokenizeMib, Cases) {
  const TokenCase cases[] = {
      {"module header", "IF-MIB DEFINITIONS ::= BEGIN", "W(IF-MIB) W(DEFINITIONS) S(::=) W(BEGIN)"},
      {"comment closed on its line", "-- a -- b", "W(b)"},
      {"comment ends at line feed", "x -- comment\ny", "W(x) W(y)"},
      {"comment runs to the end", "x -- comment", "W(x)"},
      {"hyphen pair ends a word", "a--b", "W(a)"},
      {"three hyphens", "a---b\nc", "W(a) W(c)"},
      {"word with single hyphens", "mib-2 IF-MIB", "W(mib-2) W(IF-MIB)"},
      {"word ending in a hyphen", "foo- bar foo-", "W(foo-) W(bar) W(foo-)"},
      {"lone hyphen outside a word", "a - b -1", "W(a) W(b) W(1)"},
      {"hex string", "'0A'H x", "W('') W(x)"},
      {"radix letter always consumed", "'0A'Hx", "W('') W(x)"},
      {"binary string", "{ '0101'B }", "S({) W('') S(})"},
      {"empty hex string", "DEFVAL { ''H }", "W(DEFVAL) S({) W('') S(})"},
      {"unterminated hex string", "'ab cd", "W('')"},
      {"quoted keeps line breaks", "\"multi\n  line\" x", "Q(multi\n  line) W(x)"},
      {"quoted has no escapes", R"("a\" b)", R"(Q(a\) W(b))"},
      {"unterminated quote", "\"open", "Q(open)"},
      {"dotted numbers", "1.3.6.1", "W(1) W(3) W(6) W(1)"},
      {"range", "(0..255)", "S(() W(0) S(..) W(255) S())"},
      {"minus sign lost", "(-1..100)", "S(() W(1) S(..) W(100) S())"},
      {"assignment glued", "a::=b", "W(a) S(::=) W(b)"},
      {"skipped characters", ": . = < > + * / :: :=", ""},
      {"single symbols", "( ) , ; [ ] { } |", "S(() S()) S(,) S(;) S([) S(]) S({) S(}) S(|)"},
      {"byte-order mark", "\xEF\xBB\xBF" "foo", "W(foo)"},
      {"carriage return", "a\r\nb", "W(a) W(b)"},
      {"underscore", "_x under_score", "W(_x) W(under_score)"},
      {"non-ASCII letters", "na\xC3\xAFve", "W(na\xC3\xAFve)"},
      {"non-ASCII white space", "\xC2\xA0x\xE2\x80\x83y", "W(x) W(y)"},
      {"superscript digit is No", "\xC2\xB2x", "W(\xC2\xB2x)"},
      {"empty text", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(render(tokenize_mib(c.text)), c.tokens) << c.name;
  }
}

struct ValueCase {
  const char* value;
  std::optional<std::string> parent;
  std::vector<std::uint32_t> subids;
  std::optional<std::string> unnumbered = std::nullopt;
};

TEST(ReadMibValue, Cases) {
  const ValueCase cases[] = {
      {"iso(1) org(3) dod(6) internet(1) private(4) 1", "iso", {3, 6, 1, 4, 1}},
      {"ifEntry 5", "ifEntry", {5}},
      {"mib-2 ip(4) 20", "mib-2", {4, 20}},
      {"1 3 6 1", std::nullopt, {1, 3, 6, 1}},
      {"1.3.6.1.4.1", std::nullopt, {1, 3, 6, 1, 4, 1}},
      {"acme(9999)", std::nullopt, {9999}},
      {"enterprises 99", "enterprises", {99}},
      {"4294967295 4294967296", std::nullopt, {4294967295u, 0}},
      {"foo(4294967296) 7", std::nullopt, {7}},
      {"foo ( ) 7", std::nullopt, {}},
      {"1 foo 3", std::nullopt, {1, 3}, "foo"},
      {"mib-2 xxx", "mib-2", {}, "xxx"},
      {"fooMIB xxx 2 yyy", "fooMIB", {2}, "xxx"},
      {"mib-2 ip(4) xxx", "mib-2", {4}, "xxx"},
      {"", std::nullopt, {}},
      {"zeroDotZero(0)", "zeroDotZero", {}},
      {"a(1", std::nullopt, {1}},
  };
  for (const auto& c : cases) {
    MibDefinition def;
    read_mib_value(tokenize_mib(c.value), def);
    EXPECT_EQ(def.parent, c.parent) << c.value;
    EXPECT_EQ(def.subids, c.subids) << c.value;
    EXPECT_EQ(def.unnumbered, c.unnumbered) << c.value;
  }
}

struct SyntaxCase {
  std::string tokens;
  std::string text;
};

TEST(JoinSyntaxTokens, Cases) {
  const SyntaxCase cases[] = {
      {"INTEGER { up(1), down(2), testing(3) }", "INTEGER { up(1), down(2), testing(3) }"},
      {"INTEGER {up(1),down(2)}", "INTEGER { up(1), down(2) }"},
      {"OCTET STRING (SIZE (0..255))", "OCTET STRING (SIZE (0..255))"},
      {"OCTET STRING(SIZE(0..255))", "OCTET STRING (SIZE (0..255))"},
      {"Integer32 (1..2147483647)", "Integer32 (1..2147483647)"},
      {"Integer32 (-1..100)", "Integer32 (1..100)"},
      {"SEQUENCE   OF\n  IfEntry", "SEQUENCE OF IfEntry"},
      {"OCTET STRING (SIZE (0 | 4..16))", "OCTET STRING (SIZE (0 | 4..16))"},
      {"BITS { a(0), b(1) }", "BITS { a(0), b(1) }"},
      {"\"a b\" X", "\"a b\" X"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(join_syntax_tokens(tokenize_mib(c.tokens)), c.text) << c.tokens;
  }
}

std::optional<std::string> clause(const std::string& clauses, std::string_view keyword) {
  auto tokens = tokenize_mib(clauses);
  auto value = find_mib_clause(tokens, keyword);
  if (!value) return std::nullopt;
  std::vector<MibToken> copy(value->begin(), value->end());
  return render(copy);
}

TEST(FindMibClause, Cases) {
  const std::string object =
      "SYNTAX INTEGER { up(1) } MAX-ACCESS read-only STATUS current "
      "DESCRIPTION \"d\" INDEX { ifIndex } DEFVAL { 'FF'H }";
  EXPECT_EQ(clause(object, "SYNTAX"), "W(INTEGER) S({) W(up) S(() W(1) S()) S(})");
  EXPECT_EQ(clause(object, "MAX-ACCESS"), "W(read-only)");
  EXPECT_EQ(clause(object, "DESCRIPTION"), "Q(d)");
  EXPECT_EQ(clause(object, "INDEX"), "S({) W(ifIndex) S(})");
  EXPECT_EQ(clause(object, "DEFVAL"), "S({) W('') S(})");
  EXPECT_EQ(clause(object, "UNITS"), std::nullopt);
  // A keyword inside brackets does not end the value.
  EXPECT_EQ(clause("SYNTAX X { STATUS } UNITS \"s\"", "SYNTAX"), "W(X) S({) W(STATUS) S(})");
  // The first value token never ends the value, even a keyword.
  EXPECT_EQ(clause("SYNTAX STATUS current", "SYNTAX"), "W(STATUS) W(current)");
  // An opening bracket first counts one deeper.
  EXPECT_EQ(clause("INDEX { a } STATUS x", "INDEX"), "S({) W(a) S(})");
  // A closing bracket first starts below zero: keywords no longer end it.
  EXPECT_EQ(clause("AUGMENTS } b STATUS x", "AUGMENTS"), "S(}) W(b) W(STATUS) W(x)");
  EXPECT_EQ(clause("SYNTAX", "SYNTAX"), "");
  EXPECT_EQ(clause("SYNTAX STATUS", "STATUS"), "");
  // The first occurrence wins.
  EXPECT_EQ(clause("SYNTAX A SYNTAX B", "SYNTAX"), "W(A)");
}

TEST(CollapseMibWhiteSpace, Cases) {
  EXPECT_EQ(collapse_mib_white_space("  The MIB\n      module\r\n\tfor  x  "), "The MIB module for x");
  EXPECT_EQ(collapse_mib_white_space("a\xC2\xA0\xE2\x80\x83" "b caf\xC3\xA9 "), "a b caf\xC3\xA9");
  EXPECT_EQ(collapse_mib_white_space(" \n\t "), "");
  EXPECT_EQ(collapse_mib_white_space(""), "");
  // Long runs, with a control character and an ill-formed byte inside words
  // and white space on either side of eight-byte boundaries.
  EXPECT_EQ(collapse_mib_white_space("abcdefgh\x01ijklmnop\x7f  \xffqrstuvw\txyz0123456789abcdef\xC2\xA0\n1234567 8"),
            "abcdefgh\x01ijklmnop\x7f \xffqrstuvw xyz0123456789abcdef 1234567 8");
}

TEST(MibClauseNames, SkipsImpliedAndNonWords) {
  auto names = mib_clause_names(tokenize_mib("{ IMPLIED ifName, \"q\" ipAdEntAddr }"));
  EXPECT_EQ(names, (std::vector<std::string_view>{"ifName", "ipAdEntAddr"}));
}

}  // namespace
}  // namespace kl::mib
