// Compares the project's line diff, three-way merge, status and diff with git
// on the same generated inputs:
//   - the unified diff of two 100,000-line files (related, then unrelated),
//     next to `git diff --no-index`;
//   - the merge of two 100,000-line descendants of one base, next to
//     `git merge-file`;
//   - `kelvactl status` and `kelvactl diff --stat` as whole processes on a
//     working copy of 10,000 and of 100,000 files made by a pull, with 1,000
//     of them then appended to, next to `git status --porcelain` and `git diff --stat`
//     on the same tree committed to a git repository;
//   - `kelvactl spec pull` as a whole process against the tests' fake server,
//     of 10,000 and of 100,000 files of about 480 bytes: into an empty
//     directory next to `tar xzf` of the same archive and to a git checkout
//     of the same tree into an empty directory with a new index, and onto a
//     working copy of the previous revision next to `git checkout` of the
//     next commit.
// The process comparisons run in pairs and print each side's median time and
// peak resident memory and the median of the pairs' ratios ours / theirs
// (below 1: faster), after the machine's load.
// Usage: kl_merge3_bench [scratch directory] [merge|status|pull|status-N|pull-N ...]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <functional>
#include <random>
#include <vector>
#include <algorithm>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "bench/common/processes.hpp"
#include "tests/fake-server/fake_server.hpp"
#include "kl-commands/record/output.hpp"
#include "kl-commands/cmds/workcopy/test/fake_api.hpp"
#include "kl-commands/cmds/workcopy/working_copy.hpp"
#include "kl-commands/cmds/workcopy/workcopy.hpp"
#include "kl-commands/merge3/merge3.hpp"
#include "kl-commands/merge3/unified.hpp"

namespace fs = std::filesystem;

namespace {

double seconds(const std::function<void()>& f, int repeat = 3) {
  double best = 1e30;
  for (int i = 0; i < repeat; ++i) {
    auto start = std::chrono::steady_clock::now();
    f();
    std::chrono::duration<double> d = std::chrono::steady_clock::now() - start;
    best = std::min(best, d.count());
  }
  return best;
}

void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

int shell(const std::string& cmd) { return std::system(cmd.c_str()); }

void report(const char* what, double ours, double git) {
  fmt::print("{:<38} ours {:8.3f} s   git {:8.3f} s   ratio {:6.2f}\n", what, ours, git, ours / git);
}

std::string numbered_lines(std::size_t n, std::mt19937& rng, const char* prefix, int change_every) {
  std::string text;
  for (std::size_t i = 0; i < n; ++i) {
    if (change_every > 0 && rng() % static_cast<unsigned>(change_every) == 0) {
      text += fmt::format("{} changed {} {}\n", prefix, i, rng());
    } else {
      text += fmt::format("line {} of the base text = {}\n", i, i * 7919 % 100003);
    }
  }
  return text;
}

void bench_diff_and_merge(const fs::path& dir) {
  std::mt19937 rng(42);
  std::string base = numbered_lines(100000, rng, "", 0);
  std::mt19937 r1(1), r2(2);
  std::string ours = numbered_lines(100000, r1, "ours", 50);
  std::string theirs = numbered_lines(100000, r2, "theirs", 50);
  write_file(dir / "base", base);
  write_file(dir / "ours", ours);
  write_file(dir / "theirs", theirs);

  double our_diff = seconds([&] { (void)kl::merge3::render_unified_diff("f", base, ours); });
  std::string git_diff = fmt::format("git diff --no-index --no-color '{}' '{}' >/dev/null", (dir / "base").string(),
                                     (dir / "ours").string());
  double git_diff_time = seconds([&] { shell(git_diff); });
  report("diff of 100,000-line files", our_diff, git_diff_time);

  std::mt19937 r3(3);
  std::string unrelated;
  for (int i = 0; i < 100000; ++i) unrelated += fmt::format("unrelated {} {}\n", i, r3());
  write_file(dir / "unrelated", unrelated);
  double our_unrelated = seconds([&] { (void)kl::merge3::render_unified_diff("f", base, unrelated); });
  std::string git_unrelated = fmt::format("git diff --no-index --no-color '{}' '{}' >/dev/null",
                                          (dir / "base").string(), (dir / "unrelated").string());
  double git_unrelated_time = seconds([&] { shell(git_unrelated); });
  report("diff of unrelated 100,000-line files", our_unrelated, git_unrelated_time);

  double our_merge = seconds([&] { (void)kl::merge3::merge3(base, ours, theirs, "ours", "theirs"); });
  std::string git_merge = fmt::format("git merge-file -p '{}' '{}' '{}' >/dev/null", (dir / "ours").string(),
                                      (dir / "base").string(), (dir / "theirs").string());
  double git_merge_time = seconds([&] { shell(git_merge); });
  report("merge of 100,000-line files", our_merge, git_merge_time);
}

// The kelvactl binary timed: KL_BENCH_KELVACTL when set (a kept build, to
// time an earlier version on the same inputs), else the one built here.
std::string kelvactl_binary() {
  const char* kept = std::getenv("KL_BENCH_KELVACTL");
  return kept != nullptr && *kept != '\0' ? kept : KELVACTL_BINARY;
}

// A fake server of spec revisions, and the environment of a kelvactl that
// talks to it.
struct RevisionServer {
  kl::fake_server::FakeServer server;
  std::map<std::string, std::string> env;

  explicit RevisionServer(const fs::path& home) : env(kl::bench::current_environment()) {
    env["HOME"] = home.string();
    env["XDG_CONFIG_HOME"] = (home / "config").string();
    env["XDG_CACHE_HOME"] = (home / "cache").string();
    env["KELVACTL_SERVER"] = server.url();
    env["KELVACTL_TOKEN"] = "tok";
  }
  void serve(int revision, const std::string& archive, bool latest) {
    using kl::fake_server::Reply;
    if (latest) server.on("GET", "/api/v1/spec/revisions/latest", Reply::json(200, {{"revision", revision}}));
    server.on("GET", fmt::format("/api/v1/spec/revisions/{}/archive", revision),
              Reply::text(200, archive, "application/gzip"));
  }
};

// `ours` (kelvactl) and `git` run in turn, ten pairs.
void report_processes(const std::string& what, std::vector<std::string> ours, const fs::path& wc,
                      std::vector<std::string> git, const fs::path& repo) {
  const auto env = kl::bench::current_environment();
  const std::string git_program = kl::bench::find_program("git");
  const kl::bench::Command a{what, kelvactl_binary(), std::move(ours), wc.string(), env};
  const kl::bench::Command b{"git", git_program, std::move(git), repo.string(), env};
  kl::bench::print_pair(a, b, kl::bench::time_pair(a, b, 10));
}

std::string twenty_lines(int i) {
  std::string text;
  for (int k = 0; k < 20; ++k) text += fmt::format("key_{} = \"value {} {}\"\n", k, i, k);
  return text;
}

// A working copy of `count` files made by a landing (a pull, which writes
// the stat cache as every landing does), then 1,000 of them appended to; the same
// files committed to a git repository and edited the same way. Both tools run
// as whole processes.
void bench_status_and_diff(const fs::path& dir, int count) {
  kl::cmds::Tree tree;
  for (int i = 0; i < count; ++i) tree.emplace(fmt::format("layers/team{}/file{}.toml", i / 100, i), twenty_lines(i));
  fs::path wc = dir / fmt::format("wc-{}", count);
  fs::path repo = dir / fmt::format("repo-{}", count);
  RevisionServer revisions(dir / "home");
  revisions.serve(1, kl::cmds::test_support::archive_of(tree), true);
  kl::bench::Command pull{"", kelvactl_binary(), {"spec", "pull", wc.string()}, dir.string(), revisions.env};
  if (kl::bench::run_process(pull) != 0) {
    fmt::print("could not pull the working copy\n");
    return;
  }
  for (const auto& [path, text] : tree) write_file(repo / path, text);
  shell(fmt::format("cd '{}' && git init -q && git add -A && git -c user.name=b -c user.email=b@b commit -qm base",
                    repo.string()));
  int n = 0;
  for (const auto& [path, text] : tree) {
    if (n++ % (count / 1000) != 0) continue;
    std::string edited = text + "added = true\n";
    write_file(wc / path, edited);
    write_file(repo / path, edited);
  }
  shell(fmt::format("cd '{}' && git status --porcelain >/dev/null", repo.string()));  // git refreshes its index

  report_processes(fmt::format("status, {} files, 1000 changed", count), {"status"}, wc,
                   {"status", "--porcelain"}, repo);
  report_processes(fmt::format("diff --stat, {} files", count), {"diff", "--stat"}, wc, {"diff", "--stat"}, repo);
  if (std::getenv("KL_BENCH_KEEP") != nullptr) return;  // left for a profiler
  fs::remove_all(wc);
  fs::remove_all(repo);
}

// Spec files of about 480 bytes, 100 to a directory.
kl::cmds::Tree small_files(int count, int revision) {
  kl::cmds::Tree tree;
  for (int i = 0; i < count; ++i) {
    std::string text;
    for (int k = 0; k < 12; ++k) text += fmt::format("key_{:02} = \"r{} file {:06} line {:02}\"\n", k, revision, i, k);
    tree.emplace(fmt::format("layers/team{}/file{}.toml", i / 100, i), std::move(text));
  }
  return tree;
}

void fresh_dir(const fs::path& p) {
  fs::remove_all(p);
  fs::create_directories(p);
}

// Pulls of `count` files as whole processes against the fake server, beside
// tar and git on the same tree.
void bench_pull(const fs::path& dir, int count, int pairs) {
  const fs::path root = dir / fmt::format("pull-{}", count);
  fs::create_directories(root);
  RevisionServer revisions(root / "home");
  const fs::path repo = root / "repo";
  {
    const kl::cmds::Tree first = small_files(count, 1);
    const kl::cmds::Tree second = small_files(count, 2);
    const std::string first_archive = kl::cmds::test_support::archive_of(first);
    std::ofstream(root / "r1.tar.gz", std::ios::binary) << first_archive;
    revisions.serve(1, first_archive, false);
    revisions.serve(2, kl::cmds::test_support::archive_of(second), true);
    // The same two revisions as two commits of a git repository.
    for (const auto& [path, text] : first) write_file(repo / path, text);
    shell(fmt::format("cd '{}' && git init -q && git add -A && git -c user.name=b -c user.email=b@b commit -qm r1 && "
                      "git tag r1", repo.string()));
    for (const auto& [path, text] : second) write_file(repo / path, text);
    shell(fmt::format("cd '{}' && git add -A && git -c user.name=b -c user.email=b@b commit -qm r2 && git tag r2 && "
                      "git checkout -q r1", repo.string()));
  }

  const auto& env = revisions.env;
  const std::string git = kl::bench::find_program("git");
  const std::string tar = kl::bench::find_program("tar");
  const fs::path target = root / "wc";
  const fs::path untarred = root / "untarred";
  const fs::path checkout = root / "checkout";
  const fs::path index = root / "checkout.index";
  const fs::path repo_git = repo / ".git";

  kl::bench::Command pull_fresh{fmt::format("spec pull, {} files, into an empty directory", count), kelvactl_binary(),
                                {"spec", "pull", "--revision", "1", target.string()}, root.string(), env,
                                [&] { fs::remove_all(target); }};
  kl::bench::Command untar{"tar xzf", tar, {"xzf", (root / "r1.tar.gz").string(), "-C", untarred.string()},
                           root.string(), env, [&] { fresh_dir(untarred); }};
  auto git_env = env;
  git_env["GIT_INDEX_FILE"] = index.string();
  kl::bench::Command git_fresh{"git checkout into an empty directory", git,
                               {"--git-dir", repo_git.string(), "--work-tree", checkout.string(), "checkout", "-f",
                                "r1", "--", "."},
                               root.string(), git_env, [&] {
                                 fresh_dir(checkout);
                                 fs::remove(index);
                               }};
  kl::bench::print_pair(pull_fresh, untar, kl::bench::time_pair(pull_fresh, untar, pairs));
  kl::bench::print_pair(pull_fresh, git_fresh, kl::bench::time_pair(pull_fresh, git_fresh, pairs));

  // Onto the previous revision: every file changes. The copy is put back at
  // r1 by a pull (which writes the stat cache, as after any landing).
  kl::bench::Command back{"", kelvactl_binary(), {"spec", "pull", "--revision", "1", target.string()}, root.string(), env};
  kl::bench::Command pull_onto{fmt::format("spec pull, {} files, onto r1", count), kelvactl_binary(),
                               {"spec", "pull", "--revision", "2", target.string()}, root.string(), env,
                               [&] { (void)kl::bench::run_process(back); }};
  kl::bench::Command git_back{"", git, {"checkout", "-q", "-f", "r1"}, repo.string(), env};
  kl::bench::Command git_onto{"git checkout of the next commit", git, {"checkout", "-q", "r2"}, repo.string(), env,
                              [&] { (void)kl::bench::run_process(git_back); }};
  fs::remove_all(target);
  kl::bench::print_pair(pull_onto, git_onto, kl::bench::time_pair(pull_onto, git_onto, pairs));
  fs::remove_all(root);
}

}  // namespace

int main(int argc, char** argv) {
  fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "kl-merge3-bench";
  std::vector<std::string> only(argv + std::min(argc, 2), argv + argc);
  auto wanted = [&](const char* section) { return only.empty() || std::find(only.begin(), only.end(), section) != only.end(); };
  fs::remove_all(dir);
  fs::create_directories(dir);
  kl::bench::print_machine_load();
  if (wanted("merge")) bench_diff_and_merge(dir);
  // "status" and "pull" run both sizes; "status-10000", "pull-100000" and
  // so on one of them.
  auto sized = [&](const char* section, int count) {
    return wanted(section) || wanted(fmt::format("{}-{}", section, count).c_str());
  };
  for (int count : {10000, 100000}) {
    if (sized("status", count)) bench_status_and_diff(dir, count);
  }
  // KL_BENCH_PAIRS sets the pairs of each pull comparison (for a profiler's run).
  const char* pairs = std::getenv("KL_BENCH_PAIRS");
  const int pull_pairs = pairs != nullptr ? std::max(1, std::atoi(pairs)) : 0;
  if (sized("pull", 10000)) bench_pull(dir, 10000, pull_pairs > 0 ? pull_pairs : 5);
  if (sized("pull", 100000)) bench_pull(dir, 100000, pull_pairs > 0 ? pull_pairs : 3);
  if (std::getenv("KL_BENCH_KEEP") == nullptr) fs::remove_all(dir);
  return 0;
}
