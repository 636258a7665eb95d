// The journey script checker: a compile in QuickJS-ng, then the lint.
#include <array>
#include <charconv>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "kl-journey/checker.hpp"

namespace kl::journey {
namespace {

constexpr std::string_view kFileName = "journey.js";

// A value taken from the context, freed when it goes out of scope.
class OwnedValue {
 public:
  OwnedValue(ScriptContext& context, ScriptValue value) : context_(context), value_(value) {}
  ~OwnedValue() { (void)context_.free_value(value_); }
  OwnedValue(const OwnedValue&) = delete;
  OwnedValue& operator=(const OwnedValue&) = delete;
  ScriptValue get() const { return value_; }

 private:
  ScriptContext& context_;
  ScriptValue value_;
};

// Fails when `value` is the exception marker (dropping the exception).
kl::core::Result<void> expect_value(ScriptContext& context, ScriptValue value) {
  auto thrown = context.take_exception(value);
  if (!thrown) return std::unexpected(thrown.error());
  if (*thrown) {
    (void)context.free_value(**thrown);
    return kl::core::fail("cannot examine the exception");
  }
  return {};
}

// No JS_IsError among the module's exports: a function evaluated in the
// context tells whether a value is an Error object.
kl::core::Result<bool> is_error_object(ScriptContext& context, ScriptValue value) {
  auto test = context.eval("(function (e) { return e instanceof Error; })", "<checker>", false);
  if (!test) return std::unexpected(test.error());
  OwnedValue test_value(context, *test);
  if (auto ok = expect_value(context, *test); !ok) return std::unexpected(ok.error());
  auto answer = context.call(*test, std::span<const ScriptValue>(&value, 1));
  if (!answer) return std::unexpected(answer.error());
  OwnedValue answer_value(context, *answer);
  if (auto ok = expect_value(context, *answer); !ok) return std::unexpected(ok.error());
  auto text = context.to_string(*answer);
  if (!text) return std::unexpected(text.error());
  return *text == "true";
}

// A property of an object: the name of its type and, unless it is
// undefined, its string form (nothing when the conversion throws). A
// property whose getter throws reads as undefined.
struct Property {
  std::string type;
  std::optional<std::string> text;
};

kl::core::Result<Property> read_property(ScriptContext& context, ScriptValue object, std::string_view name) {
  auto value = context.get_property(object, name);
  if (!value) return std::unexpected(value.error());
  OwnedValue owned(context, *value);
  auto thrown = context.take_exception(*value);
  if (!thrown) return std::unexpected(thrown.error());
  if (*thrown) {
    (void)context.free_value(**thrown);
    return Property{"undefined", std::nullopt};
  }
  auto type = context.type_of(*value);
  if (!type) return std::unexpected(type.error());
  Property property{*type, std::nullopt};
  if (property.type != "undefined") {
    auto text = context.to_string(*value);
    if (!text) return std::unexpected(text.error());
    property.text = std::move(*text);
  }
  return property;
}

// The ASCII digits at the start of `text` as an unsigned 32-bit number.
std::optional<std::uint32_t> leading_number(std::string_view text) {
  std::uint32_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end == text.data()) return std::nullopt;
  return n;
}

kl::core::Result<ScriptFailure> read_exception(ScriptContext& context, ScriptValue exception) {
  auto is_error = is_error_object(context, exception);
  if (!is_error) return std::unexpected(is_error.error());
  if (!*is_error) {
    auto type = context.type_of(exception);
    if (!type) return std::unexpected(type.error());
    if (*type == "string") {
      auto text = context.to_string(exception);
      if (!text) return std::unexpected(text.error());
      return ScriptFailure{std::nullopt, text->value_or("")};
    }
    return ScriptFailure{std::nullopt, "uncaught " + *type};
  }
  auto message = read_property(context, exception, "message");
  if (!message) return std::unexpected(message.error());
  auto name = read_property(context, exception, "name");
  if (!name) return std::unexpected(name.error());
  auto stack = read_property(context, exception, "stack");
  if (!stack) return std::unexpected(stack.error());

  ScriptFailure failure;
  if (stack->type == "string" && stack->text) {
    const std::string marker = fmt::format("{}:", kFileName);
    if (const auto at = stack->text->find(marker); at != std::string::npos)
      failure.line = leading_number(std::string_view(*stack->text).substr(at + marker.size()));
  }
  if (!failure.line) {
    auto line_number = read_property(context, exception, "lineNumber");
    if (!line_number) return std::unexpected(line_number.error());
    if (line_number->type == "number" && line_number->text) {
      const std::string& digits = *line_number->text;
      const auto n = leading_number(digits);
      if (n && digits.find_first_not_of("0123456789") == std::string::npos) failure.line = n;
    }
  }
  failure.message = message->text.value_or("");
  if (name->type == "string" && name->text && !name->text->empty() && *name->text != "Error")
    failure.message = fmt::format("{}: {}", *name->text, failure.message);
  return failure;
}

// ---------------------------------------------------------------------------
// The lint

constexpr std::array<std::string_view, 17> kJourneyMethods = {
    "step",    "find",     "fill",     "drag",     "wait",     "click",    "clear",    "press",     "assert",
    "secret",  "waitFor",  "clickAt",  "typeText", "snapshot", "readText", "navigate", "screenshot"};

constexpr std::array<std::string_view, 23> kUnavailableNames = {
    "fetch",        "Worker",        "WebSocket",      "EventSource",    "XMLHttpRequest", "setTimeout",
    "setInterval",  "setImmediate",  "clearTimeout",   "clearInterval",  "queueMicrotask", "require",
    "process",      "eval",          "Function",       "globalThis",     "os",             "std",
    "Deno",         "Bun",           "WebAssembly",    "SharedArrayBuffer", "Atomics"};

constexpr std::array<std::string_view, 6> kAutomationNames = {"cy",      "page",      "driver",
                                                              "browser", "puppeteer", "playwright"};

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& names, std::string_view text) {
  for (std::string_view name : names)
    if (name == text) return true;
  return false;
}

class Lint {
 public:
  explicit Lint(const std::vector<ScriptToken>& tokens) : tokens_(tokens) {
    // Where each automation tool's name is first declared with const, let or var.
    for (std::size_t i = 0; i + 1 < tokens_.size(); ++i) {
      const ScriptToken& t = tokens_[i];
      const ScriptToken& declared = tokens_[i + 1];
      if (t.kind == ScriptTokenKind::Identifier && (t.text == "const" || t.text == "let" || t.text == "var") &&
          declared.kind == ScriptTokenKind::Identifier && one_of(kAutomationNames, declared.text))
        first_declaration_.try_emplace(declared.text, i);
    }
  }

  std::vector<std::string> run() const {
    std::vector<std::string> lines;
    for (std::size_t k = 0; k < tokens_.size(); ++k) {
      if (tokens_[k].kind != ScriptTokenKind::Identifier) continue;
      if (auto finding = check(k); finding && (lines.empty() || lines.back() != *finding))
        lines.push_back(std::move(*finding));
    }
    return lines;
  }

 private:
  const ScriptToken* at(std::size_t i) const { return i < tokens_.size() ? &tokens_[i] : nullptr; }
  bool is_punctuation(std::size_t i, std::string_view text) const {
    const ScriptToken* t = at(i);
    return t && t->kind == ScriptTokenKind::Punctuation && t->text == text;
  }

  std::optional<std::string> check(std::size_t k) const {
    const ScriptToken& token = tokens_[k];
    const std::string& name = token.text;
    const std::uint32_t line = token.line;
    // A member name, not a global.
    if (k >= 1 && (is_punctuation(k - 1, ".") || is_punctuation(k - 1, "?."))) return std::nullopt;
    const bool is_key = k >= 1 && is_punctuation(k + 1, ":") && (is_punctuation(k - 1, "{") || is_punctuation(k - 1, ","));

    if (one_of(kAutomationNames, name)) {
      if (!is_punctuation(k + 1, ".") && !is_punctuation(k + 1, "(")) return std::nullopt;
      if (const auto d = first_declaration_.find(name); d != first_declaration_.end() && d->second < k)
        return std::nullopt;
      return fmt::format(
          "line {}: {} is not defined: journey scripts use the journey API, app.* "
          "(app.click({{ role: \"button\", name: \"\u2026\" }}); see /catalog/journey/api.d.ts)",
          line, name);
    }
    if (name == "app") return check_app(k);
    if (name == "async" || name == "await")
      return fmt::format("line {}: {} is not supported; the journey API is synchronous", line, name);
    if (name == "import" || name == "export")
      return fmt::format("line {}: modules are not available in journey scripts", line);
    if (name == "console") {
      const ScriptToken* method = at(k + 2);
      if (is_punctuation(k + 1, ".") && method && method->kind == ScriptTokenKind::Identifier && method->text != "log")
        return fmt::format("line {}: console.{} is not available; use console.log or print", line, method->text);
      return std::nullopt;
    }
    if (one_of(kUnavailableNames, name) && !is_key)
      return fmt::format("line {}: {} is not available in journey scripts", line, name);
    return std::nullopt;
  }

  std::optional<std::string> check_app(std::size_t k) const {
    const std::uint32_t line = tokens_[k].line;
    if (is_punctuation(k + 1, ".") || is_punctuation(k + 1, "?.")) {
      const ScriptToken* method = at(k + 2);
      if (!method || method->kind != ScriptTokenKind::Identifier) return std::nullopt;
      if (!one_of(kJourneyMethods, method->text))
        return fmt::format("line {}: app.{} is not part of the journey API", line, method->text);
      if (method->text == "assert" && asserts_literal(k + 3))
        return fmt::format(
            "line {}: app.assert with a literal condition never fails; assert on a value, e.g. "
            "app.assert(app.find({{ text: \"monatlich\" }}), \"price missing\")",
            line);
      return std::nullopt;
    }
    if (is_punctuation(k + 1, "[")) return fmt::format("line {}: dynamic access to app is not allowed", line);
    return std::nullopt;
  }

  // Whether the call whose tokens start at `r` has a literal as its
  // condition: a string, number, regular expression or template alone or
  // before a comma, or an object literal.
  bool asserts_literal(std::size_t r) const {
    if (!is_punctuation(r, "(")) return false;
    const ScriptToken* condition = at(r + 1);
    if (!condition) return false;
    if (condition->kind == ScriptTokenKind::StringLiteral || condition->kind == ScriptTokenKind::OtherLiteral)
      return is_punctuation(r + 2, ",") || is_punctuation(r + 2, ")");
    return is_punctuation(r + 1, "{");
  }

  const std::vector<ScriptToken>& tokens_;
  std::map<std::string, std::size_t, std::less<>> first_declaration_;
};

std::string with_line(const std::optional<std::uint32_t>& line, std::string_view text) {
  return line ? fmt::format("line {}: {}", *line, text) : std::string(text);
}

}  // namespace

ScriptFailure read_script_exception(ScriptContext& context, ScriptValue exception) {
  auto failure = read_exception(context, exception);
  if (!failure) return ScriptFailure{std::nullopt, failure.error().text()};
  return *failure;
}

std::expected<void, ScriptFailure> compile_journey_script(ScriptContext& context, std::string_view script) {
  auto compiled = context.eval(script, kFileName, true);
  if (!compiled) return std::unexpected(ScriptFailure{std::nullopt, compiled.error().text()});
  OwnedValue compiled_value(context, *compiled);
  auto exception = context.take_exception(*compiled);
  if (!exception) return std::unexpected(ScriptFailure{std::nullopt, exception.error().text()});
  if (!*exception) return {};
  OwnedValue exception_value(context, **exception);
  return std::unexpected(read_script_exception(context, **exception));
}

std::vector<std::string> check_journey_script(std::string_view script) {
  std::expected<void, ScriptFailure> outcome;
  {
    auto context = ScriptContext::create();
    if (!context) {
      outcome = std::unexpected(ScriptFailure{std::nullopt, context.error().text()});
    } else if (script.find('\0') != std::string_view::npos) {
      outcome = std::unexpected(ScriptFailure{std::nullopt, "script contains a NUL byte"});
    } else {
      outcome = compile_journey_script(*context, script);
    }
  }  // the context and the runtime are released here

  const auto tokens = tokenize_journey_script(script);
  if (!outcome) {
    std::vector<std::string> lines{
        with_line(outcome.error().line, fmt::format("syntax error: {}", outcome.error().message))};
    if (tokens) {
      for (const ScriptToken& t : *tokens) {
        if (t.kind == ScriptTokenKind::Identifier && (t.text == "async" || t.text == "await")) {
          lines.push_back(fmt::format(
              "line {}: the journey API is synchronous: no async or await (app.click(sel), not await "
              "page.click(sel); see /catalog/journey/api.d.ts)",
              t.line));
          break;
        }
      }
    }
    return lines;
  }
  if (!tokens) return {fmt::format("line {}: {}", tokens.error().line, tokens.error().message)};
  return Lint(*tokens).run();
}

}  // namespace kl::journey
