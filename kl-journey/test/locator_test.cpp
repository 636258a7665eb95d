#include <gtest/gtest.h>

#include "kl-journey/locator.hpp"

namespace kl::journey {
namespace {

using core::JsonValue;

SelectorCandidate convert(std::vector<std::string> chain) { return convert_recorder_selector(chain); }

TEST(Locator, OneChainBecomesOneRankedCandidate) {
  using locator::Css;
  using locator::Pierce;
  using locator::Role;
  const struct {
    std::vector<std::string> chain;
    Locator locator;
    int preference;
    std::string text;
  } cases[] = {
      {{"aria/Sign in[role=\"button\"]"}, Role{"button", "Sign in"}, 0, R"({ role: "button", name: "Sign in" })"},
      {{"aria/[role=\"heading\"]"}, Role{"heading", std::nullopt}, 0, R"({ role: "heading" })"},
      {{"aria/Sign in"}, Role{std::nullopt, "Sign in"}, 0, R"({ name: "Sign in" })"},
      {{"aria/Menu[role=\"menuitem\""}, Role{std::nullopt, "Menu[role=\"menuitem\""}, 0,
       R"({ name: "Menu[role=\"menuitem\"" })"},
      {{"aria/[role=\"\"]"}, Role{"", std::nullopt}, 0, R"({ role: "" })"},
      {{"aria/a[role=\"x\"][role=\"y\"]"}, Role{"y", "a[role=\"x\"]"}, 0, R"({ role: "y", name: "a[role=\"x\"]" })"},
      // The final `"]` overlaps the marker: no role text, so all of it is the name.
      {{"aria/Save[role=\"]"}, Role{std::nullopt, "Save[role=\"]"}, 0, R"({ name: "Save[role=\"]" })"},
      {{"aria/"}, Css{"aria/"}, 5, R"({ css: "aria/" })"},
      {{"text/Add to cart"}, locator::Text{"Add to cart"}, 1, R"({ text: "Add to cart" })"},
      {{"text/"}, locator::Text{""}, 1, R"({ text: "" })"},
      {{"#login"}, Css{"#login"}, 2, R"({ css: "#login" })"},
      {{""}, Css{""}, 2, R"({ css: "" })"},
      {{"xpath"}, Css{"xpath"}, 2, R"({ css: "xpath" })"},
      {{"aria"}, Css{"aria"}, 2, R"({ css: "aria" })"},
      {{"ARIA/x"}, Css{"ARIA/x"}, 2, R"({ css: "ARIA/x" })"},
      {{"xpath///button"}, locator::XPath{"//button"}, 3, R"({ xpath: "//button" })"},
      {{"xpath/"}, locator::XPath{""}, 3, R"({ xpath: "" })"},
      {{"pierce/#x"}, Pierce{"#x"}, 3, R"({ pierce: "#x" })"},
      {{"pierce/"}, Pierce{""}, 3, R"({ pierce: "" })"},
      {{"#host", "pierce/#inner"}, Pierce{"#inner"}, 4, R"({ pierce: "#inner" })"},
      {{"#host", "aria/Go"}, Pierce{"aria/Go"}, 4, R"({ pierce: "aria/Go" })"},
      {{"aria/say \"hi\"\\\n"}, Role{std::nullopt, "say \"hi\"\\\n"}, 0, R"({ name: "say \"hi\"\\\n" })"},
  };
  for (const auto& c : cases) {
    const SelectorCandidate got = convert(c.chain);
    EXPECT_EQ(got.locator, c.locator) << c.chain.front();
    EXPECT_EQ(got.preference, c.preference) << c.chain.front();
    EXPECT_EQ(format_locator(got.locator), c.text) << c.chain.front();
  }
  EXPECT_EQ(convert({"#host", "#mid", "pierce/#inner"}).chain, "#host >> #mid >> pierce/#inner");
  EXPECT_EQ(convert({"aria/x"}).chain, "aria/x");
}

TEST(Locator, FieldsAndEmptyLocatorsFormat) {
  locator::Fields fields;
  fields.automation_id = "OkButton";
  fields.window = "Settings";
  EXPECT_EQ(format_locator(fields), R"({ automationId: "OkButton", window: "Settings" })");
  EXPECT_EQ(format_locator(locator::Fields{"r", "n", "t", "a", "c", "o", "w"}),
            R"({ role: "r", name: "n", text: "t", automationId: "a", className: "c", ocr: "o", window: "w" })");
  EXPECT_EQ(format_locator(locator::Fields{}), "{  }");
  EXPECT_EQ(format_locator(locator::Role{}), "{  }");
}

TEST(Locator, JsonQuoteEscapesOnlyWhatJsonNeeds) {
  EXPECT_EQ(json_quote(""), R"("")");
  EXPECT_EQ(json_quote("a\"b\\c/d"), R"("a\"b\\c/d")");
  EXPECT_EQ(json_quote("\b\t\n\f\r\x1b\x01\x7f"), "\"\\b\\t\\n\\f\\r\\u001b\\u0001\x7f\"");
  EXPECT_EQ(json_quote(std::string("\0", 1)), R"("\u0000")");
  EXPECT_EQ(json_quote("\xc3\xa9\xe2\x80\xa8"), "\"\xc3\xa9\xe2\x80\xa8\"");
}

TEST(Locator, CommentSafeTextCannotEndALineComment) {
  EXPECT_EQ(comment_safe("a\rb\nc\xe2\x80\xa8" "d\xe2\x80\xa9" "e"), R"(a\rb\nc\u2028d\u2029e)");
  EXPECT_EQ(comment_safe("\xe2\x80\xa7 \xe2\x80"), "\xe2\x80\xa7 \xe2\x80");
}

TEST(Locator, ChainsComeFromStringsAndStringArraysOnly) {
  const auto chains = collect_selector_chains(JsonValue::parse(R"([[], [1, 2], 3, null, {}, true, [5, "#a"], "#b",
                                                                   ["#c", "pierce/#d"], ""])"));
  EXPECT_EQ(chains, (std::vector<SelectorChain>{{"#a"}, {"#b"}, {"#c", "pierce/#d"}, {""}}));
  EXPECT_TRUE(collect_selector_chains(JsonValue::parse(R"("#a")")).empty());
}

TEST(Locator, StepChoosesTheBestAndListsTheRest) {
  const struct {
    std::string selectors;
    std::optional<std::string> locator;
    std::optional<std::string> comment;
    std::optional<std::string> warning;
  } cases[] = {
      {R"([["aria/Sign in[role=\"button\"]"], ["#login"], ["xpath///button"], ["text/Sign in"]])",
       R"({ role: "button", name: "Sign in" })", "// alternatives: text/Sign in | #login | xpath///button",
       std::nullopt},
      {R"([["#a"], ["#b"]])", R"({ css: "#a" })", "// alternatives: #b", std::nullopt},
      {R"([["xpath///button[1]"], ["#app", "pierce/#login"], ["aria/"]])", R"({ xpath: "//button[1]" })",
       "// alternatives: #app >> pierce/#login | aria/",
       R"(step 7: only an XPath or pierce selector ({ xpath: "//button[1]" }); prefer a role and name)"},
      {R"([["pierce/#x"]])", R"({ pierce: "#x" })", std::nullopt,
       R"(step 7: only an XPath or pierce selector ({ pierce: "#x" }); prefer a role and name)"},
      {R"([["#h", "#x"]])", R"({ pierce: "#x" })", std::nullopt,
       R"(step 7: only an XPath or pierce selector ({ pierce: "#x" }); prefer a role and name)"},
      {R"([["aria/"]])", R"({ css: "aria/" })", std::nullopt,
       R"(step 7: only an XPath or pierce selector ({ css: "aria/" }); prefer a role and name)"},
      {R"([["aria/"], ["#z"]])", R"({ css: "#z" })", "// alternatives: aria/", std::nullopt},
      // A recorded line break cannot end the comment.
      {R"j([["#a"], ["#b\n\u2028app.click()"]])j", R"({ css: "#a" })", R"j(// alternatives: #b\n\u2028app.click())j",
       std::nullopt},
      {R"([[], [1]])", std::nullopt, std::nullopt, std::nullopt},
      {R"("#a")", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto chosen = choose_step_locator(JsonValue{{"selectors", JsonValue::parse(c.selectors)}}, 7);
    ASSERT_EQ(chosen.has_value(), c.locator.has_value()) << c.selectors;
    if (!chosen) continue;
    EXPECT_EQ(format_locator(chosen->locator), *c.locator) << c.selectors;
    EXPECT_EQ(chosen->comment, c.comment) << c.selectors;
    EXPECT_EQ(chosen->warning, c.warning) << c.selectors;
  }
  EXPECT_FALSE(choose_step_locator(JsonValue{{"type", "click"}}, 1));
  EXPECT_FALSE(choose_step_locator(JsonValue::array(), 1));
}

}  // namespace
}  // namespace kl::journey
