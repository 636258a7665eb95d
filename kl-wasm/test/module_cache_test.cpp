#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "kl-wasm/module_cache.hpp"
#include "kl-wasm/plugin_run.hpp"
#include "kl-wasm/runtime.hpp"
#include "kl-wasm/test/test_support.hpp"

namespace kl::wasm {
namespace {

using test::file_names;
using test::plugin;
using test::TempDir;

std::unique_ptr<PluginRuntime> make_runtime(RuntimeConfig config = {}) {
  auto runtime = plugin_runtime_new(std::move(config));
  EXPECT_TRUE(runtime.has_value()) << plugin_error_display(runtime.error());
  return runtime ? std::move(*runtime) : nullptr;
}

RuntimeConfig in_dir(const std::filesystem::path& dir) {
  RuntimeConfig config;
  config.module_cache_dir = dir;
  return config;
}

// The echo plug-in with a custom section appended: another module (other
// bytes, other key) that behaves the same.
std::vector<std::uint8_t> echo_variant(std::uint8_t n) {
  std::vector<std::uint8_t> bytes = plugin("echo");
  const std::vector<std::uint8_t> section = {0x00, 0x03, 0x02, 'k', n};
  bytes.insert(bytes.end(), section.begin(), section.end());
  return bytes;
}

// Runs the module; true when it answered its request.
bool answers(PluginRuntime& runtime, const std::vector<std::uint8_t>& module) {
  auto out = plugin_run(runtime, ModuleSource::bytes(module), "ping", OffsetDateTime{});
  EXPECT_TRUE(out.has_value()) << plugin_error_display(out.error());
  return out && *out == "ping";
}

std::filesystem::path compiled_path(const PluginRuntime& runtime, const std::vector<std::uint8_t>& module) {
  return *runtime.config.module_cache_dir /
         compiled_file_name(sha256_digest(module), engine_fingerprint(*runtime.engine));
}

ino_t inode(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

TEST(ModuleCache, LoadingTwiceGivesTheSameKeyFromMemory) {
  TempDir tmp;
  auto runtime = make_runtime(in_dir(tmp.path()));
  const std::vector<std::uint8_t> module = plugin("echo");
  auto first = module_cache_load(*runtime, module);
  ASSERT_TRUE(first.has_value()) << plugin_error_display(first.error());
  EXPECT_EQ(*first, sha256_digest(module));
  EXPECT_TRUE(module_cache_contains(*runtime, *first));
  // The second load does not look at the disk: the file is not made again.
  std::filesystem::remove(compiled_path(*runtime, module));
  auto second = module_cache_load(*runtime, module);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*second, *first);
  EXPECT_TRUE(file_names(tmp.path()).empty());

  // A module already in memory is found without waiting for the load lock.
  std::unique_lock busy(runtime->load_lock);
  auto third = std::async(std::launch::async, [&] { return module_cache_load(*runtime, module); });
  const auto status = third.wait_for(std::chrono::seconds(10));
  busy.unlock();
  ASSERT_EQ(status, std::future_status::ready);
  auto found = third.get();
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(*found, *first);
}

TEST(ModuleCache, TheOldestModuleIsEvictedPastTheCapacity) {
  auto runtime = make_runtime();
  std::vector<ModuleKey> keys;
  for (std::uint8_t n = 0; n < 9; ++n) {
    auto key = module_cache_load(*runtime, echo_variant(n));
    ASSERT_TRUE(key.has_value()) << plugin_error_display(key.error());
    keys.push_back(*key);
  }
  EXPECT_FALSE(module_cache_contains(*runtime, keys[0]));
  for (std::size_t i = 1; i < keys.size(); ++i) EXPECT_TRUE(module_cache_contains(*runtime, keys[i]));
  auto got = module_cache_get(*runtime, ModuleSource::key(keys[0]));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(plugin_error_display(got.error()), "module " + keys[0].hex() + " is not loaded");
  EXPECT_EQ(runtime->cache.order.size(), 8u);
}

TEST(ModuleCache, CapacityZeroStillKeepsTheLatestModule) {
  RuntimeConfig config;
  config.cache_capacity = 0;
  auto runtime = make_runtime(config);
  auto a = module_cache_load(*runtime, echo_variant(1));
  auto b = module_cache_load(*runtime, echo_variant(2));
  ASSERT_TRUE(a && b);
  EXPECT_FALSE(module_cache_contains(*runtime, *a));
  EXPECT_TRUE(module_cache_contains(*runtime, *b));
  EXPECT_TRUE(module_cache_get(*runtime, ModuleSource::key(*b)).has_value());
}

TEST(ModuleCache, EvictionLeavesAHeldPreparedModuleUsable) {
  RuntimeConfig config;
  config.cache_capacity = 1;
  auto runtime = make_runtime(config);
  const std::vector<std::uint8_t> echo = plugin("echo");
  auto held = module_cache_get(*runtime, ModuleSource::bytes(echo));
  ASSERT_TRUE(held.has_value()) << plugin_error_display(held.error());
  ASSERT_TRUE(module_cache_load(*runtime, echo_variant(1)).has_value());
  EXPECT_FALSE(module_cache_contains(*runtime, sha256_digest(echo)));

  engine::Store store(runtime->engine);
  auto instance = (*held)->instantiate(store);
  EXPECT_TRUE(instance.has_value()) << instance.error().text();
}

TEST(ModuleCache, TheFirstLoadWritesOneCompiledFileThatALaterRuntimeUses) {
  TempDir tmp;
  const std::vector<std::uint8_t> module = plugin("echo");
  std::filesystem::path path;
  {
    auto runtime = make_runtime(in_dir(tmp.path()));
    ASSERT_TRUE(answers(*runtime, module));
    path = compiled_path(*runtime, module);
    EXPECT_EQ(file_names(tmp.path()), std::vector<std::string>{path.filename().string()});
  }
  // Another runtime (as another process would) loads the file as it is:
  // nothing replaces it.
  const ino_t before = inode(path);
  const auto written = std::filesystem::last_write_time(path);
  auto runtime = make_runtime(in_dir(tmp.path()));
  ASSERT_TRUE(answers(*runtime, module));
  EXPECT_EQ(inode(path), before);
  EXPECT_EQ(std::filesystem::last_write_time(path), written);
  EXPECT_EQ(file_names(tmp.path()).size(), 1u);
}

TEST(ModuleCache, DamagedTruncatedOrForeignFilesAreRecompiledSilently) {
  TempDir tmp;
  const std::vector<std::uint8_t> module = plugin("echo");
  std::filesystem::path path;
  std::vector<std::uint8_t> good;
  {
    auto runtime = make_runtime(in_dir(tmp.path()));
    ASSERT_TRUE(module_cache_load(*runtime, module).has_value());
    path = compiled_path(*runtime, module);
    good = test::read_bytes(path);
  }
  ASSERT_GT(good.size(), 64u);

  // Compiled code of the same module from an engine with other settings.
  std::vector<std::uint8_t> foreign;
  {
    TempDir other;
    RuntimeConfig config = in_dir(other.path());
    config.fuel = 1000;
    auto runtime = make_runtime(config);
    ASSERT_TRUE(module_cache_load(*runtime, module).has_value());
    foreign = test::read_bytes(compiled_path(*runtime, module));
  }
  // Compiled code of another module.
  std::vector<std::uint8_t> other_module;
  {
    TempDir other;
    auto runtime = make_runtime(in_dir(other.path()));
    const std::vector<std::uint8_t> trap = plugin("trap");
    ASSERT_TRUE(module_cache_load(*runtime, trap).has_value());
    other_module = test::read_bytes(compiled_path(*runtime, trap));
  }

  std::vector<std::uint8_t> truncated(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
  std::vector<std::uint8_t> flipped = good;
  flipped[flipped.size() / 2] ^= 0x40;
  std::vector<std::uint8_t> last_byte = good;
  last_byte.back() ^= 1;
  const struct {
    const char* what;
    std::vector<std::uint8_t> contents;
  } cases[] = {
      {"empty", {}},
      {"truncated", truncated},
      {"one flipped bit", flipped},
      {"changed last byte", last_byte},
      {"not compiled code", std::vector<std::uint8_t>(good.size(), 0x5a)},
      {"another engine's", foreign},
      {"another module's", other_module},
  };
  for (const auto& c : cases) {
    test::write_bytes(path, c.contents);
    auto runtime = make_runtime(in_dir(tmp.path()));
    EXPECT_TRUE(answers(*runtime, module)) << c.what;
    EXPECT_TRUE(test::read_bytes(path) == good) << c.what;
    EXPECT_EQ(file_names(tmp.path()).size(), 1u) << c.what;
  }
}

TEST(ModuleCache, FilesOthersCouldHaveWrittenAreNotLoadedButReplaced) {
  TempDir tmp;
  const std::vector<std::uint8_t> module = plugin("echo");
  std::filesystem::path path;
  {
    auto runtime = make_runtime(in_dir(tmp.path()));
    ASSERT_TRUE(module_cache_load(*runtime, module).has_value());
    path = compiled_path(*runtime, module);
  }
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A group- or world-writable file is compiled again and replaced by a
  // private one; a second runtime then loads the new file as it is.
  for (const mode_t mode : {0620, 0602, 0666}) {
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    const ino_t before = inode(path);
    auto runtime = make_runtime(in_dir(tmp.path()));
    ASSERT_TRUE(answers(*runtime, module)) << std::oct << mode;
    EXPECT_NE(inode(path), before) << std::oct << mode;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << std::oct << mode;
  }
  const ino_t settled = inode(path);
  {
    auto runtime = make_runtime(in_dir(tmp.path()));
    ASSERT_TRUE(answers(*runtime, module));
    EXPECT_EQ(inode(path), settled);
  }

  // In a directory others can write to, no file is trusted.
  ASSERT_EQ(::chmod(tmp.path().c_str(), 0777), 0);
  auto runtime = make_runtime(in_dir(tmp.path()));
  ASSERT_TRUE(answers(*runtime, module));
  EXPECT_NE(inode(path), settled);
  ASSERT_EQ(::chmod(tmp.path().c_str(), 0700), 0);
}

TEST(ModuleCache, EngineSettingsAndModuleBytesGiveOtherFiles) {
  TempDir tmp;
  const std::vector<std::uint8_t> module = plugin("echo");
  auto plain = make_runtime(in_dir(tmp.path()));
  RuntimeConfig fuelled = in_dir(tmp.path());
  fuelled.fuel = 1'000'000'000;
  auto metered = make_runtime(fuelled);
  ASSERT_TRUE(answers(*plain, module));
  ASSERT_TRUE(answers(*metered, module));
  ASSERT_TRUE(answers(*plain, echo_variant(1)));
  EXPECT_NE(compiled_path(*plain, module), compiled_path(*metered, module));
  std::vector<std::string> expected = {compiled_path(*plain, module).filename().string(),
                                       compiled_path(*metered, module).filename().string(),
                                       compiled_path(*plain, echo_variant(1)).filename().string()};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(file_names(tmp.path()), expected);
}

TEST(ModuleCache, AnUnwritableCompiledFileFailsWithCache) {
  TempDir tmp;
  auto runtime = make_runtime(in_dir(tmp.path()));
  const std::vector<std::uint8_t> module = plugin("echo");
  // A directory where the file belongs: the rename onto it fails.
  const std::filesystem::path path = compiled_path(*runtime, module);
  std::filesystem::create_directory(path);
  auto loaded = module_cache_load(*runtime, module);
  ASSERT_FALSE(loaded.has_value());
  const auto* cache = loaded.error().get<PluginError::Cache>();
  ASSERT_NE(cache, nullptr) << plugin_error_display(loaded.error());
  EXPECT_EQ(cache->path, path);
  EXPECT_EQ(plugin_error_display(loaded.error()), "module cache " + path.string() + ": Is a directory");
  EXPECT_FALSE(module_cache_contains(*runtime, sha256_digest(module)));
}

TEST(ModuleCache, AnImportOutsideWasiFailsWithInstantiateAfterTheFileIsWritten) {
  TempDir tmp;
  auto runtime = make_runtime(in_dir(tmp.path()));
  const std::vector<std::uint8_t> module = plugin("foreign_import");
  auto loaded = module_cache_load(*runtime, module);
  ASSERT_FALSE(loaded.has_value());
  ASSERT_NE(loaded.error().get<PluginError::Instantiate>(), nullptr) << plugin_error_display(loaded.error());
  EXPECT_EQ(plugin_error_display(loaded.error()).rfind("instantiating the module: ", 0), 0u);
  EXPECT_FALSE(module_cache_contains(*runtime, sha256_digest(module)));
  EXPECT_TRUE(std::filesystem::is_regular_file(compiled_path(*runtime, module)));
}

TEST(ModuleCache, InvalidModuleBytesFailWithCompile) {
  TempDir tmp;
  auto runtime = make_runtime(in_dir(tmp.path()));
  const std::vector<std::uint8_t> junk = {'n', 'o', 't', ' ', 'w', 'a', 's', 'm'};
  auto loaded = module_cache_load(*runtime, junk);
  ASSERT_FALSE(loaded.has_value());
  ASSERT_NE(loaded.error().get<PluginError::Compile>(), nullptr) << plugin_error_display(loaded.error());
  EXPECT_EQ(plugin_error_display(loaded.error()).rfind("compiling the module: ", 0), 0u);
  EXPECT_TRUE(file_names(tmp.path()).empty());
}

TEST(ModuleCache, ConcurrentLoadsOfOneModuleWriteOneFile) {
  TempDir tmp;
  auto runtime = make_runtime(in_dir(tmp.path()));
  const std::vector<std::uint8_t> module = plugin("echo");
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      auto key = module_cache_load(*runtime, module);
      if (key && *key == sha256_digest(module)) ++good;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 8);
  EXPECT_EQ(file_names(tmp.path()), std::vector<std::string>{compiled_path(*runtime, module).filename().string()});
  EXPECT_EQ(runtime->cache.order.size(), 1u);
}

}  // namespace
}  // namespace kl::wasm
