#pragma once
// The kelvactl binary run in a temporary directory with its own HOME and XDG
// directories, against a fake server given by the test.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/e2e/child.hpp"
#include "tests/support/files.hpp"

namespace kl::e2e {

struct Kelvactl {
  test_support::TempDir tmp;
  std::filesystem::path work = tmp.path() / "work";
  std::map<std::string, std::string> env;

  // With a server URL, the API token "tok" too.
  explicit Kelvactl(const std::string& server = {}) : env(child_environment(tmp.path(), server)) {
    std::filesystem::create_directories(work);
  }

  ChildResult run(const std::vector<std::string>& args, Terminals terminals = {}) const {
    return run_child(KELVACTL_BINARY, args, env, "", work.string(), terminals);
  }
};

}  // namespace kl::e2e
