#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>

#include "kl-commands/cmds/journey/journey.hpp"
#include "kl-commands/cmds/tools/import.hpp"
#include "kl-commands/cmds/workcopy/test/test_support.hpp"
#include "kl-core/quote.hpp"
#include "tests/support/files.hpp"
#include "tests/support/streams.hpp"

namespace kl::cmds::tools {
namespace {

namespace fs = std::filesystem;

TEST(CheckImportPrefix, KeepsLayersInsideTheWorkingCopy) {
  for (const char* good : {"layers/imported", "layers/imported///", "x", "a/b.c/d", "x/.kelvane", ".kelvanex/a"}) {
    EXPECT_TRUE(check_import_prefix(good)) << good;
  }
  for (const std::string bad : {"", "/", "///", "/abs/dir", "../x", "a/../b", "./x", "a/./b", "a//b", "..",
                                ".kelvane", ".kelvane/base/layers", ".kelvane/"}) {
    auto checked = check_import_prefix(bad);
    ASSERT_FALSE(checked) << bad;
    EXPECT_EQ(checked.error().text(), "invalid --prefix " + core::quoted(bad) +
                                          ": give a directory inside the working copy, such as layers/imported");
  }
}

TEST(DirectoryName, OfTheGivenPath) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"/w/etc", "etc"}, {"/w/etc/", "etc"}, {"/w/etc/.", "etc"}, {"/w/etc/./", "etc"},
      {"/w/etc/..", ""}, {"/", ""},          {"rel", "rel"},      {"/w/a.b", "a.b"},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(directory_name(path), name) << path;
}

class PrintImportSummary : public ::testing::Test {
 protected:
  // Three layers, the middle one at `blocked`.
  record::CommandResult write_three(const std::string& blocked) {
    std::vector<importer::ImportedLayer> layers(3);
    layers[0].path = "layers/ok/a.toml";
    layers[0].text = "a";
    layers[1].path = blocked;
    layers[2].path = "layers/ok/c.toml";
    WorkingCopy copy;
    copy.root = root;
    return print_import_summary(streams.output, copy, layers);
  }
  // The first failure keeps what was written before it and prints nothing.
  void expect_stopped_at_second() {
    EXPECT_EQ(kl::test_support::read_file(root / "layers/ok/a.toml"), "a");
    EXPECT_FALSE(fs::exists(root / "layers/ok/c.toml"));
    EXPECT_EQ(streams.out.text(), "");
    EXPECT_EQ(streams.err.text(), "warning: 1 of 3 layer file(s) were written before the failure\n");
    // No temporary file is left behind.
    for (const auto& entry : fs::recursive_directory_iterator(root / "layers")) {
      EXPECT_FALSE(entry.path().filename().string().starts_with(".kl-")) << entry.path();
    }
  }

  kl::test_support::TempDir tmp;
  fs::path root = tmp.path();
  kl::test_support::StringStreams streams;
};

TEST_F(PrintImportSummary, ParentThatIsNoDirectory) {
  kl::test_support::write_file(root / "layers/file", "");
  auto result = write_three("layers/file/b.toml");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "Not a directory");
  expect_stopped_at_second();
}

TEST_F(PrintImportSummary, FileThatIsADirectory) {
  fs::create_directories(root / "layers/dir/b.toml");
  auto result = write_three("layers/dir/b.toml");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "writing " + (root / "layers/dir/b.toml").string() + ": Is a directory");
  expect_stopped_at_second();
}

TEST_F(PrintImportSummary, ReadOnlyDirectory) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only directories";
  fs::create_directories(root / "layers/ro");
  fs::permissions(root / "layers/ro", fs::perms::owner_read | fs::perms::owner_exec);
  auto result = write_three("layers/ro/b.toml");
  fs::permissions(root / "layers/ro", fs::perms::owner_all);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "writing " + (root / "layers/ro/b.toml").string() + ": Permission denied");
  expect_stopped_at_second();
}

// An import killed just before its first rename leaves its temporaries; the
// next one removes them before it writes.
TEST(KilledImports, TheNextImportRemovesTheTemporaries) {
  kl::test_support::TempDir tmp;
  const fs::path root = tmp.path() / "copy";
  kl::test_support::write_file(root / ".kelvane/base.json", "{\n  \"revision\": 5\n}\n");
  for (const char* name : {"a.conf", "b.conf", "c.conf"}) {
    kl::test_support::write_file(tmp.path() / "in" / name, "[[inputs.cpu]]\n");
  }
  kl::test_support::write_file(tmp.path() / "rec.json",
                           R"({"title": "t", "steps": [{"type": "navigate", "url": "https://example.com/"}]})");
  kl::test_support::StringStreams streams;
  streams.output.cwd = root;
  struct Case {
    std::function<record::CommandResult()> run;
    std::string dir;  // where the files go
    std::size_t files;
  };
  const Case cases[] = {
      {[&] {
         grammar::ImportTelegrafArgs args;
         args.dir = tmp.path() / "in";
         return run_import(grammar::ImportCommand(args), streams.output);
       },
       "layers/imported", 3},
      {[&] {
         grammar::journey::ImportChrome args{"shop", tmp.path() / "rec.json", "web", std::nullopt, std::nullopt};
         return journey::run_journey_command(grammar::JourneyCommand(args), streams.output);
       },
       "journeys", 1},
  };
  for (const Case& c : cases) {
    cmds::test_support::run_killed_at([&] { (void)c.run(); }, 1, LandingEvent::writer_rename);
    EXPECT_EQ(cmds::test_support::temporaries_below(root / c.dir).size(), c.files) << c.dir;
    auto again = c.run();
    ASSERT_TRUE(again) << again.error().text();
    EXPECT_EQ(cmds::test_support::temporaries_below(root), std::vector<std::string>{}) << c.dir;
    std::size_t written = 0;
    for (const auto& entry : fs::directory_iterator(root / c.dir)) written += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(written, c.files) << c.dir;
  }
}

}  // namespace
}  // namespace kl::cmds::tools
