// Spec text limits: size, syntax lines, nesting, string length, key count,
// nan/inf and date-times, and the number forms of the document value.

#include "kl-spec/limits.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using kl::spec::parse_spec_toml;

struct LimitCase {
  std::string text;
  std::string message;
  std::optional<std::uint32_t> line;
};

std::string nested_arrays(int n) { return "x = " + std::string(n, '[') + "1" + std::string(n, ']') + "\n"; }

std::string dotted_key(int parts) {
  std::string k = "k0";
  for (int i = 1; i < parts; ++i) k += ".k" + std::to_string(i);
  return k + " = 1\n";
}

std::string many_keys(int n) {
  std::string t;
  for (int i = 0; i < n; ++i) t += "k" + std::to_string(i) + " = 1\n";
  return t;
}

TEST(ParseSpecToml, RefusesWhatBreaksALimit) {
  const std::vector<LimitCase> cases = {
      {std::string(1048577, ' '), "file is 1048577 bytes, the limit is 1048576", std::nullopt},
      {nested_arrays(32), "nesting deeper than 32", std::nullopt},
      {dotted_key(33), "nesting deeper than 32", std::nullopt},
      {"s = '" + std::string(262145, 'a') + "'\n", "string of 262145 bytes, the limit is 262144", std::nullopt},
      {many_keys(10001), "more than 10000 keys", std::nullopt},
      {"x = nan\n", "nan and inf are not allowed", std::nullopt},
      {"x = -inf\n", "nan and inf are not allowed", std::nullopt},
      {"x = +inf\n", "nan and inf are not allowed", std::nullopt},
      {"when = 1979-05-27\n", "datetime 1979-05-27 is not supported; quote it as a string", std::nullopt},
      {"when = 1979-05-27 07:32Z\n", "datetime 1979-05-27T07:32:00Z is not supported; quote it as a string",
       std::nullopt},
      {"when = 07:32\n", "datetime 07:32:00 is not supported; quote it as a string", std::nullopt},
      {"when = 1979-05-27T07:32:00.500+00:00\n",
       "datetime 1979-05-27T07:32:00.500+00:00 is not supported; quote it as a string", std::nullopt},
      {"when = 1979-05-27t07:32:00z\n", "datetime 1979-05-27T07:32:00Z is not supported; quote it as a string",
       std::nullopt},
  };
  for (const auto& c : cases) {
    const auto r = parse_spec_toml(c.text);
    ASSERT_FALSE(r.has_value()) << c.message;
    EXPECT_EQ(r.error().message, c.message);
    EXPECT_EQ(r.error().line, c.line) << c.message;
  }
}

TEST(ParseSpecToml, AcceptsValuesAtTheLimits) {
  EXPECT_TRUE(parse_spec_toml(std::string(1048576, ' ')).has_value());
  EXPECT_TRUE(parse_spec_toml(nested_arrays(31)).has_value());
  EXPECT_TRUE(parse_spec_toml(dotted_key(32)).has_value());
  EXPECT_TRUE(parse_spec_toml("s = '" + std::string(262144, 'a') + "'\n").has_value());
  EXPECT_TRUE(parse_spec_toml(many_keys(10000)).has_value());
  EXPECT_TRUE(parse_spec_toml("x = 1e308\n").has_value());
  EXPECT_TRUE(parse_spec_toml("when = '1979-05-27'\n").has_value());
  EXPECT_TRUE(parse_spec_toml("'" + std::string(300000, 'k') + "' = 1\n").has_value());
}

TEST(ParseSpecToml, CountsKeysInsideArraysOfTables) {
  std::string text = "[[t]]\n" + many_keys(6000) + "[[t]]\n" + many_keys(6000);
  const auto r = parse_spec_toml(text);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "more than 10000 keys");
  // 9999 element keys plus the key t itself is exactly the limit.
  EXPECT_TRUE(parse_spec_toml("[[t]]\n" + many_keys(5000) + "[[t]]\n" + many_keys(4999)).has_value());
}

TEST(ParseSpecToml, EmptyArrayAtTheDepthLimitPasses) {
  EXPECT_TRUE(parse_spec_toml("x = " + std::string(32, '[') + std::string(32, ']') + "\n").has_value());
  EXPECT_FALSE(parse_spec_toml("x = " + std::string(33, '[') + std::string(33, ']') + "\n").has_value());
}

TEST(ParseSpecToml, SyntaxErrorsCarryTheirLine) {
  const std::vector<std::pair<std::string, std::uint32_t>> cases = {
      {"x = \n", 1},
      {"a = 1\n= 2\n", 2},
      {"a = 1\r\nb = 2\r\nc = \r\n", 3},
      {"a = 1\nb = 2\nc = ]\n", 3},
      {"a = 1\na = 2\n", 2},
      {"s = \"abc\n", 1},
  };
  for (const auto& [text, line] : cases) {
    const auto r = parse_spec_toml(text);
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_EQ(r.error().line, line) << text;
    EXPECT_FALSE(r.error().message.empty());
    EXPECT_EQ(r.error().message.find("line"), std::string::npos) << r.error().message;
  }
}

TEST(ParseSpecToml, NumbersKeepTheirForm) {
  const auto r = parse_spec_toml("u = 5\nf = 5.0\ni = -5\nz = -0.0\n");
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE((*r)["u"].is_number_unsigned());
  EXPECT_TRUE((*r)["f"].is_number_float());
  EXPECT_TRUE((*r)["i"].is_number_integer() && !(*r)["i"].is_number_unsigned());
  EXPECT_TRUE((*r)["z"].is_number_float());
  EXPECT_TRUE(std::signbit((*r)["z"].get<double>()));
}

TEST(ParseSpecToml, ReportsTheFirstLimitInKeyOrder) {
  // b's nan comes after a's date-time in key order, whatever the file order.
  const auto r = parse_spec_toml("b = nan\na = 1979-05-27\n");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "datetime 1979-05-27 is not supported; quote it as a string");
}

}  // namespace
