#pragma once
// Shared helpers of the plug-in host's tests: temporary directories, the
// built test plug-ins and small waits.

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kl-wasm/plugin_error.hpp"
#include "tests/support/files.hpp"

namespace kl::wasm::test {

using kl::test_support::TempDir;
using kl::test_support::file_names;
using kl::test_support::read_bytes;

inline void write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The bytes of a test plug-in built into the build tree.
inline std::vector<std::uint8_t> plugin(const std::string& name) {
  const std::filesystem::path path = std::filesystem::path(KL_TEST_PLUGIN_DIR) / (name + ".wasm");
  std::vector<std::uint8_t> bytes = read_bytes(path);
  EXPECT_FALSE(bytes.empty()) << "missing test plug-in " << path;
  return bytes;
}

// "rejected: {display}", "response: {display}" or "other: {display}": the
// variants the answer readers give, told apart.
inline std::string failure_text(const PluginError& error) {
  const char* variant = error.get<PluginError::Rejected>()   ? "rejected"
                        : error.get<PluginError::Response>() ? "response"
                                                             : "other";
  return std::string(variant) + ": " + plugin_error_display(error);
}

// Waits until `done` holds, for at most `limit`.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace kl::wasm::test
