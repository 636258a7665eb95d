#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "kl-wasm/module_cache.hpp"
#include "kl-wasm/plugin_run.hpp"
#include "kl-wasm/runtime.hpp"
#include "kl-wasm/test/test_support.hpp"

namespace kl::wasm {
namespace {

using test::eventually;
using test::TempDir;

// The threads of this process named "kl-wasm-epoch". A joined thread can stay
// listed in /proc for a moment after the join returns, so counts taken after
// a runtime is dropped are waited for.
int epoch_threads() {
  int count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name == "kl-wasm-epoch") ++count;
  }
  return count;
}

std::unique_ptr<PluginRuntime> make_runtime(RuntimeConfig config = {}) {
  auto runtime = plugin_runtime_new(std::move(config));
  EXPECT_TRUE(runtime.has_value()) << plugin_error_display(runtime.error());
  return runtime ? std::move(*runtime) : nullptr;
}

TEST(PluginRuntime, FuelMeteringIsOnExactlyWhenFuelIsPresent) {
  auto without = make_runtime();
  EXPECT_FALSE(without->engine->config().fuel_metering);
  EXPECT_TRUE(without->engine->config().epoch_interruption);

  RuntimeConfig config;
  config.fuel = 0;
  auto with_zero = make_runtime(config);
  EXPECT_TRUE(with_zero->engine->config().fuel_metering);
  EXPECT_TRUE(with_zero->engine->config().epoch_interruption);
}

TEST(PluginRuntime, DefaultsAreThoseOfThePluginCommands) {
  const RuntimeConfig config;
  EXPECT_FALSE(config.fuel.has_value());
  EXPECT_FALSE(config.module_cache_dir.has_value());
  EXPECT_EQ(config.timeout, (Duration{5, 0}));
  EXPECT_EQ(config.memory_limit, 536'870'912u);
  EXPECT_EQ(config.stdout_limit, 33'554'432u);
  EXPECT_EQ(config.request_limit, 33'554'432u);
  EXPECT_EQ(config.cache_capacity, 8u);
}

TEST(PluginRuntime, CreatesTheModuleCacheDirectoryWithItsParents) {
  TempDir tmp;
  RuntimeConfig config;
  config.module_cache_dir = tmp.path() / "wasm" / "compiled";
  auto runtime = make_runtime(config);
  EXPECT_TRUE(std::filesystem::is_directory(*config.module_cache_dir));
  runtime.reset();
  // An existing directory is fine.
  EXPECT_NE(make_runtime(config), nullptr);
}

TEST(PluginRuntime, ACacheDirectoryThatIsAFileFailsWithCache) {
  TempDir tmp;
  const auto file = tmp.path() / "taken";
  std::ofstream(file) << "x";
  const int threads_before = epoch_threads();
  for (const auto& dir : {file, file / "compiled"}) {
    RuntimeConfig config;
    config.module_cache_dir = dir;
    auto runtime = plugin_runtime_new(config);
    ASSERT_FALSE(runtime.has_value());
    const auto* cache = runtime.error().get<PluginError::Cache>();
    ASSERT_NE(cache, nullptr) << plugin_error_display(runtime.error());
    EXPECT_EQ(cache->path, dir);
    EXPECT_EQ(plugin_error_display(runtime.error()), "module cache " + dir.string() + ": Not a directory");
  }
  // A failed creation leaves no thread behind.
  EXPECT_TRUE(eventually([&] { return epoch_threads() == threads_before; }));
}

TEST(PluginRuntime, TickerAdvancesTheEpochUntilTheRuntimeIsDropped) {
  const int threads_before = epoch_threads();
  auto runtime = make_runtime();
  EXPECT_EQ(epoch_threads(), threads_before + 1);
  std::shared_ptr<engine::Engine> engine = runtime->engine;
  EXPECT_TRUE(eventually([&] { return engine->epoch() >= 3; }));

  runtime.reset();
  EXPECT_TRUE(eventually([&] { return epoch_threads() == threads_before; }));
  const std::uint64_t at_drop = engine->epoch();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(engine->epoch(), at_drop);
}

TEST(PluginRuntime, DroppedAtOnceTheTickerMakesAtMostOneIncrement) {
  auto runtime = make_runtime();
  std::shared_ptr<engine::Engine> engine = runtime->engine;
  runtime.reset();
  EXPECT_LE(engine->epoch(), 1u);
}

TEST(PluginRuntime, EachRuntimeHasItsOwnTickerAndEpoch) {
  const int threads_before = epoch_threads();
  auto first = make_runtime();
  auto second = make_runtime();
  EXPECT_EQ(epoch_threads(), threads_before + 2);
  EXPECT_NE(first->engine.get(), second->engine.get());
  std::shared_ptr<engine::Engine> first_engine = first->engine;
  first.reset();
  const std::uint64_t stopped = first_engine->epoch();
  // The second keeps ticking while the first stays where it was.
  const std::uint64_t start = second->engine->epoch();
  EXPECT_TRUE(eventually([&] { return second->engine->epoch() >= start + 2; }));
  EXPECT_EQ(first_engine->epoch(), stopped);
  EXPECT_TRUE(eventually([&] { return epoch_threads() == threads_before + 1; }));
}

TEST(PluginRun, ARequestOverTheLimitFailsBeforeAnyModuleIsLookedAt) {
  auto runtime = make_runtime();
  const std::string request(runtime->config.request_limit + 1, 'x');
  // The key names no module: the size check comes first.
  auto out = plugin_run(*runtime, ModuleSource::key(ModuleKey{}), request, OffsetDateTime{});
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(plugin_error_display(out.error()), "invalid request: request larger than 33554432 bytes");
}

TEST(ModuleCache, AnUnknownKeyIsNotLoaded) {
  auto runtime = make_runtime();
  ModuleKey key;
  key.digest.fill(0xab);
  EXPECT_FALSE(module_cache_contains(*runtime, key));
  auto got = module_cache_get(*runtime, ModuleSource::key(key));
  ASSERT_FALSE(got.has_value());
  std::string hex;
  for (int i = 0; i < 32; ++i) hex += "ab";
  EXPECT_EQ(plugin_error_display(got.error()), "module " + hex + " is not loaded");
}

TEST(ModuleCache, FileNames) {
  ModuleKey key;
  for (std::size_t i = 0; i < key.digest.size(); ++i) key.digest[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(compiled_file_name(key, 0x00ab),
            "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f-00000000000000ab.cwasm");
  EXPECT_EQ(compiled_file_name(key, 0xfedcba9876543210ULL),
            "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f-fedcba9876543210.cwasm");

  const std::string prefix = "tmp" + std::to_string(::getpid()) + "-";
  const std::string first = next_temp_file_name();
  const std::string second = next_temp_file_name();
  ASSERT_EQ(first.rfind(prefix, 0), 0u) << first;
  ASSERT_EQ(second.rfind(prefix, 0), 0u) << second;
  EXPECT_EQ(std::stoull(second.substr(prefix.size())), std::stoull(first.substr(prefix.size())) + 1);
}

TEST(ModuleCache, FingerprintFollowsTheEngineSettings) {
  RuntimeConfig fuelled;
  fuelled.fuel = 1000;
  auto a = make_runtime();
  auto b = make_runtime();
  auto c = make_runtime(fuelled);
  EXPECT_EQ(engine_fingerprint(*a->engine), engine_fingerprint(*b->engine));
  EXPECT_NE(engine_fingerprint(*a->engine), engine_fingerprint(*c->engine));
}

}  // namespace
}  // namespace kl::wasm
