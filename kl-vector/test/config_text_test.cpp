#include "kl-vector/config_text.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "kl-spec/canonical.hpp"

namespace kl::importer {
namespace {

using core::JsonValue;

std::string repeat(std::string_view piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

// Nested lists, `n` levels.
std::string nested(int n) { return repeat("[", n) + repeat("]", n); }

JsonValue yaml(std::string_view text) {
  auto v = read_yaml_config(text);
  EXPECT_TRUE(v) << text << ": " << v.error().text();
  return v ? *v : JsonValue();
}

std::string yaml_error(std::string_view text) {
  auto v = read_yaml_config(text);
  EXPECT_FALSE(v) << text;
  return v ? std::string() : v.error().text();
}

TEST(ReadYamlConfig, CoreSchemaScalars) {
  const JsonValue v = yaml(
      "[true, True, TRUE, false, FALSE, yes, no, on, null, Null, ~, , '', \"\", 1, +1, -1, 012, 0o17, 0x1F, 0b1,"
      " 1_000, 1.5, -1.5e3, .5, 1., 1e2, .inf, -.Inf, '1', 18446744073709551615, 18446744073709551616,"
      " -9223372036854775808, -9223372036854775809, 0xFFFFFFFFFFFFFFFFF, 1e400, !!str 5, !!int '7', !custom 8]");
  const JsonValue expected = JsonValue::parse(
      R"([true, true, true, false, false, "yes", "no", "on", null, null, null, null, "", "", 1, 1, -1, 12, 15, 31,
          "0b1", "1_000", 1.5, -1500.0, 0.5, 1.0, 100.0, null, null, "1", 18446744073709551615, 18446744073709551616.0,
          -9223372036854775808, -9223372036854775809.0, 295147905179352825856.0, null, "5", 7, 8])");
  ASSERT_EQ(v.size(), expected.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i == 27 || i == 28 || i == 35) continue;  // the infinities, checked below
    EXPECT_EQ(v[i], expected[i]) << i;
    EXPECT_EQ(v[i].type(), expected[i].type()) << i;
  }
  EXPECT_EQ(v[27].get<double>(), INFINITY);
  EXPECT_EQ(v[28].get<double>(), -INFINITY);
  EXPECT_EQ(v[35].get<double>(), INFINITY);
  EXPECT_TRUE(std::isnan(yaml(".NaN").get<double>()));
  EXPECT_EQ(yaml("a: |\n  line\n"), JsonValue::parse(R"({"a": "line\n"})"));
  // Escapes come out as UTF-8, \N and \_ included.
  EXPECT_EQ(yaml(R"(["x\Ny\_z\x41\u00e9\L"])"), JsonValue::array({"x\u0085y\u00a0zA\u00e9\u2028"}));
}

TEST(ReadYamlConfig, KeysAliasesAndDocuments) {
  EXPECT_EQ(yaml("~: a\nnull: b\n1: c\ntrue: d\n'q': e\n: f\n"),
            JsonValue::parse(R"({"~": "a", "null": "b", "1": "c", "true": "d", "q": "e", "": "f"})"));
  EXPECT_EQ(yaml("a: 1\na: 2\n<<: {b: 1}\n"), JsonValue::parse(R"({"a": 2, "<<": {"b": 1}})"));
  EXPECT_EQ(yaml("a: &x {b: [1, &n 2]}\nc: *x\nd: *n\n&k key: 1\n*k : 2\n"),
            JsonValue::parse(R"({"a": {"b": [1, 2]}, "c": {"b": [1, 2]}, "d": 2, "key": 2})"));
  EXPECT_EQ(yaml("---\n"), JsonValue());
  EXPECT_EQ(yaml("~"), JsonValue());
  EXPECT_EQ(yaml("a: 1\n...\n# only a comment after the end\n"), JsonValue::parse(R"({"a": 1})"));
}

TEST(ReadYamlConfig, RefusedTexts) {
  EXPECT_EQ(yaml_error(""), "the text holds no YAML document");
  EXPECT_EQ(yaml_error("# comment only\n"), "the text holds no YAML document");
  EXPECT_EQ(yaml_error("a: 1\n---\nb: 2\n"), "line 2, column 1: a second document begins; the file must hold one");
  EXPECT_EQ(yaml_error("? [a]\n: 1\n"), "line 1, column 3: a mapping key must be a scalar");
  EXPECT_EQ(yaml_error("a: [1\n"), "line 2, column 1: end of sequence flow not found");
  EXPECT_EQ(yaml_error("a: *x\n"), "line 1, column 4: the referenced anchor is not defined");
}

TEST(ReadYamlConfig, HostileTexts) {
  const std::string bomb_error = "aliases expand to more than 1000000 values";
  EXPECT_EQ(yaml_error("&a [*a]"), bomb_error);
  EXPECT_EQ(yaml_error("a: &a {b: *a}"), bomb_error);
  // Ten levels of ten aliases each: 10^10 values.
  std::string laughs = "l0: &l0 [x, x, x, x, x, x, x, x, x, x]\n";
  for (int i = 1; i < 10; ++i) {
    laughs += "l" + std::to_string(i) + ": &l" + std::to_string(i) + " [" +
              repeat("*l" + std::to_string(i - 1) + ", ", 9) + "*l" + std::to_string(i - 1) + "]\n";
  }
  EXPECT_EQ(yaml_error(laughs), bomb_error);
  // A few aliases of a long text copy it as often.
  EXPECT_EQ(yaml_error("a: &a '" + std::string(1 << 20, 'x') + "'\nb: [" + repeat("*a, ", 64) + "*a]\n"),
            "aliases expand to more than 67108864 bytes of text");
  // Below the budget the aliases expand.
  EXPECT_EQ(yaml("a: &a [1, 2]\nb: [*a, *a]\n")["b"], JsonValue::parse("[[1, 2], [1, 2]]"));

  EXPECT_TRUE(yaml(nested(400)).is_array());
  EXPECT_EQ(yaml_error(nested(100000)), "nested 500 or more levels deep");
  // Aliases add depth: 300 levels put 300 levels deep are 600.
  EXPECT_EQ(yaml_error("a: &x " + nested(300) + "\nb: " + repeat("[", 300) + "*x" + repeat("]", 300) + "\n"),
            "nested more than 512 levels deep");
}

TEST(ReadJsonConfig, ValuesDepthAndErrors) {
  auto v = read_json_config(R"( {"b": [1, -2, 1.5, null], "a": 1, "a": 2} )");
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, JsonValue::parse(R"({"a": 2, "b": [1, -2, 1.5, null]})"));
  EXPECT_TRUE(read_json_config(nested(512)));
  auto deep = read_json_config(nested(513));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().text(), "nested more than 512 levels deep");
  auto bad = read_json_config("a = 1");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(),
            "[json.exception.parse_error.101] parse error at line 1, column 1: syntax error while parsing value - "
            "invalid literal; last read: 'a'");
}

TEST(ReadTomlConfig, ValuesDateTimesDepthAndErrors) {
  const std::string text = "n = -1\nu = 2\nf = 1.5\nb = true\nat = 1979-05-27 07:32:00Z\nd = 1979-05-27\n[t]\nl = [1, \"x\"]\n";
  auto kept = read_toml_config(text, TomlDateTimes::keep);
  ASSERT_TRUE(kept) << kept.error().text();
  EXPECT_TRUE((*kept)["n"].is_number_integer() && !(*kept)["n"].is_number_unsigned());
  EXPECT_TRUE((*kept)["u"].is_number_unsigned());
  EXPECT_EQ(spec::toml_date_time_text((*kept)["at"]), "1979-05-27T07:32:00Z");
  EXPECT_EQ(spec::toml_date_time_text((*kept)["d"]), "1979-05-27");
  EXPECT_EQ((*kept)["t"], JsonValue::parse(R"({"l": [1, "x"]})"));
  auto texts = read_toml_config(text, TomlDateTimes::as_text);
  ASSERT_TRUE(texts);
  EXPECT_EQ((*texts)["at"], "1979-05-27T07:32:00Z");

  // The root table is the first level.
  EXPECT_TRUE(read_toml_config("a = " + nested(511), TomlDateTimes::keep));
  auto deep = read_toml_config("a = " + nested(512), TomlDateTimes::keep);
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().text(), "nested more than 512 levels deep");
  auto bad = read_toml_config("a = 1\nb = \n", TomlDateTimes::keep);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().text().starts_with("line 2: ")) << bad.error().text();
}

}  // namespace
}  // namespace kl::importer
