// Compares the merge with `git merge-file` on generated inputs where each
// side is made from the base only by deleting base lines and inserting fresh
// lines found nowhere else, so every alignment is unambiguous. Where both
// report no conflict the merged texts must be equal.
//
// Rules where this merge knowingly differs from git, left out of the
// comparison: hunks of the two sides that touch (one starts where the other
// ends) always conflict here; a clean merge of texts that all lack a final
// line feed drops the final line feed here. The generated texts all end in a
// line feed, and only cases that both call clean are compared.

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <sys/wait.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "kl-commands/merge3/merge3.hpp"
#include "tests/support/files.hpp"

namespace kl::merge3 {
namespace {

namespace fs = std::filesystem;

using kl::test_support::write_file;

struct GitMerge {
  std::string text;
  int conflicts = 0;
};

GitMerge git_merge_file(const fs::path& dir, const std::string& base, const std::string& ours,
                        const std::string& theirs) {
  write_file(dir / "base", base);
  write_file(dir / "ours", ours);
  write_file(dir / "theirs", theirs);
  std::string cmd = "git merge-file -p '" + (dir / "ours").string() + "' '" +
                    (dir / "base").string() + "' '" + (dir / "theirs").string() + "' 2>/dev/null";
  GitMerge r;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return {"", -1};
  char buf[4096];
  std::size_t n = 0;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.text.append(buf, n);
  int status = pclose(p);
  r.conflicts = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

std::string make_side(const std::vector<std::string>& base, std::mt19937& rng, int& fresh,
                      const char* tag) {
  std::string out;
  for (std::size_t i = 0; i <= base.size(); ++i) {
    if (rng() % 6 == 0) {
      int count = 1 + static_cast<int>(rng() % 3);
      for (int k = 0; k < count; ++k) out += fmt::format("{}{}\n", tag, fresh++);
    }
    if (i < base.size() && rng() % 7 != 0) out += base[i];
  }
  return out;
}

TEST(GitMergeFile, CleanMergesAgree) {
  if (std::system("git --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "git not installed";
  kl::test_support::TempDir tmp;
  const fs::path& dir = tmp.path();
  std::mt19937 rng(2024);
  int compared = 0;
  int fresh = 0;
  for (int round = 0; round < 150; ++round) {
    std::vector<std::string> base;
    std::size_t n = 5 + rng() % 30;
    for (std::size_t i = 0; i < n; ++i) base.push_back("base" + std::to_string(i) + "\n");
    std::string base_text;
    for (const std::string& l : base) base_text += l;
    std::string ours = make_side(base, rng, fresh, "o");
    std::string theirs = make_side(base, rng, fresh, "t");
    MergeResult mine = merge3(base_text, ours, theirs, "ours", "theirs");
    GitMerge git = git_merge_file(dir, base_text, ours, theirs);
    ASSERT_GE(git.conflicts, 0);
    if (mine.conflicts == 0 && git.conflicts == 0) {
      ++compared;
      EXPECT_EQ(mine.text, git.text) << "base:\n" << base_text << "ours:\n" << ours << "theirs:\n" << theirs;
    }
    // A merge git finds clean is never reported clean here with other text,
    // and one that git finds in conflict is never clean here.
    if (git.conflicts > 0) {
      EXPECT_GT(mine.conflicts, 0u) << "base:\n" << base_text << "ours:\n" << ours << "theirs:\n" << theirs;
    }
  }
  EXPECT_GT(compared, 20);
}

}  // namespace
}  // namespace kl::merge3
