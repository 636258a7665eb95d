#include "kl-core/selector.hpp"

#include <gtest/gtest.h>

namespace kl::core {
namespace {

using Op = SelectorOperator;

// Compact JSON of the structured form, the easiest way to compare selectors.
std::string structured(std::string_view text) {
  auto s = parse_short_selector(text);
  if (!s) return "error: " + s.error().text();
  return selector_to_value(*s).dump();
}

TEST(ShortSelector, ParsesKubernetesForms) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", "{}"},
      {"   ", "{}"},
      {"stage in (prod),!decommissioned",
       R"({"matchExpressions":[{"key":"stage","operator":"In","values":["prod"]},{"key":"decommissioned","operator":"DoesNotExist","values":[]}]})"},
      {"a=b", R"({"matchLabels":{"a":"b"}})"},
      {"a==b", R"({"matchLabels":{"a":"b"}})"},
      {" a = b , c == d ", R"({"matchLabels":{"a":"b","c":"d"}})"},
      {"z=1,a=2", R"({"matchLabels":{"a":"2","z":"1"}})"},
      {"a=", R"({"matchLabels":{"a":""}})"},
      {"a!=b", R"({"matchExpressions":[{"key":"a","operator":"NotIn","values":["b"]}]})"},
      {"a", R"({"matchExpressions":[{"key":"a","operator":"Exists","values":[]}]})"},
      {"! a", R"({"matchExpressions":[{"key":"a","operator":"DoesNotExist","values":[]}]})"},
      {"a notin (x, y,x)",
       R"({"matchExpressions":[{"key":"a","operator":"NotIn","values":["x","y","x"]}]})"},
      {"a in(x)", R"({"matchExpressions":[{"key":"a","operator":"In","values":["x"]}]})"},
      {"kelvane.io/zone in (eu-1,eu-2)",
       R"({"matchExpressions":[{"key":"kelvane.io/zone","operator":"In","values":["eu-1","eu-2"]}]})"},
      {"a=1,b", R"({"matchExpressions":[{"key":"b","operator":"Exists","values":[]}],"matchLabels":{"a":"1"}})"},
      {"in", R"({"matchExpressions":[{"key":"in","operator":"Exists","values":[]}]})"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(structured(text), expected) << text;
}

TEST(ShortSelector, RefusesWithOneLineMessages) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"a in ()", R"(in () for key "a" needs at least one value)"},
      {"a notin ( )", R"(notin () for key "a" needs at least one value)"},
      {"a=1,a=2", R"(label key "a" is given twice in selector)"},
      {"a=1,a==1", R"(label key "a" is given twice in selector)"},
      {"A=b", R"(invalid label key "A")"},
      {"a-=b", R"(invalid label key "a-")"},
      {"a,,b", R"(missing label key in selector "a,,b")"},
      {"a,", R"(missing label key in selector "a,")"},
      {",", R"(missing label key in selector ",")"},
      {"!", R"(missing label key in selector "!")"},
      {"a>1", R"(unexpected '>' in selector "a>1")"},
      {"a<1", R"(unexpected '<' in selector "a<1")"},
      {"a in (x", R"x(missing ")" after the values of key "a")x"},
      {"a in x", R"x(expected "(" after in for key "a")x"},
      {"a in (x y)", R"x(unexpected 'y' in selector "a in (x y)")x"},
      {"a b", R"(unexpected 'b' in selector "a b")"},
      {"a=b c", R"(unexpected 'c' in selector "a=b c")"},
      {"a=b=c", R"(unexpected '=' in selector "a=b=c")"},
      {"a!b", R"(unexpected '!' in selector "a!b")"},
      {"(a)", R"x(unexpected '(' in selector "(a)")x"},
      {"a=\x01", R"(invalid label value "\u{1}" for key "a")"},
  };
  for (const auto& [text, message] : cases) {
    auto s = parse_short_selector(text);
    ASSERT_FALSE(s) << text;
    EXPECT_EQ(s.error().text(), message) << text;
  }
}

TEST(SelectorTable, ReadsTheStructuredForm) {
  auto s = read_selector_table(JsonValue::parse(R"({
    "matchLabels": {"stage": "prod"},
    "matchExpressions": [
      {"key": "zone", "operator": "Glob", "values": ["eu-*"]},
      {"key": "gone", "operator": "DoesNotExist"},
      {"key": "cpus", "operator": "Gt", "values": ["4"]}
    ]})"));
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_EQ(s->match_labels.at("stage"), "prod");
  ASSERT_EQ(s->match_expressions.size(), 3u);
  EXPECT_EQ(s->match_expressions[0], (SelectorExpression{"zone", Op::Glob, {"eu-*"}}));
  EXPECT_EQ(s->match_expressions[1], (SelectorExpression{"gone", Op::DoesNotExist, {}}));
  EXPECT_EQ(s->match_expressions[2].op, Op::Gt);
  // Round trip through the structured form.
  EXPECT_EQ(read_selector_table(selector_to_value(*s)).value(), *s);

  auto empty = read_selector_table(JsonValue::object());
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(selector_to_value(*empty), JsonValue::object());
}

TEST(SelectorTable, RefusesWithItsTexts) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"x("stage in (prod)")x", "selector must be a table"},
      {"[]", "selector must be a table"},
      {"null", "selector must be a table"},
      {R"({"matchlabels": {}})", R"(unknown selector field "matchlabels")"},
      {R"({"matchLabels": {"a": 1}})", "matchLabels.a must be a string"},
      {R"({"matchLabels": []})", "matchLabels must be a table"},
      {R"({"matchLabels": {"A": "x"}})", R"(invalid label key "A")"},
      {R"({"matchExpressions": {}})", "matchExpressions must be an array"},
      {R"({"matchExpressions": [1]})", "matchExpressions items must be tables"},
      {R"({"matchExpressions": [{"key": "a", "operator": "Foo"}]})", R"(unknown operator "Foo")"},
      {R"({"matchExpressions": [{"key": "a", "operator": "in"}]})", R"(unknown operator "in")"},
      {R"({"matchExpressions": [{"key": "a", "operator": "In", "values": "x"}]})",
       "values must be an array"},
      {R"({"matchExpressions": [{"key": "a", "operator": "In", "values": [1]}]})",
       "values must be strings"},
      {R"({"matchExpressions": [{"key": "a", "operator": "In", "hint": 1}]})",
       R"(unknown expression field "hint")"},
      {R"({"matchExpressions": [{"key": "Bad", "operator": "Exists"}]})",
       R"(invalid label key "Bad")"},
      {R"({"matchExpressions": [{"operator": "Exists"}]})", "expression is missing key"},
      {R"({"matchExpressions": [{"key": "a"}]})", "expression is missing operator"},
      {R"({"matchExpressions": [{"key": 1, "operator": "Exists"}]})", "key must be a string"},
  };
  for (const auto& [json, message] : cases) {
    auto s = read_selector_table(JsonValue::parse(json));
    ASSERT_FALSE(s) << json;
    EXPECT_EQ(s.error().text(), message) << json;
  }
}

}  // namespace
}  // namespace kl::core
