#pragma once
// The frame of the command areas' end-to-end tests: a temporary directory
// holding the working directory "work", the fake server, and the kelvactl
// binary (KELVACTL_BINARY, which the test target defines) run in it as a
// child with an environment of its own pointing at the server.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/e2e/child.hpp"
#include "tests/fake-server/fake_server.hpp"
#include "tests/support/files.hpp"

namespace kl::e2e {

// One frame, for tests that run many cases each against a server of its own.
class CommandFrame {
 public:
  CommandFrame() : work(tmp.path() / "work") {
    std::filesystem::create_directories(work);
    env = child_environment(tmp.path(), server.url());
  }
  CommandFrame(const CommandFrame&) = delete;
  CommandFrame& operator=(const CommandFrame&) = delete;

  // In `work` unless another directory is given.
  ChildResult run(const std::vector<std::string>& args, const std::filesystem::path& cwd = {}) {
    return run_child(KELVACTL_BINARY, args, env, "", (cwd.empty() ? work : cwd).string());
  }

  test_support::TempDir tmp;
  fake_server::FakeServer server;
  std::filesystem::path work;
  std::map<std::string, std::string> env;
};

// The frame of a test fixture.
class CommandE2eTest : public ::testing::Test, public CommandFrame {};

}  // namespace kl::e2e
