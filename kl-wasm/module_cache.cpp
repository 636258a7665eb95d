#include "kl-wasm/module_cache.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "kl-io/fs.hpp"
#include "kl-wasm/siphash.hpp"

namespace kl::wasm {
namespace {

std::atomic<std::uint64_t> tmp_counter{0};

// Compiled code whose checksum holds is taken to be this engine's own output,
// so a file is loaded only when nobody but this user can have written it: the
// directory and the file belong to the user and are writable by nobody else.
bool written_only_by_this_user(const std::filesystem::path& path) {
  const uid_t uid = ::geteuid();
  const auto private_to_user = [uid](const struct stat& st) {
    return st.st_uid == uid && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
  };
  struct stat st {};
  if (::stat(path.parent_path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !private_to_user(st)) return false;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !private_to_user(st)) return false;
  return true;
}

// A compiled module from its file, when a regular file is there and holds
// valid compiled code of this engine for exactly this module; nothing
// otherwise: a missing, unreadable, damaged or foreign file only costs a
// compile.
engine::ModulePtr load_compiled_file(const engine::Engine& engine, const std::filesystem::path& path,
                                     const ModuleKey& key) {
  if (!written_only_by_this_user(path)) return nullptr;
  core::Result<std::string> bytes;
  try {
    bytes = io::read_file(path);
  } catch (const std::exception&) {
    return nullptr;  // too large to hold: not a file of ours
  }
  if (!bytes) return nullptr;
  auto module = engine::deserialise(
      engine, {reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()});
  if (!module) return nullptr;
  // The file name only claims which module it holds; a file put under
  // another module's name must not run in its place.
  if (engine::module_digest(**module) != key.digest) return nullptr;
  return *module;
}

// Compiles the bytes, keeping the compiled form in module_cache_dir when the
// runtime has one.
PluginResult<engine::ModulePtr> obtain_module(PluginRuntime& runtime, std::span<const std::uint8_t> bytes,
                                              const ModuleKey& key) {
  if (!runtime.config.module_cache_dir) {
    auto module = engine::compile(*runtime.engine, bytes);
    if (!module) return std::unexpected(PluginError::Compile{module.error().message()});
    return *module;
  }
  const std::filesystem::path& dir = *runtime.config.module_cache_dir;
  const std::filesystem::path path = dir / compiled_file_name(key, engine_fingerprint(*runtime.engine));
  if (auto cached = load_compiled_file(*runtime.engine, path, key)) return cached;

  auto serialised = engine::precompile(*runtime.engine, bytes);
  if (!serialised) return std::unexpected(PluginError::Compile{serialised.error().message()});
  const std::string_view contents(reinterpret_cast<const char*>(serialised->data()), serialised->size());
  auto options = io::AtomicWriteOptions::pinned_temp(next_temp_file_name());
  // Written like a credential file (0600, never keeping a wider mode of the
  // file it replaces), so that the next load trusts it.
  options.credentials = true;
  if (auto written = io::write_file_atomic(path, contents, options); !written) {
    const auto* failure = written.error().payload<io::FileWriteError>();
    if (failure) return std::unexpected(PluginError::Cache{failure->path, failure->code});
    return std::unexpected(PluginError::Cache{path, std::make_error_code(std::errc::io_error)});
  }
  // The bytes in hand are the file's; no need to read it back.
  auto module = engine::deserialise(*runtime.engine, *serialised);
  if (!module) return std::unexpected(PluginError::Compile{module.error().message()});
  return *module;
}

}  // namespace

std::uint64_t engine_fingerprint(const engine::Engine& engine) {
  const std::string& description = engine.compatibility_description();
  return siphash13(0, 0, {reinterpret_cast<const std::uint8_t*>(description.data()), description.size()});
}

std::string compiled_file_name(const ModuleKey& key, std::uint64_t fingerprint) {
  return fmt::format("{}-{:016x}.cwasm", key.hex(), fingerprint);
}

std::string next_temp_file_name() {
  return fmt::format("tmp{}-{}", ::getpid(), tmp_counter.fetch_add(1));
}

bool module_cache_contains(PluginRuntime& runtime, const ModuleKey& key) {
  std::shared_lock lock(runtime.cache_lock);
  return runtime.cache.modules.contains(key);
}

PluginResult<ModuleKey> module_cache_load(PluginRuntime& runtime, std::span<const std::uint8_t> bytes) {
  const ModuleKey key = sha256_digest(bytes);
  if (module_cache_contains(runtime, key)) return key;

  // One load at a time: a module asked for by several threads at once is
  // compiled once, and the others find it here.
  std::lock_guard load(runtime.load_lock);
  if (module_cache_contains(runtime, key)) return key;

  auto module = obtain_module(runtime, bytes, key);
  if (!module) return std::unexpected(std::move(module.error()));
  auto prepared = runtime.linker.instantiate_pre(*module);
  if (!prepared) return std::unexpected(PluginError::Instantiate{prepared.error().message()});

  std::unique_lock write(runtime.cache_lock);
  ModuleCache& cache = runtime.cache;
  cache.modules.emplace(key, *prepared);
  cache.order.push_back(key);
  const std::uint64_t capacity = std::max<std::uint64_t>(runtime.config.cache_capacity, 1);
  while (cache.order.size() > capacity) {
    // A run holding the evicted module keeps its own reference.
    cache.modules.erase(cache.order.front());
    cache.order.pop_front();
  }
  return key;
}

PluginResult<PreparedModulePtr> module_cache_get(PluginRuntime& runtime, const ModuleSource& source) {
  ModuleKey key;
  if (const auto* bytes = std::get_if<std::span<const std::uint8_t>>(&source.value)) {
    auto loaded = module_cache_load(runtime, *bytes);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    key = *loaded;
  } else {
    key = std::get<ModuleKey>(source.value);
  }
  std::shared_lock lock(runtime.cache_lock);
  auto it = runtime.cache.modules.find(key);
  if (it == runtime.cache.modules.end()) return std::unexpected(PluginError::NotLoaded{key});
  return it->second;
}

}  // namespace kl::wasm
