#pragma once
// The kelvactl binary run in a temporary directory with its own HOME and XDG
// directories and no server configured: the enrollment talks only to the
// agent listener it is given. (Tests against an API server use
// tests/e2e/command_e2e.hpp.)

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

  Kelvactl() : env(child_environment(tmp.path())) { std::filesystem::create_directories(work); }

  ChildResult run(const std::vector<std::string>& args) const {
    return run_child(KELVACTL_BINARY, args, env, "", work.string());
  }
};

}  // namespace kl::e2e
