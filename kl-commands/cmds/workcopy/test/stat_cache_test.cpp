// The stat cache only spares reads: status and diff give what a full read
// gives after every kind of edit, and only landings write the cache.
#include "kl-commands/cmds/workcopy/stat_cache.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <functional>

#include <gtest/gtest.h>

#include "kl-commands/cmds/workcopy/test/fake_api.hpp"
#include "kl-commands/cmds/workcopy/test/test_support.hpp"
#include "kl-commands/cmds/workcopy/workcopy.hpp"

namespace kl::cmds {
namespace {

using namespace kl::cmds::test_support;

const Tree kRev5 = {{"layers/a.toml", "a = 1\n"}, {"layers/b.toml", "b = 1\n"}, {"c.toml", "c = 1\n"}};

void pull(const fs::path& dir, std::int64_t rev, const Tree& tree) {
  CommandRun run(dir);
  serve_revision(*run.api, rev, tree);
  ASSERT_TRUE(run_spec_pull({}, run.output));
}

struct timespec mtime_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mtim;
}

void set_mtime(const fs::path& p, struct timespec t) {
  struct timespec times[2] = {t, t};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

// The file at `rel` vouched for as it is now.
std::vector<VouchedFile> as_now(const fs::path& root, const std::string& rel) {
  struct stat st {};
  EXPECT_EQ(::stat((root / rel).c_str(), &st), 0);
  return {VouchedFile{rel, file_stat_of(st)}};
}

// Status and `diff --stat` as text.
std::string status_and_stat(const fs::path& dir) {
  CommandRun status(dir);
  EXPECT_TRUE(run_status(status.output));
  CommandRun stat(dir);
  grammar::DiffArgs args;
  args.stat = true;
  EXPECT_TRUE(run_diff(args, stat.output));
  return status.out.text() + stat.out.text();
}

// The same read without the cache.
std::string full_read(const fs::path& dir) {
  fs::path cache = dir / ".kelvane/stat-cache";
  std::string kept = read_file(cache);
  bool had = fs::exists(cache);
  fs::remove(cache);
  std::string text = status_and_stat(dir);
  if (had) write_file(cache, kept);
  return text;
}

struct EditCase {
  const char* name;
  std::function<void(const fs::path&)> edit;
  const char* expected;
  const char* full_read = nullptr;  // what a full read gives, when it differs
};

// Edits that keep the size and the modification time, replace the file, or
// touch the base: each is found as a full read finds it, but for a base file
// edited in place by hand, which the cache trusts until the next landing.
// The cache is dated a second after the pull, so no file is racily clean.
TEST(StatCache, EveryEditIsFoundAsByAFullRead) {
  const std::string one_changed = "base r5\nM layers/a.toml  (1 syntax error(s))\n layers/a.toml | +1 -1\n 1 file(s) changed\n";
  const std::vector<EditCase> cases = {
      {"same size and modification time",
       [](const fs::path& dir) {
         fs::path a = dir / "layers/a.toml";
         struct timespec before = mtime_of(a);
         write_file(a, "a = 2\n");
         set_mtime(a, before);
       },
       one_changed.c_str()},
      {"touched", [](const fs::path& dir) { set_mtime(dir / "layers/a.toml", {0, UTIME_NOW}); },
       "base r5\nno changes\n 0 file(s) changed\n"},
      {"replaced by a file of the same size",
       [](const fs::path& dir) {
         fs::path a = dir / "layers/a.toml";
         struct timespec before = mtime_of(a);
         write_file(dir / "layers/.other", "a = 2\n");
         set_mtime(dir / "layers/.other", before);
         fs::rename(dir / "layers/.other", a);
       },
       one_changed.c_str()},
      {"base file edited in place",
       [](const fs::path& dir) {
         fs::path base = dir / ".kelvane/base/layers/a.toml";
         struct timespec before = mtime_of(base);
         write_file(base, "a = 2\n");
         set_mtime(base, before);
       },
       "base r5\nno changes\n 0 file(s) changed\n",
       "base r5\nM layers/a.toml  (1 syntax error(s))\n layers/a.toml | +1 -1\n 1 file(s) changed\n"},
      {"base file replaced by rename",
       [](const fs::path& dir) {
         fs::path base = dir / ".kelvane/base/layers/a.toml";
         struct timespec before = mtime_of(base);
         write_file(dir / ".kelvane/base/layers/.other", "a = 2\n");
         set_mtime(dir / ".kelvane/base/layers/.other", before);
         fs::rename(dir / ".kelvane/base/layers/.other", base);
       },
       "base r5\nM layers/a.toml  (1 syntax error(s))\n layers/a.toml | +1 -1\n 1 file(s) changed\n"},
      {"base file added and removed by hand",
       [](const fs::path& dir) {
         write_file(dir / ".kelvane/base/layers/extra.toml", "e = 1\n");
         fs::remove(dir / ".kelvane/base/c.toml");
       },
       "base r5\nA c.toml  (1 syntax error(s))\nD layers/extra.toml\n c.toml | +1 -0 (added)\n layers/extra.toml | "
       "+0 -1 (deleted)\n 2 file(s) changed\n"},
      {"directory removed whole", [](const fs::path& dir) { fs::remove_all(dir / "layers"); },
       "base r5\nD layers/a.toml\nD layers/b.toml\n layers/a.toml | +0 -1 (deleted)\n layers/b.toml | +0 -1 "
       "(deleted)\n 2 file(s) changed\n"},
      {"base directory added by hand",
       [](const fs::path& dir) { write_file(dir / ".kelvane/base/extra/deep/x.toml", "x = 1\n"); },
       "base r5\nD extra/deep/x.toml\n extra/deep/x.toml | +0 -1 (deleted)\n 1 file(s) changed\n"},
      {"deleted and added",
       [](const fs::path& dir) {
         fs::remove(dir / "c.toml");
         write_file(dir / "layers/new.toml", "n = 1\n");
       },
       "base r5\nD c.toml\nA layers/new.toml  (1 syntax error(s))\n c.toml | +0 -1 (deleted)\n layers/new.toml | "
       "+1 -0 (added)\n 2 file(s) changed\n"},
  };
  for (const EditCase& c : cases) {
    TempDir t;
    pull(t.path(), 5, kRev5);
    fs::path cache = t.path() / ".kelvane/stat-cache";
    ASSERT_TRUE(fs::exists(cache));
    set_mtime(cache, {mtime_of(cache).tv_sec + 1, 0});
    c.edit(t.path());
    EXPECT_EQ(status_and_stat(t.path()), c.expected) << c.name;
    EXPECT_EQ(full_read(t.path()), c.full_read != nullptr ? c.full_read : c.expected) << c.name;
  }
}

// A rebase writes the cache for the new revision: its merged files are read,
// the files equal to the new base are not, and a later edit is found.
TEST(StatCache, RebaseWritesTheCacheOfTheNewBase) {
  TempDir t;
  pull(t.path(), 5, kRev5);
  write_file(t.path() / "layers/a.toml", "a = 1\nmine = 1\n");
  CommandRun run(t.path());
  serve_revision(*run.api, 6, {{"layers/a.toml", "top = 0\na = 1\n"}, {"layers/b.toml", "b = 6\n"}, {"c.toml", "c = 1\n"}});
  ASSERT_EQ(run_rebase(run.output).value(), 0);
  auto cache = StatCache::load(t.path(), 6);
  ASSERT_TRUE(cache);
  EXPECT_EQ(cache->paths().size(), 2u);  // b.toml and c.toml; a.toml holds the local edit
  EXPECT_FALSE(StatCache::load(t.path(), 5));
  const std::string merged = "base r6\nM layers/a.toml  (1 syntax error(s))\n layers/a.toml | +1 -0\n 1 file(s) changed\n";
  EXPECT_EQ(status_and_stat(t.path()), merged);
  fs::path b = t.path() / "layers/b.toml";
  struct timespec before = mtime_of(b);
  write_file(b, "b = 7\n");
  set_mtime(b, before);
  EXPECT_EQ(status_and_stat(t.path()), full_read(t.path()));
  EXPECT_NE(status_and_stat(t.path()), merged);
}

// A file whose stat data the cache holds counts as unchanged only when it
// was last changed before the cache was written; at the same time it is read.
// (The cache here is made to hold an edited file, so a hit shows.)
TEST(StatCache, RacilyCleanFilesAreRead) {
  TempDir t;
  pull(t.path(), 5, kRev5);
  fs::path a = t.path() / "layers/a.toml";
  write_file(a, "a = 2\n");
  write_stat_cache(t.path(), 5, as_now(t.path(), "layers/a.toml"));
  fs::path cache = t.path() / ".kelvane/stat-cache";
  ASSERT_EQ(StatCache::load(t.path(), 5)->paths(), std::vector<std::string>{"layers/a.toml"});
  struct timespec edited = mtime_of(a);
  set_mtime(cache, edited);
  EXPECT_EQ(status_and_stat(t.path()),
            "base r5\nM layers/a.toml  (1 syntax error(s))\n layers/a.toml | +1 -1\n 1 file(s) changed\n");
  set_mtime(cache, {edited.tv_sec + 1, edited.tv_nsec});
  EXPECT_EQ(status_and_stat(t.path()), "base r5\nno changes\n 0 file(s) changed\n");
}

// Made for another revision, or damaged, the cache is not used.
TEST(StatCache, OnlyAMatchingCacheIsUsed) {
  TempDir t;
  pull(t.path(), 5, kRev5);
  fs::path a = t.path() / "layers/a.toml";
  write_file(a, "a = 2\n");
  fs::path cache = t.path() / ".kelvane/stat-cache";
  const std::string changed = "base r5\nM layers/a.toml  (1 syntax error(s))\n layers/a.toml | +1 -1\n 1 file(s) changed\n";
  write_stat_cache(t.path(), 4, as_now(t.path(), "layers/a.toml"));
  set_mtime(cache, {mtime_of(a).tv_sec + 1, 0});
  EXPECT_EQ(status_and_stat(t.path()), changed);
  write_stat_cache(t.path(), 5, as_now(t.path(), "layers/a.toml"));
  std::string text = read_file(cache);
  write_file(cache, text.substr(0, text.size() - 4));  // without its last line
  set_mtime(cache, {mtime_of(a).tv_sec + 1, 0});
  EXPECT_EQ(status_and_stat(t.path()), changed);
}

// Status and diff only read the cache: they never make, change or drop it.
TEST(StatCache, StatusAndDiffNeverWriteIt) {
  TempDir t;
  pull(t.path(), 5, kRev5);
  fs::path cache = t.path() / ".kelvane/stat-cache";
  std::string before = read_file(cache);
  struct timespec written = mtime_of(cache);
  write_file(t.path() / "layers/a.toml", "a = 2\n");
  (void)status_and_stat(t.path());
  EXPECT_EQ(read_file(cache), before);
  EXPECT_EQ(mtime_of(cache).tv_nsec, written.tv_nsec);
  fs::remove(cache);
  (void)status_and_stat(t.path());
  EXPECT_FALSE(fs::exists(cache));
}

// Restore drops the cache and writes it again with the files still equal to
// their base, the restored ones included.
TEST(StatCache, RestoreKeepsTheFilesEqualToTheirBase) {
  TempDir t;
  pull(t.path(), 5, kRev5);
  write_file(t.path() / "layers/a.toml", "a = 2\n");
  write_file(t.path() / "layers/b.toml", "b = 2\n");
  CommandRun run(t.path());
  run.api->on("/api/v1/spec/revisions/5/files?path=layers%2Fa.toml", 200, "a = 1\n");
  grammar::RestoreArgs args;
  args.revision = 5;
  args.paths = {"layers/a.toml"};
  ASSERT_TRUE(run_restore(args, run.output));
  auto cache = StatCache::load(t.path(), 5);
  ASSERT_TRUE(cache);
  std::vector<std::string> paths = cache->paths();
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{"c.toml", "layers/a.toml"}));
  EXPECT_EQ(status_and_stat(t.path()), full_read(t.path()));
}

}  // namespace
}  // namespace kl::cmds
