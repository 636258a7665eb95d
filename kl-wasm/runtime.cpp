#include "kl-wasm/runtime.hpp"

#include <pthread.h>

#include <chrono>
#include <system_error>

#include <fmt/format.h>

#include "kl-io/fs.hpp"

namespace kl::wasm {
namespace {

// The operating-system error behind a failed directory creation.
std::error_code os_error_of(const core::Error& e) {
  if (const auto* code = e.payload<std::error_code>()) return *code;
  return std::make_error_code(std::errc::io_error);
}

}  // namespace

PluginRuntime::PluginRuntime(RuntimeConfig config_, std::shared_ptr<engine::Engine> engine_,
                             engine::Linker linker_)
    : config(std::move(config_)),
      engine(std::move(engine_)),
      linker(std::move(linker_)),
      stop(std::make_shared<std::atomic<bool>>(false)) {}

PluginRuntime::~PluginRuntime() {
  stop->store(true);
  if (ticker && ticker->joinable()) ticker->join();
  ticker.reset();
}

void epoch_ticker_loop(std::shared_ptr<std::atomic<bool>> stop, std::shared_ptr<engine::Engine> engine) {
  while (!stop->load()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    engine->increment_epoch();
  }
}

PluginResult<std::unique_ptr<PluginRuntime>> plugin_runtime_new(RuntimeConfig config) {
  engine::EngineConfig settings;
  settings.epoch_interruption = true;
  settings.fuel_metering = config.fuel.has_value();
  auto engine = engine::Engine::create(settings);
  if (!engine) return std::unexpected(PluginError::Compile{engine.error().message()});

  engine::Linker linker(*engine);
  if (auto added = engine::add_wasi(linker); !added) {
    return std::unexpected(PluginError::Compile{added.error().message()});
  }

  if (config.module_cache_dir) {
    if (auto made = io::create_private_dir_all(*config.module_cache_dir); !made) {
      return std::unexpected(PluginError::Cache{*config.module_cache_dir, os_error_of(made.error())});
    }
  }

  auto runtime = std::make_unique<PluginRuntime>(std::move(config), *engine, std::move(linker));
  try {
    runtime->ticker.emplace(epoch_ticker_loop, runtime->stop, runtime->engine);
  } catch (const std::system_error& e) {
    return std::unexpected(
        PluginError::Compile{fmt::format("starting the epoch thread: {}", e.code().message())});
  }
  // Best effort: the name only helps people looking at the process.
  pthread_setname_np(runtime->ticker->native_handle(), "kl-wasm-epoch");
  return runtime;
}

}  // namespace kl::wasm
