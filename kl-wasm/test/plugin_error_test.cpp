#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <variant>

#include "kl-wasm/plugin_error.hpp"

namespace kl::wasm {
namespace {

ModuleKey counting_key() {
  ModuleKey key;
  for (std::size_t i = 0; i < key.digest.size(); ++i) key.digest[i] = static_cast<std::uint8_t>(i * 9);
  return key;
}

TEST(PluginError, DisplayTextOfEveryVariant) {
  using E = PluginError;
  const std::error_code denied(EACCES, std::generic_category());
  struct Case {
    PluginError error;
    std::string text;
  };
  const Case cases[] = {
      {E::Compile{"bad magic"}, "compiling the module: bad magic"},
      {E::NotLoaded{counting_key()},
       "module 0009121b242d363f48515a636c757e879099a2abb4bdc6cfd8e1eaf3fc050e17 is not loaded"},
      {E::Instantiate{"unknown import wasi_snapshot_preview1.sock_open"},
       "instantiating the module: unknown import wasi_snapshot_preview1.sock_open"},
      {E::Timeout{Duration{5, 0}}, "the module ran longer than 5s"},
      {E::OutOfFuel{}, "the module ran out of fuel"},
      {E::Exit{3, "bad config\n"}, "the module exited with code 3: bad config\n"},
      {E::Exit{-1, ""}, "the module exited with code -1: "},
      {E::Trap{"wasm trap: unreachable", "panicked"},
       "the module trapped: wasm trap: unreachable; stderr: panicked"},
      {E::InvalidRequest{"request larger than 33554432 bytes"},
       "invalid request: request larger than 33554432 bytes"},
      {E::Rejected{"unknown parser \"x\""}, "unknown parser \"x\""},
      {E::Rejected{""}, ""},
      {E::Response{"no results"}, "invalid module response: no results"},
      {E::Cache{"/tmp/c/tmp12-0", denied}, "module cache /tmp/c/tmp12-0: Permission denied"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(plugin_error_display(c.error), c.text);
  }
  // Every variant appears in the table above.
  std::vector<bool> seen(std::variant_size_v<PluginError::Value>);
  for (const Case& c : cases) seen[c.error.value.index()] = true;
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_TRUE(seen[i]) << "variant " << i;
}

TEST(PluginError, DurationsInCompactForm) {
  struct Case {
    Duration d;
    const char* text;
  };
  const Case cases[] = {
      {{5, 0}, "5s"},
      {{1, 500'000'000}, "1.5s"},
      {{2, 1}, "2.000000001s"},
      {{0, 250'000'000}, "250ms"},
      {{0, 1'500'000}, "1.5ms"},
      {{0, 1'000'001}, "1.000001ms"},
      {{0, 999'999}, "999.999µs"},
      {{0, 1'000}, "1µs"},
      {{0, 999}, "999ns"},
      {{0, 0}, "0ns"},
      {{18'446'744'073'709'551'615ULL, 0}, "18446744073709551615s"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_duration(c.d), c.text);
}

TEST(PluginError, AsProjectErrorKeepsTheTextAndTheVariant) {
  const core::Error e = to_error(PluginError::Exit{3, "oops"});
  EXPECT_EQ(e.text(), "the module exited with code 3: oops");
  const PluginError* payload = e.payload<PluginError>();
  ASSERT_NE(payload, nullptr);
  ASSERT_NE(payload->get<PluginError::Exit>(), nullptr);
  EXPECT_EQ(payload->get<PluginError::Exit>()->code, 3);
}

}  // namespace
}  // namespace kl::wasm
