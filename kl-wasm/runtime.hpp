#pragma once
// The long-lived half of the plug-in host: one engine, the WASI linker, the
// in-memory cache of prepared modules and the epoch ticker thread that lets a
// run be cut off when its time is up.

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <thread>
#include <unordered_map>

#include "kl-wasm/engine/engine.hpp"
#include "kl-wasm/module_key.hpp"
#include "kl-wasm/plugin_error.hpp"

namespace kl::wasm {

// The settings of one runtime. The defaults are those both plug-in commands
// use, apart from `module_cache_dir`, which they set.
struct RuntimeConfig {
  // Fuel budget of one run; present (even 0) switches fuel metering on.
  std::optional<std::uint64_t> fuel;
  // Directory of the compiled-module files; created when the runtime is made.
  std::optional<std::filesystem::path> module_cache_dir;
  // Wall-clock budget of one run.
  Duration timeout{5, 0};
  // Largest size any linear memory of a run may reach, in bytes.
  std::uint64_t memory_limit = 536'870'912;
  // Capacity of a run's captured standard output, in bytes.
  std::uint64_t stdout_limit = 33'554'432;
  // Largest request a run accepts, in bytes.
  std::uint64_t request_limit = 33'554'432;
  // Prepared modules kept in memory; 0 keeps 1.
  std::uint64_t cache_capacity = 8;
};

// A compiled module with every import resolved against the runtime's WASI
// linker, ready to instantiate into any store of the runtime's engine.
using PreparedModule = engine::InstancePre;
using PreparedModulePtr = std::shared_ptr<const PreparedModule>;

// The in-memory cache, evicted in insertion order. Every key of `order` is in
// `modules` and the other way round; a key occurs once in `order`.
struct ModuleCache {
  std::deque<ModuleKey> order;
  std::unordered_map<ModuleKey, PreparedModulePtr> modules;
};

// Safe to share between threads: the cache sits behind its reader-writer
// lock, loading behind `load_lock`, and every run makes its own store.
// Destroying it stops and joins the ticker thread.
struct PluginRuntime {
  PluginRuntime(RuntimeConfig config, std::shared_ptr<engine::Engine> engine, engine::Linker linker);
  ~PluginRuntime();
  PluginRuntime(const PluginRuntime&) = delete;
  PluginRuntime& operator=(const PluginRuntime&) = delete;

  RuntimeConfig config;
  std::shared_ptr<engine::Engine> engine;  // the ticker thread holds a second handle
  engine::Linker linker;
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_mutex cache_lock;
  ModuleCache cache;  // guarded by cache_lock
  std::optional<std::thread> ticker;
  std::mutex load_lock;
};

// Builds the engine (epoch interruption on, fuel metering exactly when
// `fuel` is present) and the WASI linker, creates `module_cache_dir`, and
// starts the ticker thread "kl-wasm-epoch" last, so a failed creation never
// leaves a thread behind.
PluginResult<std::unique_ptr<PluginRuntime>> plugin_runtime_new(RuntimeConfig config);

// The ticker's body: until `stop` is set, sleeps 10 ms and adds one to the
// engine's epoch. The flag is read before each sleep.
void epoch_ticker_loop(std::shared_ptr<std::atomic<bool>> stop, std::shared_ptr<engine::Engine> engine);

}  // namespace kl::wasm
