#pragma once
// The error of the plug-in host: every failed set-up or run is one PluginError.
// Its display text is what the plug-in commands print.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

#include "kl-core/duration.hpp"
#include "kl-core/error.hpp"
#include "kl-wasm/module_key.hpp"

namespace kl::wasm {

using core::Duration;

// The compact form of a duration: "5s", "1.5s", "250ms", "1.5µs", "10ns";
// the fraction has no trailing zeros.
std::string format_duration(Duration d);

struct PluginError {
  struct Compile {
    std::string text;
  };
  struct NotLoaded {
    ModuleKey key;
  };
  struct Instantiate {
    std::string text;
  };
  struct Timeout {
    Duration timeout;
  };
  struct OutOfFuel {};
  // glibc defines the macro `stderr` as itself, so the member name is safe.
  struct Exit {
    std::int32_t code = 0;
    std::string stderr;
  };
  struct Trap {
    std::string message;
    std::string stderr;
  };
  struct InvalidRequest {
    std::string text;
  };
  struct Rejected {
    std::string text;
  };
  struct Response {
    std::string text;
  };
  struct Cache {
    std::filesystem::path path;
    std::error_code source;
  };

  using Value = std::variant<Compile, NotLoaded, Instantiate, Timeout, OutOfFuel, Exit, Trap,
                             InvalidRequest, Rejected, Response, Cache>;

  template <class V>
    requires std::is_constructible_v<Value, V&&>
  PluginError(V&& v) : value(std::forward<V>(v)) {}  // NOLINT: implicit by design

  template <class V>
  const V* get() const {
    return std::get_if<V>(&value);
  }

  Value value;
};

template <class T>
using PluginResult = std::expected<T, PluginError>;

// The display text of the error (the cause of Cache is part of it).
std::string plugin_error_display(const PluginError& error);

// The same error as the project's error value: its message is the display
// text, and it carries the PluginError for callers that tell variants apart.
core::Error to_error(const PluginError& error);

}  // namespace kl::wasm
