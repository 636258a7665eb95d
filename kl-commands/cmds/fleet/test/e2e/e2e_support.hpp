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
  explicit Kelvactl(const std::string& server = {}) {
    std::filesystem::create_directories(work);
    env = {{"HOME", (tmp.path() / "home").string()},
           {"XDG_CONFIG_HOME", (tmp.path() / "config").string()},
           {"XDG_CACHE_HOME", (tmp.path() / "cache").string()},
           {"PATH", "/usr/bin:/bin"},
           {"LANG", "C.UTF-8"}};
    if (!server.empty()) {
      env["KELVACTL_SERVER"] = server;
      env["KELVACTL_TOKEN"] = "tok";
    }
  }

  ChildResult run(const std::vector<std::string>& args, Terminals terminals = {}) const {
    return run_child(KELVACTL_BINARY, args, env, "", work.string(), terminals);
  }
};

}  // namespace kl::e2e
