#pragma once
// QuickJS-ng, built to WebAssembly with Emscripten, run inside the project's
// own WebAssembly engine. The module is built into the program; it is
// compiled once per process, and every ScriptContext instantiates it into a
// store of its own with a QuickJS-ng runtime and context, released with it.
//
// The module reaches the host through its Emscripten imports only; the host
// gives it no files, no environment and no module loader, and no host
// function can be called from script code.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kl-core/error.hpp"

namespace kl::journey {

// A QuickJS-ng value: the address of a JSValue that the engine allocated in
// its memory. Each value taken from a context is released with free_value.
struct ScriptValue {
  std::uint32_t address = 0;
};

struct ScriptLimits {
  // QuickJS-ng's own allocation limit. The same amount bounds how far the
  // linear memory may grow beyond its initial 16 MiB: QuickJS-ng's count of
  // what it allocated hardly grows in this build (its allocator cannot tell
  // the size of a block), so the store's cap is what holds.
  std::uint64_t memory_limit = std::uint64_t{64} << 20;
  // QuickJS-ng's stack limit. It stops deep recursion of the parser with
  // its own RangeError well before the WebAssembly engine's call limit.
  std::uint32_t max_stack_size = 64u << 10;
};

class ScriptContext {
 public:
  // A new store, instance, runtime and context. A failure's text is the
  // engine's (for example the compile error of the built-in module).
  static kl::core::Result<ScriptContext> create(const ScriptLimits& limits = {});

  // Releases the context and the runtime, then the store.
  ~ScriptContext();
  ScriptContext(ScriptContext&&) noexcept;
  ScriptContext& operator=(ScriptContext&&) noexcept;

  // Evaluates `code` as a global script named `file_name`; with
  // `compile_only` it is parsed and compiled and the compiled function is the
  // value. The value may be QuickJS-ng's exception marker (take_exception).
  kl::core::Result<ScriptValue> eval(std::string_view code, std::string_view file_name, bool compile_only);
  // When `value` is the exception marker: the pending exception, taken out
  // of the context; otherwise nothing.
  kl::core::Result<std::optional<ScriptValue>> take_exception(ScriptValue value);
  kl::core::Result<ScriptValue> get_property(ScriptValue object, std::string_view name);
  // The value converted to a string, as UTF-8 (lone surrogates replaced);
  // nothing when the conversion throws.
  kl::core::Result<std::optional<std::string>> to_string(ScriptValue value);
  // The name of the value's type ("object", "string", …).
  kl::core::Result<std::string> type_of(ScriptValue value);
  // Calls `function` with `this` undefined.
  kl::core::Result<ScriptValue> call(ScriptValue function, std::span<const ScriptValue> args);
  kl::core::Result<void> free_value(ScriptValue value);

  struct State;

 private:
  explicit ScriptContext(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace kl::journey
