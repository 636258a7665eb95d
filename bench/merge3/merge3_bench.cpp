// Compares the project's line diff, three-way merge, status and diff with git
// on the same generated inputs:
//   - the unified diff of two 100,000-line files (related, then unrelated),
//     next to `git diff --no-index`;
//   - the merge of two 100,000-line descendants of one base, next to
//     `git merge-file`;
//   - status and `diff --stat` of a working copy of 10,000 files with 1,000
//     changed, next to `git status` and `git diff --stat` on the same tree
//     committed to a git repository.
// Each line prints both times and the ratio ours / git (below 1: faster).
// Usage: kl_merge3_bench [scratch directory]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>

#include <fmt/format.h>

#include "kl-commands/api/io.hpp"
#include "kl-commands/api/output.hpp"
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

void bench_status_and_diff(const fs::path& dir) {
  kl::cmds::Tree tree;
  for (int i = 0; i < 10000; ++i) {
    std::string text;
    for (int k = 0; k < 20; ++k) text += fmt::format("key_{} = \"value {} {}\"\n", k, i, k);
    tree.emplace(fmt::format("layers/team{}/file{}.toml", i % 100, i), std::move(text));
  }
  fs::path wc = dir / "wc";
  fs::path repo = dir / "repo";
  if (!kl::cmds::write_working_tree(wc, kl::cmds::BaseInfo{1, std::nullopt}, tree)) {
    fmt::print("could not write the working copy\n");
    return;
  }
  for (const auto& [path, text] : tree) write_file(repo / path, text);
  shell(fmt::format("cd '{}' && git init -q && git add -A && git -c user.name=b -c user.email=b@b commit -qm base",
                    repo.string()));
  int n = 0;
  for (const auto& [path, text] : tree) {
    if (n++ % 10 != 0) continue;
    std::string edited = text + "added = true\n";
    write_file(wc / path, edited);
    write_file(repo / path, edited);
  }

  kl::api::StringWriter out, err;
  kl::api::Output output;
  output.cwd = wc;
  output.out = &out;
  output.err = &err;
  double our_status = seconds([&] {
    out.clear();
    (void)kl::cmds::run_status(output);
  });
  double git_status = seconds([&] { shell(fmt::format("cd '{}' && git status --porcelain >/dev/null", repo.string())); });
  report("status, 10,000 files, 1,000 changed", our_status, git_status);

  kl::grammar::DiffArgs stat;
  stat.stat = true;
  double our_stat = seconds([&] {
    out.clear();
    (void)kl::cmds::run_diff(stat, output);
  });
  double git_stat = seconds([&] { shell(fmt::format("cd '{}' && git diff --stat >/dev/null", repo.string())); });
  report("diff --stat, same tree", our_stat, git_stat);
}

}  // namespace

int main(int argc, char** argv) {
  fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "kl-merge3-bench";
  fs::remove_all(dir);
  fs::create_directories(dir);
  bench_diff_and_merge(dir);
  bench_status_and_diff(dir);
  if (std::getenv("KL_BENCH_KEEP") == nullptr) fs::remove_all(dir);
  return 0;
}
