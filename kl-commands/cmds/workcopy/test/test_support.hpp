#pragma once
// Helpers of the working-copy tests: small tar.gz archives, beside the shared
// temporary directories and files, and writers killed at a chosen rename.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kl-commands/cmds/workcopy/landing_test_hook.hpp"
#include "kl-commands/cmds/workcopy/safe_fs.hpp"
#include "tests/support/archive.hpp"
#include "tests/support/files.hpp"

namespace kl::cmds::test_support {

namespace fs = std::filesystem;

using kl::test_support::ArchiveEntry;
using kl::test_support::file_names;
using kl::test_support::make_archive;
using kl::test_support::read_file;
using kl::test_support::TempDir;
using kl::test_support::write_file;

inline std::size_t g_kill_at = 0;
inline std::optional<LandingEvent> g_kill_event;

// Runs `run` in a child process that kills itself with SIGKILL at the hook's
// `at`-th call (of that event when one is given: `writer_rename` stops a tree
// writer just before that rename), and checks that it died there.
inline void run_killed_at(const std::function<void()>& run, std::size_t at,
                          std::optional<LandingEvent> event = std::nullopt) {
  g_kill_at = at;
  g_kill_event = event;
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    landing_test::set_hook([](LandingEvent e, std::size_t count) {
      if ((!g_kill_event || e == *g_kill_event) && count == g_kill_at) ::raise(SIGKILL);
      return false;
    });
    run();
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "not killed at step " << at;
}

// The temporaries of this program's writers below `root` (relative, sorted).
inline std::vector<std::string> temporaries_below(const fs::path& root) {
  std::vector<std::string> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); ++it) {
    if (is_temp_entry_name(it->path().filename().string(), "tmp")) {
      found.push_back(fs::relative(it->path(), root).string());
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace kl::cmds::test_support
