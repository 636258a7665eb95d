#pragma once
// The compiled-module cache: prepared modules in memory (per runtime) and
// compiled modules as ".cwasm" files in the runtime's module_cache_dir (across
// processes), named by module digest and engine fingerprint.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <variant>

#include "kl-wasm/module_key.hpp"
#include "kl-wasm/plugin_error.hpp"
#include "kl-wasm/runtime.hpp"

namespace kl::wasm {

// Which module to run: its bytes (loaded, or found, through the cache) or the
// key of a module already in the in-memory cache.
struct ModuleSource {
  std::variant<std::span<const std::uint8_t>, ModuleKey> value;

  static ModuleSource bytes(std::span<const std::uint8_t> module) { return {module}; }
  static ModuleSource key(const ModuleKey& key) { return {key}; }
};

// SipHash-1-3 (keys 0) of the engine's compatibility description: serialised
// code only loads into an engine with the same fingerprint.
std::uint64_t engine_fingerprint(const engine::Engine& engine);

// "<64 hex digits of the key>-<16 hex digits of the fingerprint>.cwasm".
std::string compiled_file_name(const ModuleKey& key, std::uint64_t fingerprint);

// "tmp<pid>-<n>", n taken from a process-wide counter that starts at 0.
std::string next_temp_file_name();

bool module_cache_contains(PluginRuntime& runtime, const ModuleKey& key);

// Makes sure the module is in the in-memory cache: from memory, else from its
// ".cwasm" file, else compiled (and written to that file). Fails with
// Compile, Instantiate or Cache.
PluginResult<ModuleKey> module_cache_load(PluginRuntime& runtime, std::span<const std::uint8_t> bytes);

// The prepared module of a source. Fails as module_cache_load does, or with
// NotLoaded when the key is not (or no longer) in memory.
PluginResult<PreparedModulePtr> module_cache_get(PluginRuntime& runtime, const ModuleSource& source);

}  // namespace kl::wasm
