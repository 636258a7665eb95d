#include <gtest/gtest.h>

#include <limits>

#include "kl-core/ascii.hpp"
#include "kl-core/base64.hpp"
#include "kl-core/calendar.hpp"
#include "kl-core/float_text.hpp"
#include "kl-core/json_util.hpp"
#include "kl-core/semver.hpp"
#include "kl-core/unicode_case.hpp"
#include "kl-core/utf8.hpp"

namespace kl::core {
namespace {

TEST(FloatText, ShortestDigitsWrittenPositionally) {
  const struct {
    double value;
    std::string text;
  } cases[] = {
      {1.5, "1.5"},
      {1000.0, "1000.0"},
      {-2.5, "-2.5"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1e16, "10000000000000000.0"},
      {1e-7, "0.0000001"},
      {0.1, "0.1"},
      {1.2345e300, "12345" + std::string(296, '0') + ".0"},
      {123456.789, "123456.789"},
      {5e-324, "0." + std::string(323, '0') + "5"},
  };
  for (const auto& c : cases) EXPECT_EQ(float_value_text(c.value), c.text) << c.value;
  EXPECT_EQ(float_value_text(std::numeric_limits<double>::infinity()), "inf");
  EXPECT_EQ(float_value_text(-std::numeric_limits<double>::infinity()), "-inf");
  EXPECT_EQ(float_value_text(std::numeric_limits<double>::quiet_NaN()), "NaN");
}

TEST(JsonUtil, SortedEntriesInByteOrderPrefixFirst) {
  auto v = JsonValue::parse(R"({"b": 1, "ab": 2, "a": 3, "B": 4, "\u00e9": 5, "a\u0000": 6})");
  std::vector<std::string> keys;
  for (const JsonEntry& e : sorted_entries(v)) keys.emplace_back(e.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"B", "a", std::string("a\0", 2), "ab", "b",
                                            "\xc3\xa9"}));
  EXPECT_EQ(*sorted_entries(v)[0].value, 4);
  EXPECT_TRUE(sorted_entries(JsonValue::array({1, 2})).empty());
  EXPECT_TRUE(sorted_entries(JsonValue()).empty());
}

TEST(JsonUtil, CanonicalizeKeepsArraysAndScalars) {
  auto v = JsonValue::parse(R"({"z": [3, {"y": 1, "x": 2}], "a": 1.0, "m": null})");
  auto c = canonicalize_json(v);
  EXPECT_EQ(c.dump(), R"({"a":1.0,"m":null,"z":[3,{"x":2,"y":1}]})");
  EXPECT_TRUE(c["a"].is_number_float());
}

// Only A-Z fold: other bytes, UTF-8 sequences among them, stay as they are.
TEST(Ascii, FoldsOnlyAToZ) {
  EXPECT_EQ(ascii_lowercase("Content-Type @[`{ \xc3\x89t\xc3\xa9"), "content-type @[`{ \xc3\x89t\xc3\xa9");
  EXPECT_TRUE(equals_ignoring_ascii_case("Retry-After", "retry-after"));
  EXPECT_TRUE(equals_ignoring_ascii_case("", ""));
  EXPECT_FALSE(equals_ignoring_ascii_case("retry-after", "retry-afte"));
  EXPECT_FALSE(equals_ignoring_ascii_case("\xc3\x89", "\xc3\xa9"));
  EXPECT_FALSE(equals_ignoring_ascii_case("@", "`"));
}

TEST(Ascii, HexDigits) {
  const std::pair<char, int> cases[] = {{'0', 0}, {'9', 9}, {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15},
                                        {'g', -1}, {'G', -1}, {'/', -1}, {':', -1}, {'@', -1}, {'`', -1}};
  for (const auto& [c, value] : cases) {
    EXPECT_EQ(hex_digit_value(c), value) << c;
    EXPECT_EQ(is_hex_digit(c), value >= 0) << c;
  }
}

TEST(Base64, StandardAlphabetPaddedInOneLine) {
  EXPECT_EQ(base64_encode(""), "");
  EXPECT_EQ(base64_encode("f"), "Zg==");
  EXPECT_EQ(base64_encode("fo"), "Zm8=");
  EXPECT_EQ(base64_encode(std::string_view("\xfb\xff\x00", 3)), "+/8A");
  // Large inputs are encoded piecewise: the pieces join without padding or
  // a terminator between them.
  std::string big(3 * 1024 * 1024 + 2, '\0');
  for (std::size_t k = 0; k < big.size(); ++k) big[k] = static_cast<char>(k * 7);
  const std::string encoded = base64_encode(big);
  EXPECT_EQ(encoded.size(), (big.size() + 2) / 3 * 4);
  EXPECT_EQ(encoded, base64_encode(big.substr(0, 3 * 1024 * 1024)) + base64_encode(big.substr(3 * 1024 * 1024)));
  EXPECT_EQ(encoded.find('='), encoded.size() - 1);
}

TEST(Calendar, CenturiesAreLeapOnlyEveryFourHundredYears) {
  EXPECT_EQ(days_in_month(2024, 2), 29);
  EXPECT_EQ(days_in_month(2023, 2), 28);
  EXPECT_EQ(days_in_month(1900, 2), 28);
  EXPECT_EQ(days_in_month(2000, 2), 29);
  EXPECT_EQ(days_in_month(0, 2), 29);
  EXPECT_EQ(days_in_month(2023, 4), 30);
  EXPECT_EQ(days_in_month(2023, 12), 31);
}

TEST(Utf8, ValidationAndCounting) {
  const std::tuple<std::string, bool, std::size_t> cases[] = {
      {"", true, 0},
      {"abc", true, 3},
      {"caf\xc3\xa9", true, 4},
      {"\xf0\x9f\x98\x80", true, 1},
      {"\xff", false, 1},
      {"a\xc3", false, 2},
      {"\x80\x80", false, 0},        // stray continuation bytes count nothing
      {"\xc0\xaf", false, 1},          // overlong
      {"\xed\xa0\x80", false, 1},      // surrogate
      {"\xf4\x90\x80\x80", false, 1},  // above U+10FFFF
      // Longer than a word of eight bytes, sequences across its boundaries.
      {"abcdefg\xc3\xa9hijklmn\xe2\x82\xacopq\xf0\x9f\x98\x80", true, 20},
      {"\x80\x80\x80\x80\x80\x80\x80\x80\x80\xc3", false, 1},
  };
  for (const auto& [text, valid, count] : cases) {
    EXPECT_EQ(is_valid_utf8(text), valid) << text;
    EXPECT_EQ(scalar_count(text), count) << text;
  }
  std::string out;
  for (char32_t c : {U'a', U'\u00e9', U'\u20ac', U'\U0001F600'}) append_utf8(out, c);
  EXPECT_EQ(out, "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80");
  EXPECT_EQ(decode_utf8(out, 1).scalar, U'\u00e9');
  EXPECT_EQ(decode_utf8(out, 1).length, 2u);
}

TEST(Utf8, LossyReplacesMaximalSubparts) {
  const std::string fffd = "\xef\xbf\xbd";
  const std::pair<std::string, std::string> cases[] = {
      {"abc", "abc"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"a\xff" "b", "a" + fffd + "b"},
      {"\xe2\x82", fffd},                        // truncated three-byte sequence: one
      {"\xe2\x82" "x", fffd + "x"},
      {"\xf0\x9f\x98", fffd},                    // truncated four-byte sequence: one
      {"\xc0\xaf", fffd + fffd},                  // C0 never starts a sequence
      {"\xed\xa0\x80", fffd + fffd + fffd},      // surrogate: ED then two strays
      {"\xf4\x90\x80\x80", fffd + fffd + fffd + fffd},
      {"\x80\x80", fffd + fffd},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(utf8_lossy(in), out) << in;
    EXPECT_EQ(into_utf8_lossy(std::string(in)), out) << in;
  }
  EXPECT_EQ(invalid_utf8_offset("ab\xc3" "(x"), 2u);
  EXPECT_EQ(invalid_utf8_offset("ok \xc3\xa9"), std::nullopt);
}

// Cut into two or three pieces at every offset, a text checks as it does whole.
TEST(Utf8, PieceCheckAgreesWithTheWholeCheck) {
  for (std::string text : {std::string("a\u00e9\u20ac\U0001F600z"), std::string("ok\xf0\x9f\x98"),
                           std::string("\xe2\x82x\xac"), std::string("\xed\xa0\x80"), std::string("\xff\xfe"),
                           std::string("")}) {
    for (std::size_t i = 0; i <= text.size(); ++i) {
      for (std::size_t j = i; j <= text.size(); ++j) {
        Utf8PieceCheck check;
        check.feed(std::string_view(text).substr(0, i));
        check.feed(std::string_view(text).substr(i, j - i));
        check.feed(std::string_view(text).substr(j));
        EXPECT_EQ(check.finish(), is_valid_utf8(text)) << i << " " << j;
      }
    }
  }
}

TEST(Utf8, CharacterProperties) {
  struct Case {
    char32_t c;
    bool white_space, alphabetic, numeric;
  };
  const Case cases[] = {
      {U' ', true, false, false},      {U'\v', true, false, false},     {U'\u0085', true, false, false},
      {U'\u2028', true, false, false}, {U'\u3000', true, false, false}, {U'\u200b', false, false, false},
      {U'a', false, true, false},      {U'\u00fc', false, true, false}, {U'\u65e5', false, true, false},
      {U'_', false, false, false},     {U'7', false, false, true},      {U'\u00b2', false, false, true},
      {U'\u2166', false, true, true},  {U'\u0663', false, false, true}, {U'\ufffd', false, false, false},
  };
  for (const auto& [c, white_space, alphabetic, numeric] : cases) {
    EXPECT_EQ(is_white_space(c), white_space) << static_cast<std::uint32_t>(c);
    EXPECT_EQ(is_alphabetic(c), alphabetic) << static_cast<std::uint32_t>(c);
    EXPECT_EQ(is_numeric(c), numeric) << static_cast<std::uint32_t>(c);
  }
}

TEST(Utf8, TrimWhiteSpace) {
  EXPECT_EQ(trim_white_space("  a b\t\n"), "a b");
  EXPECT_EQ(trim_white_space("\xe3\x80\x80x\xc2\xa0"), "x");  // ideographic space, NBSP
  EXPECT_EQ(trim_white_space("\xc3\xa9"), "\xc3\xa9");
  EXPECT_EQ(trim_white_space(" \u2028 "), "");
  EXPECT_EQ(trim_white_space("x\xff "), "x\xff");
}

TEST(Utf8, PrefixNeverEndsInsideACharacter) {
  struct Case {
    std::string_view text;
    std::size_t max_bytes;
    std::string_view prefix;
  };
  for (const Case& c : {
           Case{"abc", 5, "abc"},
           Case{"abc", 3, "abc"},
           Case{"abc", 2, "ab"},
           Case{"a\xc3\xa9", 2, "a"},             // é cut after its lead byte
           Case{"\xe6\x97\xa5x", 2, ""},          // 日 cut inside, nothing before it
           Case{"\xe6\x97\xa5x", 3, "\xe6\x97\xa5"},
           Case{"\x80\x80" "a", 1, ""},           // stray continuation bytes
           Case{"ab", 0, ""},
       }) {
    EXPECT_EQ(utf8_prefix(c.text, c.max_bytes), c.prefix) << c.text << " " << c.max_bytes;
  }
}

TEST(SemVer, ParsesAndRefuses) {
  auto v = parse_semver("1.30.2-rc.1+build.5");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->major, 1u);
  EXPECT_EQ(v->minor, 30u);
  EXPECT_EQ(v->patch, 2u);
  EXPECT_EQ(v->pre, (std::vector<std::string>{"rc", "1"}));
  EXPECT_EQ(v->build, "build.5");
  for (std::string_view bad : {"", "1", "1.2", "1.2.3.4", "v1.2.3", "01.2.3", "1.2.3-",
                               "1.2.3-01", "1.2.3-a..b", "1.2.3+", "1.2.3-a_b", "1.2.x",
                               "99999999999999999999.0.0", " 1.2.3"}) {
    EXPECT_FALSE(parse_semver(bad)) << bad;
  }
  EXPECT_TRUE(parse_semver("1.2.3+001"));
  EXPECT_TRUE(parse_semver("1.2.3-0a.-"));
  EXPECT_EQ(parse_semver("1.2").error().text(), R"(invalid version "1.2": expected MAJOR.MINOR.PATCH)");
}

TEST(SemVer, PrecedenceChain) {
  // The chain of the Semantic Versioning document, lowest first.
  const char* chain[] = {"1.0.0-alpha",      "1.0.0-alpha.1", "1.0.0-alpha.beta",
                         "1.0.0-beta",       "1.0.0-beta.2",  "1.0.0-beta.11",
                         "1.0.0-rc.1",       "1.0.0",         "1.0.1",
                         "1.1.0",            "1.10.0",        "2.0.0"};
  for (std::size_t i = 0; i + 1 < std::size(chain); ++i) {
    auto a = parse_semver(chain[i]).value();
    auto b = parse_semver(chain[i + 1]).value();
    EXPECT_EQ(semver_precedence(a, b), std::strong_ordering::less) << chain[i];
    EXPECT_EQ(semver_precedence(b, a), std::strong_ordering::greater) << chain[i];
  }
  EXPECT_EQ(semver_precedence(parse_semver("1.0.0+a").value(), parse_semver("1.0.0+b").value()),
            std::strong_ordering::equal);
}

}  // namespace
}  // namespace kl::core

namespace kl::core {
namespace {

TEST(JsonUtil, SignedIntegersOnly) {
  EXPECT_EQ(json_i64(JsonValue(7)), 7);
  EXPECT_EQ(json_i64(JsonValue(-3)), -3);
  EXPECT_EQ(json_i64(JsonValue(std::numeric_limits<std::int64_t>::max())), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(json_i64(JsonValue::parse("9223372036854775808")), std::nullopt);
  EXPECT_EQ(json_i64(JsonValue(7.0)), std::nullopt);
  EXPECT_EQ(json_i64(JsonValue("7")), std::nullopt);
  EXPECT_EQ(json_i64(JsonValue()), std::nullopt);
  const JsonValue object = JsonValue::parse(R"({"n": 5, "f": 1.5})");
  EXPECT_EQ(json_i64_member(object, "n"), 5);
  EXPECT_EQ(json_i64_member(object, "f"), std::nullopt);
  EXPECT_EQ(json_i64_member(object, "missing"), std::nullopt);
  EXPECT_EQ(json_i64_member(JsonValue(5), "n"), std::nullopt);
}

TEST(JsonUtil, StringItemsKeysAndArrays) {
  EXPECT_EQ(json_string_items(JsonValue::parse(R"(["a", 1, null, "b", ["c"]])")),
            (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(json_string_items(JsonValue("a")).empty());
  EXPECT_EQ(object_keys(JsonValue::parse(R"({"b": 1, "a": 2})")), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(object_keys(JsonValue::array()).empty());
  const std::vector<std::string> roles{"viewer", "deployer", "viewer"};
  EXPECT_EQ(strings_to_json_array(roles).dump(), R"(["viewer","deployer","viewer"])");
  EXPECT_EQ(strings_to_json_array({}).dump(), "[]");
  const JsonValue state = JsonValue::parse(R"({"state": "open", "empty": "", "number": 7})");
  EXPECT_EQ(json_optional_string(state, "state"), "open");
  EXPECT_EQ(json_optional_string(state, "empty"), "");
  EXPECT_EQ(json_optional_string(state, "number"), std::nullopt);
  EXPECT_EQ(json_optional_string(state, "missing"), std::nullopt);
  EXPECT_EQ(json_optional_string(JsonValue("state"), "state"), std::nullopt);
}

TEST(JsonUtil, TrueMembersAndOptionalTexts) {
  const JsonValue object = JsonValue::parse(R"({"yes": true, "no": false, "one": 1, "text": "true", "null": null})");
  EXPECT_TRUE(json_member_is_true(object, "yes"));
  for (const char* key : {"no", "one", "text", "null", "missing"}) EXPECT_FALSE(json_member_is_true(object, key)) << key;
  EXPECT_FALSE(json_member_is_true(JsonValue::array({true}), "0"));
  EXPECT_EQ(text_or_null(std::optional<std::string>("")), JsonValue(""));
  EXPECT_TRUE(text_or_null(std::nullopt).is_null());
}

TEST(UnicodeCase, FullMappingInTheRootLocale) {
  EXPECT_EQ(to_upper_full("straße"), "STRASSE");
  EXPECT_EQ(to_upper_full("ǆ ﬁ i"), "Ǆ FI I");
  EXPECT_EQ(to_lower_full("Layer"), "layer");
  EXPECT_EQ(to_lower_full("ΣΑΣ"), "σας");
  EXPECT_EQ(to_lower_full("İ"), "i̇");
  EXPECT_EQ(to_upper_full("a\xff"), "A\xef\xbf\xbd");
  EXPECT_EQ(to_upper_full(""), "");
}

// ASCII text is mapped without ICU; it must come out as ICU maps it inside
// text that needs ICU.
TEST(UnicodeCase, AsciiMapsAsInMixedText) {
  std::string ascii;
  for (int c = 0; c < 0x80; ++c) ascii += static_cast<char>(c);
  EXPECT_TRUE(is_ascii(ascii));
  EXPECT_FALSE(is_ascii(ascii + "\xc3\xa9"));
  EXPECT_EQ(to_upper_full(ascii) + "\xc3\x89", to_upper_full(ascii + "\xc3\xa9"));
  EXPECT_EQ(to_lower_full(ascii) + "\xc3\xa9", to_lower_full(ascii + "\xc3\x89"));
  EXPECT_EQ(ascii_uppercase("Content-Type @[`{ \xc3\xa9"), "CONTENT-TYPE @[`{ \xc3\xa9");
}

}  // namespace
}  // namespace kl::core
