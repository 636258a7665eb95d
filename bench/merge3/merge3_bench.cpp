// Compares the project's line diff, three-way merge, status and diff with git
// on the same generated inputs:
//   - the unified diff of two 100,000-line files (related, then unrelated),
//     next to `git diff --no-index`;
//   - the merge of two 100,000-line descendants of one base, next to
//     `git merge-file`;
//   - `kelvactl status` and `kelvactl diff --stat` as whole processes on a
//     working copy of 10,000 files made by a pull, with 1,000 then edited,
//     next to `git status --porcelain` and `git diff --stat` on the same tree
//     committed to a git repository;
//   - `spec pull` of 10,000 and of 100,000 small files (into an empty
//     directory, then onto a working copy of the previous revision), with the
//     ratio of the two: a landing must stay linear in the number of files.
// Each comparison prints both times and the ratio ours / git (below 1: faster).
// Usage: kl_merge3_bench [scratch directory] [merge|status|pull ...]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <vector>
#include <algorithm>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "bench/common/processes.hpp"
#include "kl-commands/api/io.hpp"
#include "kl-commands/api/transport.hpp"
#include "kl-commands/api/output.hpp"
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

// The medians of `ours` and `git` run in turn, ten pairs, in seconds.
void report_processes(const char* what, std::vector<std::string> ours, const fs::path& wc,
                      std::vector<std::string> git, const fs::path& repo) {
  const auto env = kl::bench::current_environment();
  const std::string git_program = kl::bench::find_program("git");
  const kl::bench::Command a{"kelvactl", KELVACTL_BINARY, std::move(ours), wc.string(), env};
  const kl::bench::Command b{"git", git_program, std::move(git), repo.string(), env};
  const auto times = kl::bench::time_pair(a, b, 10);
  if (!times.failure.empty()) {
    fmt::print("{:<38} failed: {}\n", what, times.failure);
    return;
  }
  report(what, times.a_ms / 1000, times.b_ms / 1000);
}

// A working copy of 10,000 files made by a landing (a pull, which writes
// the stat cache as every landing does), then 1,000 of them edited; the same
// files committed to a git repository and edited the same way. Both tools run
// as whole processes.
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
  shell(fmt::format("cd '{}' && git status --porcelain >/dev/null", repo.string()));  // git refreshes its index

  report_processes("status, 10,000 files, 1,000 changed", {"status"}, wc, {"status", "--porcelain"}, repo);
  report_processes("diff --stat, same tree", {"diff", "--stat"}, wc, {"diff", "--stat"}, repo);
}

// The server of a pull: the latest revision and its archive.
class ArchiveServer final : public kl::api::Transport {
 public:
  std::int64_t revision = 0;
  std::string archive;
  std::optional<std::string> server_url() const override { return "https://bench.test"; }
  kl::core::Result<kl::api::ApiResponse> send(const kl::api::ApiRequest& request) override {
    if (request.path == "/api/v1/spec/revisions/latest") {
      return kl::api::ApiResponse{200, {}, fmt::format("{{\"revision\":{}}}", revision)};
    }
    if (request.path == fmt::format("/api/v1/spec/revisions/{}/archive", revision)) {
      return kl::api::ApiResponse{200, {}, archive};
    }
    return kl::api::ApiResponse{404, {}, "{}"};
  }
};

// Small spec files, 100 to a directory.
kl::cmds::Tree small_files(int count, int revision) {
  kl::cmds::Tree tree;
  for (int i = 0; i < count; ++i) {
    tree.emplace(fmt::format("layers/team{}/file{}.toml", i / 100, i), fmt::format("key = \"r{} {}\"\n", revision, i));
  }
  return tree;
}

// Times of a pull into an empty directory and of a pull of the next
// revision onto it.
std::pair<double, double> pull_times(const fs::path& dir, int count) {
  auto server = std::make_shared<ArchiveServer>();
  kl::api::StringWriter out, err;
  kl::api::Output output;
  output.out = &out;
  output.err = &err;
  output.client = server;
  std::string first = kl::cmds::test_support::archive_of(small_files(count, 1));
  std::string second = kl::cmds::test_support::archive_of(small_files(count, 2));
  double fresh = 1e30, onto = 1e30;
  for (int round = 0; round < 2; ++round) {
    fs::path wc = dir / fmt::format("pull-{}", count);
    fs::remove_all(wc);
    output.cwd = wc;
    server->revision = 1;
    server->archive = first;
    auto start = std::chrono::steady_clock::now();
    auto r1 = kl::cmds::run_spec_pull({}, output);
    auto middle = std::chrono::steady_clock::now();
    server->revision = 2;
    server->archive = second;
    auto r2 = kl::cmds::run_spec_pull({}, output);
    auto end = std::chrono::steady_clock::now();
    if (!r1 || !r2) {
      fmt::print("pull failed: {}\n", !r1 ? r1.error().text() : r2.error().text());
      return {0, 0};
    }
    fresh = std::min(fresh, std::chrono::duration<double>(middle - start).count());
    onto = std::min(onto, std::chrono::duration<double>(end - middle).count());
    fs::remove_all(wc);
  }
  return {fresh, onto};
}

void bench_pull(const fs::path& dir) {
  auto [small_fresh, small_onto] = pull_times(dir, 10000);
  auto [large_fresh, large_onto] = pull_times(dir, 100000);
  fmt::print("{:<38} 10,000 {:7.3f} s   100,000 {:7.3f} s   ratio {:6.2f}\n", "spec pull into an empty directory",
             small_fresh, large_fresh, large_fresh / small_fresh);
  fmt::print("{:<38} 10,000 {:7.3f} s   100,000 {:7.3f} s   ratio {:6.2f}\n", "spec pull onto the previous revision",
             small_onto, large_onto, large_onto / small_onto);
}

}  // namespace

int main(int argc, char** argv) {
  fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "kl-merge3-bench";
  std::vector<std::string> only(argv + std::min(argc, 2), argv + argc);
  auto wanted = [&](const char* section) { return only.empty() || std::find(only.begin(), only.end(), section) != only.end(); };
  fs::remove_all(dir);
  fs::create_directories(dir);
  if (wanted("merge")) bench_diff_and_merge(dir);
  if (wanted("status")) bench_status_and_diff(dir);
  if (wanted("pull")) bench_pull(dir);
  if (std::getenv("KL_BENCH_KEEP") == nullptr) fs::remove_all(dir);
  return 0;
}
