#pragma once
// The journey script checker: a journey script is compiled in QuickJS-ng
// (never run) to find syntax errors, then linted over a small tokenizer of
// its own for what journey scripts cannot use (asynchrony, modules, timers,
// network and runtime globals, other automation tools' globals, console
// methods other than log, app methods outside the journey API, dynamic
// access to app, assertions on literals).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kl-journey/script_engine.hpp"

namespace kl::journey {

enum class ScriptTokenKind : std::uint8_t {
  Identifier,     // a name, keywords included
  Punctuation,    // one character, or "?."
  StringLiteral,  // a quoted string
  OtherLiteral,   // a number, a regular expression, or one piece of a template literal
};

struct ScriptToken {
  ScriptTokenKind kind = ScriptTokenKind::Punctuation;
  // The identifier's name, the punctuation's characters, or the string
  // literal's decoded content (escapes applied, quotes removed); empty for
  // other literals.
  std::string text;
  std::uint32_t line = 1;  // where the token begins, 1-based
  bool operator==(const ScriptToken&) const = default;
};

// Why the script could not be tokenized: "unterminated string",
// "unterminated template literal" or "unterminated regular expression".
struct ScriptTokenError {
  std::uint32_t line = 1;
  std::string message;
  bool operator==(const ScriptTokenError&) const = default;
};

// A failed compile, or the engine's exception read as a line and a text.
struct ScriptFailure {
  std::optional<std::uint32_t> line;
  std::string message;
  bool operator==(const ScriptFailure&) const = default;
};

// The finding lines of `script`, empty for a clean one; no line ends in a
// line feed. Never fails: engine failures, a NUL byte, syntax errors and
// tokenizer errors all become lines. Each call creates its own engine
// runtime and context and releases them before it returns.
std::vector<std::string> check_journey_script(std::string_view script);

// Compiles `script` (without NUL bytes) as the global script "journey.js"
// without running any of it.
std::expected<void, ScriptFailure> compile_journey_script(ScriptContext& context, std::string_view script);

// The line and text of a pending exception taken from the engine.
ScriptFailure read_script_exception(ScriptContext& context, ScriptValue exception);

// The tokens of `script` in source order.
std::expected<std::vector<ScriptToken>, ScriptTokenError> tokenize_journey_script(std::string_view script);

}  // namespace kl::journey
