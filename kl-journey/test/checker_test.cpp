#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "kl-journey/checker.hpp"

namespace kl::journey {
namespace {

using Lines = std::vector<std::string>;
using namespace std::string_literals;

const std::string kAsyncHint =
    "the journey API is synchronous: no async or await (app.click(sel), not await page.click(sel); see "
    "/catalog/journey/api.d.ts)";

std::string not_defined(int line, std::string_view name) {
  return fmt::format(
      "line {}: {} is not defined: journey scripts use the journey API, app.* (app.click({{ role: \"button\", name: "
      "\"\u2026\" }}); see /catalog/journey/api.d.ts)",
      line, name);
}

const std::string kLiteralAssert =
    "app.assert with a literal condition never fails; assert on a value, e.g. app.assert(app.find({ text: "
    "\"monatlich\" }), \"price missing\")";

struct Case {
  std::string name;
  std::string script;
  Lines lines;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Scripts that do not compile: QuickJS-ng's own messages, the NUL byte, the
// hint for async and await, and the engine's limits.
class CompileFailure : public testing::TestWithParam<Case> {};

TEST_P(CompileFailure, GivesTheSyntaxErrorLine) {
  EXPECT_EQ(check_journey_script(GetParam().script), GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(
    Checker, CompileFailure,
    testing::Values(
        Case{"error_on_line_3", "a\nb\nfoo(;", {"line 3: syntax error: SyntaxError: unexpected token in expression: ';'"}},
        Case{"unexpected_end_of_string", "x = 'abc\n", {"line 1: syntax error: SyntaxError: unexpected end of string"}},
        Case{"return_outside_a_function", "app.click(1);\nreturn 1;",
             {"line 2: syntax error: SyntaxError: return not in a function"}},
        Case{"invalid_utf8", "let x = '\xff';", {"line 1: syntax error: SyntaxError: invalid UTF-8 sequence"}},
        // The hint names the first async or await token, wherever it stands.
        Case{"top_level_await",
             "app.click(1);\nawait app.click(2);\nawait x;",
             {"line 2: syntax error: SyntaxError: expecting ';'", "line 2: " + kAsyncHint}},
        Case{"await_before_the_error",
             "x.await = 1;\nasync function f() {}\nfoo(;",
             {"line 3: syntax error: SyntaxError: unexpected token in expression: ';'", "line 1: " + kAsyncHint}},
        // A script the tokenizer cannot read gets no hint.
        Case{"tokenizer_error_hides_the_hint",
             "await x;\n'abc\n",
             {"line 1: syntax error: SyntaxError: expecting ';'"}},
        Case{"nul_byte", "app.click(1);\0app.click(2);"s, {"syntax error: script contains a NUL byte"}},
        Case{"nul_byte_with_await", "\nawait app.click(1);\0"s,
             {"syntax error: script contains a NUL byte", "line 2: " + kAsyncHint}},
        // Deep nesting ends in QuickJS-ng's own stack check, not in the
        // WebAssembly engine's call limit.
        Case{"deep_parentheses", std::string(100000, '(') + "1" + std::string(100000, ')'),
             {"syntax error: RangeError: Maximum call stack size exceeded"}},
        Case{"deep_arrays", std::string(100000, '['), {"syntax error: RangeError: Maximum call stack size exceeded"}},
        Case{"deep_blocks", std::string(100000, '{'), {"syntax error: RangeError: Maximum call stack size exceeded"}}),
    [](const auto& info) { return info.param.name; });

// Scripts that compile: the lint's findings.
class Lint : public testing::TestWithParam<Case> {};

TEST_P(Lint, GivesTheFindings) { EXPECT_EQ(check_journey_script(GetParam().script), GetParam().lines); }

INSTANTIATE_TEST_SUITE_P(
    Checker, Lint,
    testing::Values(
        Case{"empty", "", {}},
        Case{"clean", "app.step('Log in', () => {\n  app.click({ role: 'button', name: 'Log in' });\n});\n", {}},
        Case{"async_and_await",
             "async function f() { await app.click(1); }",
             {"line 1: async is not supported; the journey API is synchronous",
              "line 1: await is not supported; the journey API is synchronous"}},
        Case{"async_as_key", "x = { async: 1 };", {"line 1: async is not supported; the journey API is synchronous"}},
        Case{"import_as_key", "x = { import: 1 };", {"line 1: modules are not available in journey scripts"}},
        Case{"import_call", "\nimport('x');", {"line 2: modules are not available in journey scripts"}},
        Case{"unavailable_call", "setTimeout(f, 10);", {"line 1: setTimeout is not available in journey scripts"}},
        Case{"unavailable_as_member", "x.setTimeout(f); x?.fetch(u);", {}},
        Case{"unavailable_as_key", "x = { a: 1, setTimeout: 2, fetch: 3 };", {}},
        Case{"unavailable_value", "x = globalThis;\ny = { a: eval };",
             {"line 1: globalThis is not available in journey scripts", "line 2: eval is not available in journey scripts"}},
        Case{"automation_call", "page.goto('https://example.com');", {not_defined(1, "page")}},
        Case{"automation_called", "\ncy('x');", {not_defined(2, "cy")}},
        Case{"automation_declared", "const page = app;\npage.click(1);", {}},
        Case{"automation_declared_by_var", "var driver = app; driver.click(1); let cy = 1; cy.x();", {}},
        Case{"automation_declared_later", "page.goto(1);\nlet page = 1;", {not_defined(1, "page")}},
        Case{"automation_parameter", "function f(page) { page.click(1); }", {not_defined(1, "page")}},
        Case{"automation_destructured", "const { page } = x; page.click(1);", {not_defined(1, "page")}},
        Case{"automation_after_spread", "f(...page);", {}},
        Case{"automation_optional", "page?.goto(1);", {}},
        Case{"automation_not_called", "x = page; browser = 1;", {}},
        Case{"app_unknown_method", "app.clickk(1);", {"line 1: app.clickk is not part of the journey API"}},
        Case{"app_unknown_optional", "app?.clickk(1);", {"line 1: app.clickk is not part of the journey API"}},
        Case{"app_known_optional", "app?.wait(1);", {}},
        Case{"app_method_on_later_line", "\napp\n  .\n  clickk(1);", {"line 2: app.clickk is not part of the journey API"}},
        Case{"app_dynamic", "app['click'](1);", {"line 1: dynamic access to app is not allowed"}},
        Case{"app_alone", "const a = app; f(app);", {}},
        Case{"every_method",
             "app.step; app.find; app.fill; app.drag; app.wait; app.click; app.clear; app.press; app.assert;"
             "app.secret; app.waitFor; app.clickAt; app.typeText; app.snapshot; app.readText; app.navigate;"
             "app.screenshot;",
             {}},
        Case{"console_log", "console.log('x');", {}},
        Case{"console_error", "console.error('x');", {"line 1: console.error is not available; use console.log or print"}},
        Case{"console_optional", "console?.error('x');", {}},
        Case{"duplicates_on_one_line", "setTimeout(f); setTimeout(g);\nsetTimeout(h);",
             {"line 1: setTimeout is not available in journey scripts",
              "line 2: setTimeout is not available in journey scripts"}},
        Case{"duplicates_apart", "setTimeout(f); fetch(u); setTimeout(g);",
             {"line 1: setTimeout is not available in journey scripts", "line 1: fetch is not available in journey scripts",
              "line 1: setTimeout is not available in journey scripts"}},
        // The tokenizer reads the slash after x++ as a regular expression.
        Case{"increment_then_division", "setTimeout(f);\nlet x = 1; x++ / 2;\n", {"line 2: unterminated regular expression"}},
        Case{"comments_and_strings_hide_names", "// fetch(u)\n/* setTimeout(f)\n */ x = 'fetch(u)' + \"eval\";", {}},
        Case{"lines_after_comments_and_literals",
             "/*\n\n*/ x = 'a\\\nb' + `c\nd`;\nfetch(u);",
             {"line 6: fetch is not available in journey scripts"}},
        Case{"template_substitution", "x = `a${fetch(u)}b`;", {"line 1: fetch is not available in journey scripts"}}),
    [](const auto& info) { return info.param.name; });

// The assertion rule, on the condition of app.assert.
class Assertion : public testing::TestWithParam<std::pair<std::string, bool>> {};

TEST_P(Assertion, FlagsLiteralConditions) {
  const auto& [call, flagged] = GetParam();
  EXPECT_EQ(check_journey_script(call), flagged ? Lines{"line 1: " + kLiteralAssert} : Lines{}) << call;
}

INSTANTIATE_TEST_SUITE_P(Checker, Assertion,
                         testing::Values(std::pair{"app.assert('ok');"s, true}, std::pair{"app.assert(1);"s, true},
                                         std::pair{"app.assert(\"x\", 'message');"s, true},
                                         std::pair{"app.assert(1.5, 'message');"s, true},
                                         std::pair{"app.assert(`text`);"s, true},
                                         std::pair{"app.assert(/re/);"s, true},
                                         std::pair{"app.assert({ a: 1 }, 'message');"s, true},
                                         std::pair{"app?.assert('ok');"s, true},
                                         std::pair{"app.assert(true);"s, false},
                                         std::pair{"app.assert(null, 'message');"s, false},
                                         std::pair{"app.assert(found);"s, false},
                                         std::pair{"app.assert(-1);"s, false},
                                         std::pair{"app.assert([1]);"s, false},
                                         std::pair{"app.assert(1 + x);"s, false},
                                         std::pair{"app.assert('a' === x);"s, false},
                                         std::pair{"app.assert();"s, false},
                                         std::pair{"app.assert;"s, false}));

// The exception reader on values thrown by running code in a context.
struct Thrown {
  std::string code;
  ScriptFailure failure;
};

class ReadException : public testing::TestWithParam<Thrown> {};

TEST_P(ReadException, GivesLineAndText) {
  auto context = ScriptContext::create();
  ASSERT_TRUE(context) << context.error().text();
  auto value = context->eval(GetParam().code, "journey.js", false);
  ASSERT_TRUE(value) << value.error().text();
  auto exception = context->take_exception(*value);
  ASSERT_TRUE(exception && *exception) << GetParam().code;
  EXPECT_EQ(read_script_exception(*context, **exception), GetParam().failure) << GetParam().code;
  ASSERT_TRUE(context->free_value(**exception));
  ASSERT_TRUE(context->free_value(*value));
}

INSTANTIATE_TEST_SUITE_P(
    Checker, ReadException,
    testing::Values(Thrown{"throw 'boom'", {std::nullopt, "boom"}},
                    Thrown{"throw 42", {std::nullopt, "uncaught number"}},
                    Thrown{"throw {}", {std::nullopt, "uncaught object"}},
                    Thrown{"throw undefined", {std::nullopt, "uncaught undefined"}},
                    Thrown{"throw Symbol('x')", {std::nullopt, "uncaught symbol"}},
                    Thrown{"\n\nthrow new TypeError('bad')", {3, "TypeError: bad"}},
                    Thrown{"throw new Error('plain')", {1, "plain"}},
                    Thrown{"const e = new Error('m'); e.name = ''; throw e;", {1, "m"}},
                    Thrown{"const e = new Error('m'); e.name = 5; throw e;", {1, "m"}},
                    Thrown{"throw new RangeError()", {1, "RangeError: "}},
                    Thrown{"const e = new Error('m'); e.stack = 'at journey.js:12:3'; throw e;", {12, "m"}},
                    Thrown{"const e = new Error('m'); e.stack = 'x'; e.lineNumber = 7; throw e;", {7, "m"}},
                    Thrown{"const e = new Error('m'); e.stack = 'x'; e.lineNumber = 7.5; throw e;", {std::nullopt, "m"}},
                    Thrown{"function f() { f(); }\nf();", {1, "RangeError: Maximum call stack size exceeded"}}));

// QuickJS-ng cannot count what it allocates in this build; the store's cap
// on the linear memory is what ends a compile that needs too much.
TEST(Checker, RefusedMemoryEndsInOutOfMemory) {
  auto context = ScriptContext::create(ScriptLimits{.memory_limit = 0});
  ASSERT_TRUE(context) << context.error().text();
  EXPECT_EQ(compile_journey_script(*context, "x = '" + std::string(4 << 20, 'a') + "';"),
            std::unexpected(ScriptFailure{std::nullopt, "InternalError: out of memory"}));
  // The context stays usable.
  EXPECT_EQ(compile_journey_script(*context, "app.click(1);"), (std::expected<void, ScriptFailure>{}));
}

TEST(Checker, MemoryIsCappedAt64MiBBeyondTheStart) {
  EXPECT_EQ(check_journey_script("x = '" + std::string(24 << 20, 'a') + "';"),
            Lines{"syntax error: InternalError: out of memory"});
}

// Without QuickJS-ng's own stack check the WebAssembly engine's call limit
// ends the compile; its text is the failure, without line.
TEST(Checker, EngineFailureHasNoLine) {
  auto context = ScriptContext::create(ScriptLimits{.max_stack_size = 0});
  ASSERT_TRUE(context) << context.error().text();
  EXPECT_EQ(compile_journey_script(*context, std::string(100000, '(')),
            std::unexpected(ScriptFailure{std::nullopt, "call stack exhausted"}));
  // Nothing runs in the broken instance again.
  EXPECT_EQ(compile_journey_script(*context, "1"),
            std::unexpected(ScriptFailure{std::nullopt, "call stack exhausted"}));
}

// The compiled module is shared; every check has its own store and context.
TEST(Checker, ChecksRunSideBySide) {
  const Lines expected{"line 3: syntax error: SyntaxError: unexpected token in expression: ';'"};
  std::vector<Lines> results(4);
  std::vector<std::thread> threads;
  for (auto& result : results) threads.emplace_back([&result] { result = check_journey_script("a\nb\nfoo(;"); });
  for (auto& t : threads) t.join();
  for (const auto& result : results) EXPECT_EQ(result, expected);
}

}  // namespace
}  // namespace kl::journey
