#pragma once
// The folder of shared test fixtures (public test suites and real inputs),
// set at configure time as KL_FIXTURES_DIR. A test that reads it starts with
// KL_REQUIRE_FIXTURES(): without the folder it is skipped, naming the folder
// (configure already said so, and fails under CI=true).

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace kl::test_support {

inline std::filesystem::path fixtures_dir() { return std::filesystem::path(KL_FIXTURES_DIR); }

inline bool have_fixtures() {
  std::error_code ec;
  return std::filesystem::is_directory(fixtures_dir(), ec);
}

inline std::string missing_fixtures_message() {
  return "the fixtures folder " + fixtures_dir().string() + " is missing (set KL_FIXTURES_DIR)";
}

}  // namespace kl::test_support

#define KL_REQUIRE_FIXTURES()                                                        \
  do {                                                                               \
    if (!::kl::test_support::have_fixtures()) {                                      \
      GTEST_SKIP() << ::kl::test_support::missing_fixtures_message();                \
    }                                                                                \
  } while (false)
