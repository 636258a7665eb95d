#include "kl-commands/cmds/workcopy/spec_tree.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "kl-commands/cmds/workcopy/safe_fs.hpp"
#include "kl-commands/cmds/workcopy/test/test_support.hpp"

namespace kl::cmds {
namespace {

using namespace kl::cmds::test_support;

TEST(ReadTree, SkipsHiddenLinksAndOtherNames) {
  TempDir t;
  write_file(t.path() / "a.toml", "a = 1\n");
  write_file(t.path() / ".hidden.toml", "x\n");
  write_file(t.path() / "notes.txt", "x\n");
  write_file(t.path() / "layers/x.TOML", "x\n");
  write_file(t.path() / "layers/b.toml", "b\n");
  write_file(t.path() / "toml", "x\n");
  write_file(t.path() / ".kelvane/base/a.toml", "x\n");
  fs::create_symlink(t.path() / "a.toml", t.path() / "b.toml");
  fs::create_directories(t.path() / "linked");
  fs::create_directory_symlink(t.path() / "layers", t.path() / "linkdir");
  ::mkfifo((t.path() / "fifo.toml").c_str(), 0644);
  auto tree = read_tree(t.path());
  ASSERT_TRUE(tree) << tree.error().text();
  EXPECT_EQ(*tree, (Tree{{"a.toml", "a = 1\n"}, {"layers/b.toml", "b\n"}}));
}

TEST(ReadTree, MissingDirectoryIsEmptyAndBadUtf8Fails) {
  TempDir t;
  EXPECT_EQ(read_tree(t.path() / "nope").value(), Tree{});
  write_file(t.path() / "bad.toml", "\xff\xfe");
  auto tree = read_tree(t.path());
  ASSERT_FALSE(tree);
  EXPECT_EQ(tree.error().message(), "reading " + (t.path() / "bad.toml").string());
}

struct RefusedArchive {
  const char* name;
  const char* path;
};

class ArchiveRefusal : public ::testing::TestWithParam<RefusedArchive> {};

TEST_P(ArchiveRefusal, RefusesWholeArchive) {
  std::string bytes = make_archive({{"layers/a.toml", "a\n"}, {GetParam().path, "x\n"}});
  auto tree = unpack_spec_archive(bytes);
  ASSERT_FALSE(tree);
  EXPECT_EQ(tree.error().text(), std::string("archive contains an invalid path ") + GetParam().path);
}

INSTANTIATE_TEST_SUITE_P(Paths, ArchiveRefusal,
                         ::testing::Values(RefusedArchive{"dotdot", "../x.toml"},
                                           RefusedArchive{"absolute", "/etc/x.toml"},
                                           RefusedArchive{"dot_prefix", "./layers/a.toml"},
                                           RefusedArchive{"readme", "README.md"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(UnpackArchive, SkipsLinksDevicesAndDirectories) {
  std::string bytes = make_archive({
      {"layers/", "", AE_IFDIR},
      {"layers/a.toml", "a = 1\n"},
      {"x.toml", "", AE_IFLNK, "layers/a.toml"},
      {"h.toml", "", AE_IFREG, "layers/a.toml", true},
      {"dev.toml", "", AE_IFCHR},
      {"fifo.toml", "", AE_IFIFO},
      {"../evil", "", AE_IFLNK, "/etc/passwd"},
  });
  auto tree = unpack_spec_archive(bytes);
  ASSERT_TRUE(tree) << tree.error().text();
  EXPECT_EQ(*tree, (Tree{{"layers/a.toml", "a = 1\n"}}));
}

TEST(UnpackArchive, LaterEntryReplacesEarlierAndLongNamesWork) {
  std::string long_name = std::string(150, 'n') + "/" + std::string(120, 'm') + ".toml";
  std::string bytes = make_archive({{"a.toml", "1\n"}, {"a.toml", "2\n"}, {long_name, "l\n"}});
  auto tree = unpack_spec_archive(bytes);
  ASSERT_TRUE(tree) << tree.error().text();
  EXPECT_EQ(*tree, (Tree{{"a.toml", "2\n"}, {long_name, "l\n"}}));
}

TEST(UnpackArchive, OverCapEntryAndDamagedBodiesFail) {
  std::string big(kArchiveEntryCap + 1, 'x');
  auto over = unpack_spec_archive(make_archive({{"big.toml", big}}));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().text(), "archive entry big.toml is larger than 64 MiB");
  EXPECT_FALSE(unpack_spec_archive("not an archive"));
  EXPECT_FALSE(unpack_spec_archive(make_archive({{"a.toml", "1\n"}}, false)));
  std::string truncated = make_archive({{"a.toml", std::string(5000, 'a')}});
  truncated.resize(truncated.size() / 2);
  EXPECT_FALSE(unpack_spec_archive(truncated));
  auto bad_utf8 = unpack_spec_archive(make_archive({{"a.toml", "\xff"}}));
  EXPECT_FALSE(bad_utf8);
}

TEST(UnpackArchive, EntryCountIsCapped) {
  // Skipped entries count too.
  std::vector<ArchiveEntry> entries;
  for (std::size_t i = 0; i <= kArchiveEntryCountCap; ++i) entries.emplace_back(fmt::format("d{}/", i), "", AE_IFDIR);
  auto tree = unpack_spec_archive(make_archive(entries));
  ASSERT_FALSE(tree);
  EXPECT_EQ(tree.error().text(), "archive has more than 100000 entries");
  entries.pop_back();
  EXPECT_TRUE(unpack_spec_archive(make_archive(entries)));
}

TEST(PathFilters, DirectoryAndExactMatches) {
  EXPECT_TRUE(path_matches_filters("layers/a.toml", {}));
  EXPECT_TRUE(path_matches_filters("layers/a.toml", {""}));
  EXPECT_TRUE(path_matches_filters("layers/a.toml", {"layers"}));
  EXPECT_TRUE(path_matches_filters("layers/a.toml", {"layers/"}));
  EXPECT_FALSE(path_matches_filters("layers2/a.toml", {"layers"}));
  EXPECT_FALSE(path_matches_filters("layers/a.toml", {"layer"}));
  EXPECT_TRUE(path_matches_filters("layers/a.toml", {"layers/a.toml"}));
  EXPECT_FALSE(path_matches_filters("layers/ab.toml", {"layers/a.toml"}));
}

TEST(Paths, NormalizeAndRelative) {
  EXPECT_EQ(normalize_path("/w/layers/../bundles/./b.toml"), fs::path("/w/bundles/b.toml"));
  EXPECT_EQ(normalize_path("/.."), fs::path("/"));
  EXPECT_EQ(relative_slash_path("/w", "/w"), "");
  EXPECT_EQ(relative_slash_path("/w/", "/w/a/b.toml"), "a/b.toml");
  EXPECT_TRUE(path_starts_with("/w/a", "/w"));
  EXPECT_FALSE(path_starts_with("/wx/a", "/w"));
}

TEST(DiffTrees, ChangedAddedDeleted) {
  Tree base = {{"a.toml", "1\n"}, {"b.toml", "2\n"}, {"c.toml", "3\n"}};
  Tree working = {{"a.toml", "1\n"}, {"b.toml", "9\n"}, {"d.toml", "4\n"}};
  EXPECT_EQ(diff_trees(base, working),
            (TreeChanges{{"b.toml", "9\n"}, {"c.toml", std::nullopt}, {"d.toml", "4\n"}}));
}

TEST(TreeWriter, RefusesSymbolicLinksBelowRoot) {
  TempDir t;
  fs::path outside = t.path() / "outside";
  fs::create_directories(outside);
  fs::path root = t.path() / "root";
  fs::create_directories(root);
  fs::create_directory_symlink(outside, root / "layers");
  TreeWriter w(root);
  ASSERT_TRUE(w.open(false));
  auto staged = w.stage("layers/a.toml", "x\n");
  ASSERT_FALSE(staged);
  EXPECT_EQ(staged.error().text(), (root / "layers").string() + " is a symbolic link; refusing to follow it");
  EXPECT_FALSE(w.remove("layers/a.toml"));
  EXPECT_TRUE(fs::is_empty(outside));
}

TEST(TreeWriter, StagesThenCommitsKeepingModeAndPrunes) {
  TempDir t;
  write_file(t.path() / "layers/team/a.toml", "old\n");
  write_file(t.path() / "layers/other.toml", "o\n");
  ::chmod((t.path() / "layers/team/a.toml").c_str(), 0600);
  {
    TreeWriter w(t.path());
    ASSERT_TRUE(w.open(false));
    ASSERT_TRUE(w.stage("layers/team/a.toml", "new\n"));
    ASSERT_TRUE(w.stage("n/b.toml", "b\n"));
    EXPECT_EQ(read_file(t.path() / "layers/team/a.toml"), "old\n");
    ASSERT_TRUE(w.commit());
  }
  EXPECT_EQ(read_file(t.path() / "layers/team/a.toml"), "new\n");
  EXPECT_EQ(fs::status(t.path() / "layers/team/a.toml").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(read_file(t.path() / "n/b.toml"), "b\n");
  TreeWriter w(t.path());
  ASSERT_TRUE(w.open(false));
  ASSERT_TRUE(w.remove("layers/team/a.toml"));
  EXPECT_FALSE(fs::exists(t.path() / "layers/team"));
  EXPECT_TRUE(fs::exists(t.path() / "layers/other.toml"));
  ASSERT_TRUE(w.remove("layers/team/a.toml"));  // missing: no error
}

TEST(TreeWriter, AnAbandonedBatchRemovesTheDirectoriesItMade) {
  TempDir t;
  write_file(t.path() / "layers/kept.toml", "k\n");
  {
    TreeWriter w(t.path());
    ASSERT_TRUE(w.open(false));
    ASSERT_TRUE(w.stage("layers/x.toml/y.toml", "y\n"));
    ASSERT_TRUE(w.stage("n/deep/z.toml", "z\n"));
    auto clash = w.stage("layers/x.toml", "x\n");
    ASSERT_FALSE(clash);
    EXPECT_EQ(clash.error().text(), "writing " + (t.path() / "layers/x.toml").string() + ": Is a directory");
  }
  EXPECT_EQ(file_names(t.path()), std::vector<std::string>{"layers"});
  EXPECT_EQ(file_names(t.path() / "layers"), std::vector<std::string>{"kept.toml"});
  // Nothing stands in the way of the file now.
  TreeWriter w(t.path());
  ASSERT_TRUE(w.open(false));
  ASSERT_TRUE(w.stage("layers/x.toml", "x\n"));
  ASSERT_TRUE(w.commit());
  EXPECT_EQ(read_file(t.path() / "layers/x.toml"), "x\n");
}

TEST(TreeWriter, DiscardLeavesNothingBehind) {
  TempDir t;
  {
    TreeWriter w(t.path());
    ASSERT_TRUE(w.open(false));
    ASSERT_TRUE(w.stage("a.toml", "x\n"));
  }
  EXPECT_TRUE(fs::is_empty(t.path()));
}

TEST(IsTempEntryName, OnlyTheProgramsOwnNames) {
  for (const char* name : {".kl-tmp-1-0", ".kl-tmp-12345-67"}) EXPECT_TRUE(is_temp_entry_name(name, "tmp")) << name;
  for (const char* name : {".kl-tmp-1-", ".kl-tmp--0", ".kl-tmp-1-0x", ".kl-tmp-a-0", ".kl-tmp-1", ".kl-tmpx-1-0",
                           ".kl-old-1-0", "kl-tmp-1-0", ".kl-tmp-1-0.toml", ".kl-drafts", ""}) {
    EXPECT_FALSE(is_temp_entry_name(name, "tmp")) << name;
  }
  EXPECT_TRUE(is_temp_entry_name(".kl-oldbase-3-4", "oldbase"));
  EXPECT_TRUE(is_temp_entry_name(temp_entry_name("base"), "base"));
}

// Files written outside a landing go in batches, after the temporaries that
// killed writers left are gone; in a working copy only while no landing is
// live (its lock held elsewhere) or left unfinished (its record present).
TEST(WriteTreeFiles, RemovesAbandonedTemporariesUnlessALandingMayOwnThem) {
  struct Case {
    std::string name;
    bool record;
    bool locked;
    bool removed;
  };
  const Case cases[] = {
      {"idle", false, false, true},
      {"record", true, false, false},
      {"locked", false, true, false},
  };
  for (const Case& c : cases) {
    TempDir t;
    write_file(t.path() / ".kelvane/base.json", "{}\n");
    write_file(t.path() / "layers/.kl-tmp-1-0", "left\n");
    write_file(t.path() / "layers/.kl-notes", "mine\n");
    if (c.record) write_file(t.path() / ".kelvane/landing", "kelvane landing 1\n");
    UniqueFd lock;
    if (c.locked) {
      lock = UniqueFd(::open((t.path() / ".kelvane").c_str(), O_RDONLY | O_DIRECTORY));
      ASSERT_EQ(::flock(lock.get(), LOCK_EX), 0);  // another open file: as another process's
    }
    // One batch more than fits in one, once.
    const std::size_t count = c.removed ? kWriteBatch + 1 : 1;
    std::vector<std::string> names;
    for (std::size_t i = 0; i < count; ++i) names.push_back(fmt::format("layers/f{}.toml", i));
    std::vector<TreeFile> files;
    for (const std::string& name : names) files.push_back(TreeFile{name, "x = 1\n"});
    std::size_t written = 0;
    ASSERT_TRUE(write_tree_files(t.path(), true, files, written)) << c.name;
    EXPECT_EQ(written, count) << c.name;
    EXPECT_EQ(read_file(t.path() / names.back()), "x = 1\n") << c.name;
    EXPECT_EQ(fs::exists(t.path() / "layers/.kl-tmp-1-0"), !c.removed) << c.name;
    EXPECT_TRUE(fs::exists(t.path() / "layers/.kl-notes")) << c.name;
  }
}

}  // namespace
}  // namespace kl::cmds
