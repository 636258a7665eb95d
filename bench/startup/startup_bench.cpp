// Start-up of the kelvactl binary as whole processes beside git's:
//   - `kelvactl --version` and `git --version`;
//   - `kelvactl status` in examples/workcopy/ and `git status --porcelain` in
//     a git repository of the same files (the base committed, the working
//     files on top).
// Each line prints both medians and the median of the pairs' ratios
// kelvactl / git (below 1: kelvactl is faster).
//   kl_startup_bench [pairs]
// KL_BENCH_KELVACTL names another kelvactl binary to time instead.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include <fmt/format.h>

#include "bench/common/processes.hpp"

namespace fs = std::filesystem;

namespace {

// A git repository holding the base of the working copy `wc` as its one
// commit, with the working files written over it.
bool make_git_twin(const fs::path& wc, const fs::path& repo, const std::string& git,
                   const std::map<std::string, std::string>& env) {
  fs::create_directories(repo);
  fs::copy(wc / ".kelvane" / "base", repo, fs::copy_options::recursive);
  auto git_ok = [&](std::vector<std::string> args) {
    return kl::bench::run_process({"git", git, std::move(args), repo.string(), env}) == 0;
  };
  if (!git_ok({"init", "-q"}) || !git_ok({"add", "-A"}) ||
      !git_ok({"-c", "user.name=bench", "-c", "user.email=bench@example.invalid", "commit", "-qm", "base"})) {
    return false;
  }
  for (const auto& entry : fs::recursive_directory_iterator(repo)) {
    if (entry.is_regular_file() && !entry.path().string().contains("/.git/")) fs::remove(entry.path());
  }
  for (const auto& entry : fs::directory_iterator(wc)) {
    if (entry.path().filename() == ".kelvane") continue;
    fs::copy(entry.path(), repo / entry.path().filename(),
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int pairs = argc > 1 ? std::atoi(argv[1]) : 30;
  // Another build of the binary (an earlier one, to compare) may stand in.
  const char* other = std::getenv("KL_BENCH_KELVACTL");
  const std::string kelvactl = other ? other : KELVACTL_BINARY;
  const std::string git = kl::bench::find_program("git");
  if (git.empty()) {
    fmt::print("git is not installed\n");
    return 1;
  }
  std::string scratch_template = (fs::temp_directory_path() / "kl-startup-bench-XXXXXX").string();
  if (!::mkdtemp(scratch_template.data())) return 1;
  const fs::path scratch = scratch_template;
  // A home of its own: no configuration of the user's reaches either tool.
  const std::map<std::string, std::string> env{{"HOME", (scratch / "home").string()},
                                               {"XDG_CONFIG_HOME", (scratch / "config").string()},
                                               {"XDG_CACHE_HOME", (scratch / "cache").string()},
                                               {"PATH", "/usr/bin:/bin"},
                                               {"LANG", "C.UTF-8"}};
  fs::create_directories(scratch / "home");

  const fs::path wc = fs::path(KL_SOURCE_DIR) / "examples" / "workcopy";
  const fs::path repo = scratch / "git";
  int rc = 0;
  kl::bench::print_machine_load();
  {
    const kl::bench::Command ours{"kelvactl --version", kelvactl, {"--version"}, "/", env};
    const kl::bench::Command theirs{"git --version", git, {"--version"}, "/", env};
    kl::bench::print_pair(ours, theirs, kl::bench::time_pair(ours, theirs, pairs));
  }
  if (make_git_twin(wc, repo, git, env)) {
    const kl::bench::Command ours{"kelvactl status (examples/workcopy)", kelvactl, {"status"}, wc.string(),
                                  env};
    const kl::bench::Command theirs{"git status --porcelain", git, {"status", "--porcelain"}, repo.string(), env};
    kl::bench::print_pair(ours, theirs, kl::bench::time_pair(ours, theirs, pairs));
  } else {
    fmt::print("could not make the git repository\n");
    rc = 1;
  }
  fs::remove_all(scratch);
  return rc;
}
