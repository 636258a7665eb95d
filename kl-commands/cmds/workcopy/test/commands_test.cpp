#include "kl-commands/cmds/workcopy/workcopy.hpp"

#include <map>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "kl-commands/cmds/workcopy/test/fake_api.hpp"
#include "kl-commands/cmds/workcopy/test/test_support.hpp"
#include "kl-commands/cmds/workcopy/working_copy.hpp"
#include "kl-commands/record/api_error.hpp"

namespace kl::cmds {
namespace {

using namespace kl::cmds::test_support;
using core::JsonValue;

const Tree kRev5 = {{"layers/a.toml", "a = 1\n"}, {"layers/team/b.toml", "b = 2\n"}};

// A working copy pulled at revision 5 in `dir`.
void pull_rev5(const fs::path& dir) {
  CommandRun run(dir);
  serve_revision(*run.api, 5, kRev5);
  ASSERT_EQ(run_spec_pull({}, run.output).value(), 0);
}

std::string base_json(const fs::path& root) { return read_file(root / ".kelvane/base.json"); }

TEST(SpecPull, IntoNewDirectory) {
  TempDir t;
  CommandRun run(t.path());
  serve_revision(*run.api, 5, kRev5);
  grammar::PullArgs args;
  args.dir = "wc";
  auto r = run_spec_pull(args, run.output);
  ASSERT_TRUE(r) << r.error().text();
  fs::path root = t.path() / "wc";
  EXPECT_EQ(run.out.text(), "r5: 2 files in " + root.string() + "\n");
  EXPECT_EQ(read_file(root / "layers/team/b.toml"), "b = 2\n");
  EXPECT_EQ(read_file(root / ".kelvane/base/layers/a.toml"), "a = 1\n");
  EXPECT_EQ(base_json(root), "{\n  \"revision\": 5\n}\n");
  EXPECT_EQ(run.api->paths(),
            (std::vector<std::string>{"/api/v1/spec/revisions/latest", "/api/v1/spec/revisions/5/archive"}));
}

TEST(SpecPull, JsonReportAndExplicitRevision) {
  TempDir t;
  CommandRun run(t.path(), true);
  serve_revision(*run.api, 3, kRev5, false);
  grammar::PullArgs args;
  args.revision = 3;
  ASSERT_TRUE(run_spec_pull(args, run.output));
  EXPECT_EQ(run.out.text(), "{\n  \"dir\": \"" + (t.path() / ".").string() + "\",\n  \"files\": 2,\n  \"revision\": 3\n}\n");
  EXPECT_EQ(run.api->paths(), (std::vector<std::string>{"/api/v1/spec/revisions/3/archive"}));
}

TEST(SpecPull, RefusalsSendNoRequest) {
  TempDir t;
  pull_rev5(t.path());
  write_file(t.path() / "layers/a.toml", "a = 9\n");
  {
    CommandRun run(t.path());
    auto r = run_spec_pull({}, run.output);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "the working copy has 1 changed file(s); submit them, or use `kelvactl rebase`");
    EXPECT_TRUE(run.api->sent.empty());
  }
  {
    CommandRun run(t.path());
    grammar::PullArgs args;
    args.dir = "layers/new";
    auto r = run_spec_pull(args, run.output);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), (t.path() / "layers/new").string() + " is inside the working copy " + t.path().string());
    EXPECT_TRUE(run.api->sent.empty());
  }
  TempDir other;
  write_file(other.path() / "x.toml", "x\n");
  write_file(other.path() / "notes.txt", "n\n");
  CommandRun run(other.path());
  auto r = run_spec_pull({}, run.output);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), (other.path() / ".").string() + " already contains spec files");
  EXPECT_TRUE(run.api->sent.empty());
}

TEST(SpecPull, TargetThatIsAFileIsRefusedBeforeAnyRequest) {
  TempDir t;
  write_file(t.path() / "wc", "x\n");
  CommandRun run(t.path());
  grammar::PullArgs args;
  args.dir = "wc";
  auto r = run_spec_pull(args, run.output);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), (t.path() / "wc").string() + " is not a directory");
  EXPECT_TRUE(run.api->sent.empty());
}

TEST(SpecPull, DirectoryWithoutSpecFilesIsPulledInto) {
  TempDir t;
  write_file(t.path() / "notes.txt", "n\n");
  write_file(t.path() / ".hidden/x.toml", "n\n");
  CommandRun run(t.path());
  serve_revision(*run.api, 5, kRev5);
  ASSERT_TRUE(run_spec_pull({}, run.output));
  EXPECT_EQ(read_file(t.path() / "notes.txt"), "n\n");
}

TEST(SpecPull, NewRevisionRemovesDroppedFilesAndKeepsLocalAdditions) {
  TempDir t;
  pull_rev5(t.path());
  write_file(t.path() / "local.toml", "mine\n");
  CommandRun run(t.path());
  serve_revision(*run.api, 8, Tree{{"layers/a.toml", "a = 2\n"}});
  // The local addition counts as a change and blocks the pull.
  ASSERT_FALSE(run_spec_pull({}, run.output));
  fs::remove(t.path() / "local.toml");
  ASSERT_TRUE(run_spec_pull({}, run.output));
  EXPECT_EQ(read_file(t.path() / "layers/a.toml"), "a = 2\n");
  EXPECT_FALSE(fs::exists(t.path() / "layers/team"));
  EXPECT_FALSE(fs::exists(t.path() / ".kelvane/base/layers/team"));
  EXPECT_EQ(base_json(t.path()), "{\n  \"revision\": 8\n}\n");
  // Nothing hidden is left behind by the swap of the base tree.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(t.path() / ".kelvane")) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"base", "base.json", "stat-cache"}));
}

struct BindingCase {
  const char* name;
  std::int64_t revision;
  int cs_status;
  const char* cs_body;
  bool kept;
};

class PullBinding : public ::testing::TestWithParam<BindingCase> {};

TEST_P(PullBinding, KeepsOnlyAnOpenChangeSetOfTheSameRevision) {
  const BindingCase& c = GetParam();
  TempDir t;
  pull_rev5(t.path());
  WorkingCopy copy{t.path(), BaseInfo{5, ChangeSetRef{"cs-1", 12, "open"}}};
  ASSERT_TRUE(write_base_info(copy));
  CommandRun run(t.path());
  serve_revision(*run.api, c.revision, kRev5);
  run.api->on("/api/v1/change-sets/cs-1", static_cast<std::uint16_t>(c.cs_status), c.cs_body);
  ASSERT_TRUE(run_spec_pull({}, run.output));
  std::string expected = c.kept ? base_info_text(BaseInfo{5, ChangeSetRef{"cs-1", 12, "open"}})
                                : base_info_text(BaseInfo{c.revision, std::nullopt});
  EXPECT_EQ(base_json(t.path()), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, PullBinding,
                         ::testing::Values(BindingCase{"same_revision_open", 5, 200, R"({"state":"open"})", true},
                                           BindingCase{"same_revision_no_state", 5, 200, R"({})", true},
                                           BindingCase{"other_revision", 6, 200, R"({"state":"open"})", false},
                                           BindingCase{"merged", 5, 200, R"({"state":"merged"})", false},
                                           BindingCase{"closed", 5, 200, R"({"state":"closed"})", false},
                                           BindingCase{"deleted", 5, 404, R"({})", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SpecPull, MissingRevisionWritesNothing) {
  TempDir t;
  CommandRun run(t.path());
  run.api->on("/api/v1/spec/revisions/9/archive", 404, R"({"title":"Not Found","code":"not_found"})");
  grammar::PullArgs args;
  args.revision = 9;
  ASSERT_FALSE(run_spec_pull(args, run.output));
  EXPECT_TRUE(fs::is_empty(t.path()));
}

TEST(Status, CleanBoundAndChanged) {
  TempDir t;
  pull_rev5(t.path());
  {
    CommandRun run(t.path() / "layers");
    ASSERT_EQ(run_status(run.output).value(), 0);
    EXPECT_EQ(run.out.text(), "base r5\nno changes\n");
  }
  ASSERT_TRUE(write_base_info(WorkingCopy{t.path(), BaseInfo{5, ChangeSetRef{"x", 12, "open"}}}));
  write_file(t.path() / "layers/a.toml", "a = 3\n");
  write_file(t.path() / "new.toml", "n = 1\n");
  fs::remove(t.path() / "layers/team/b.toml");
  CommandRun run(t.path());
  ASSERT_EQ(run_status(run.output).value(), 0);
  EXPECT_EQ(run.out.text(),
            "base r5, change set CS-12 (open when last submitted)\nM layers/a.toml  (1 syntax error(s))\n"
            "D layers/team/b.toml\nA new.toml  (1 syntax error(s))\n");
  CommandRun json(t.path(), true);
  ASSERT_TRUE(run_status(json.output));
  JsonValue v = JsonValue::parse(json.out.text());
  EXPECT_EQ(v["base_revision"], 5);
  EXPECT_EQ(v["change_set"], JsonValue({{"id", "x"}, {"number", 12}, {"state", "open"}}));
  EXPECT_EQ(v["files"][1], JsonValue({{"change", "deleted"}, {"path", "layers/team/b.toml"}}));
  EXPECT_EQ(v["root"], t.path().string());
}

// Files over the spec size limit are compared with their base and checked as
// UTF-8 in pieces; one that differs has the one size diagnostic.
TEST(Status, FilesOverTheSizeLimit) {
  TempDir t;
  const std::string large = "# " + std::string(3 << 19, 'x') + "\n";  // 1.5 MiB
  CommandRun pull(t.path());
  serve_revision(*pull.api, 5, {{"layers/same.toml", large}, {"layers/edited.toml", large}});
  ASSERT_TRUE(run_spec_pull({}, pull.output));
  write_file(t.path() / "layers/edited.toml", large + "# one more line\n");
  write_file(t.path() / "added.toml", large);
  CommandRun run(t.path());
  ASSERT_EQ(run_status(run.output).value(), 0);
  EXPECT_EQ(run.out.text(), "base r5\nA added.toml  (1 syntax error(s))\nM layers/edited.toml  (1 syntax error(s))\n");

  // A byte that is not UTF-8 anywhere, also a sequence cut where one piece
  // of the reading ends, fails as a full read does.
  for (std::size_t at : {std::size_t{10}, std::size_t{(1 << 16) - 1}, large.size() - 2}) {
    std::string bad = large;
    bad.replace(at, 2, "\xe2\x82");
    write_file(t.path() / "layers/same.toml", bad);
    CommandRun broken(t.path());
    auto r = run_status(broken.output);
    ASSERT_FALSE(r) << at;
    EXPECT_EQ(r.error().text(),
              "reading " + (t.path() / "layers/same.toml").string() + ": stream did not contain valid UTF-8");
  }
  // Cut at the end of a piece, a well-formed sequence reads.
  std::string cut = large;
  cut.replace((1 << 16) - 1, 3, "\xe2\x82\xac");
  write_file(t.path() / "layers/same.toml", cut);
  CommandRun fine(t.path());
  ASSERT_TRUE(run_status(fine.output));
  EXPECT_EQ(fine.out.text(), "base r5\nA added.toml  (1 syntax error(s))\nM layers/edited.toml  (1 syntax error(s))\n"
                             "M layers/same.toml  (1 syntax error(s))\n");
}

TEST(Status, OutsideWorkingCopy) {
  TempDir t;
  CommandRun run(t.path());
  auto r = run_status(run.output);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "not in a working copy (run `kelvactl spec pull` first)");
}

TEST(Diff, FiltersStatAndJson) {
  TempDir t;
  pull_rev5(t.path());
  write_file(t.path() / "layers/a.toml", "a = 3\n");
  write_file(t.path() / "layers2/c.toml", "c = 1\n");
  {
    CommandRun run(t.path());
    grammar::DiffArgs args;
    args.paths = {"layers"};
    ASSERT_TRUE(run_diff(args, run.output));
    EXPECT_EQ(run.out.text(), "--- a/layers/a.toml\n+++ b/layers/a.toml\n@@ -1 +1 @@\n-a = 1\n+a = 3\n");
  }
  {
    CommandRun run(t.path() / "layers");
    grammar::DiffArgs args;
    args.paths = {".."};
    args.stat = true;
    ASSERT_TRUE(run_diff(args, run.output));
    EXPECT_EQ(run.out.text(), " layers/a.toml | +1 -1\n layers2/c.toml | +1 -0 (added)\n 2 file(s) changed\n");
  }
  {
    CommandRun run(t.path(), true);
    grammar::DiffArgs args;
    args.paths = {"layers2/"};
    args.stat = true;
    ASSERT_TRUE(run_diff(args, run.output));
    EXPECT_EQ(run.out.text(),
              "{\n  \"files\": [\n    {\n      \"change\": \"added\",\n      \"path\": \"layers2/c.toml\",\n      "
              "\"unified\": \"--- a/layers2/c.toml\\n+++ b/layers2/c.toml\\n@@ -0,0 +1 @@\\n+c = 1\\n\"\n    }\n  "
              "],\n  \"from\": 5\n}\n");
  }
  CommandRun run(t.path());
  grammar::DiffArgs args;
  args.paths = {"../elsewhere"};
  auto r = run_diff(args, run.output);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "../elsewhere is outside the working copy " + t.path().string());
  EXPECT_EQ(run.out.text(), "");
}

TEST(Log, QueriesAndTable) {
  TempDir t;
  {
    CommandRun run(t.path());
    run.api->on_json("/api/v1/spec/revisions?limit=20",
                     {{"items",
                       {{{"revision", 7}, {"created_at", nullptr}, {"created_by", "ann"}, {"change_set", 3},
                         {"message", "tune"}},
                        {{"revision", 6}, {"created_by", "bob"}, {"change_set", nullptr}, {"message", "init"}}}}});
    ASSERT_TRUE(run_log({}, run.output));
    EXPECT_EQ(run.out.text(),
              "REVISION  CREATED  AUTHOR  CHANGE SET  MESSAGE\n"
              "r7        -        ann     CS-3        tune\n"
              "r6        -        bob     -           init\n");
  }
  {
    CommandRun run(t.path());
    run.api->on_json("/api/v1/spec/history?path=..%2Fx.toml&limit=5", {{"items", JsonValue::array()}});
    grammar::LogArgs args;
    args.path = "../x.toml";
    args.limit = 5;
    ASSERT_TRUE(run_log(args, run.output));
    EXPECT_EQ(run.out.text(), "REVISION  CREATED  AUTHOR  CHANGE SET  CHANGE  MESSAGE\n");
  }
  pull_rev5(t.path());
  CommandRun run(t.path() / "layers", true);
  run.api->on_json("/api/v1/spec/history?path=layers%2Fa.toml&limit=20", {{"items", JsonValue::array()}});
  grammar::LogArgs args;
  args.path = "a.toml";
  ASSERT_TRUE(run_log(args, run.output));
  EXPECT_EQ(run.out.text(), "{\n  \"items\": []\n}\n");
}

TEST(Restore, ThreeOutcomesAndRefusal) {
  TempDir t;
  pull_rev5(t.path());
  write_file(t.path() / "layers/a.toml", "edited\n");
  CommandRun run(t.path());
  run.api->on("/api/v1/spec/revisions/4/files?path=layers%2Fa.toml", 200, "a = 0\n");
  run.api->on("/api/v1/spec/revisions/4/files?path=layers%2Fteam%2Fb.toml", 404, "{}");
  run.api->on_json("/api/v1/spec/revisions/4", {{"revision", 4}});
  grammar::RestoreArgs args;
  args.revision = 4;
  args.paths = {"layers/a.toml", "layers/team/b.toml"};
  ASSERT_EQ(run_restore(args, run.output).value(), 0);
  EXPECT_EQ(run.out.text(),
            "restored layers/a.toml from r4\nremoved (absent at) layers/team/b.toml from r4\n");
  EXPECT_EQ(read_file(t.path() / "layers/a.toml"), "a = 0\n");
  EXPECT_FALSE(fs::exists(t.path() / "layers/team"));
  const record::Header accept{"accept", "application/toml"};
  EXPECT_EQ(run.api->sent[0].headers, std::vector<record::Header>{accept});

  CommandRun missing(t.path());
  missing.api->on("/api/v1/spec/revisions/99/files?path=layers%2Fa.toml", 404, "{}");
  grammar::RestoreArgs bad;
  bad.revision = 99;
  bad.paths = {"layers/a.toml"};
  auto r = run_restore(bad, missing.output);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "revision 99 does not exist");
  EXPECT_EQ(read_file(t.path() / "layers/a.toml"), "a = 0\n");

  for (const char* path : {".", "layers", ".kelvane/base.json", ".kelvane/base/layers/a.toml"}) {
    CommandRun refused(t.path());
    grammar::RestoreArgs a;
    a.revision = 4;
    a.paths = {path};
    auto res = run_restore(a, refused.output);
    ASSERT_FALSE(res) << path;
    EXPECT_EQ(res.error().text(), std::string(path) + " is not a spec file path");
    EXPECT_TRUE(refused.api->sent.empty());
  }
}

TEST(Restore, JsonPrintsOnceAtTheEnd) {
  TempDir t;
  pull_rev5(t.path());
  CommandRun run(t.path(), true);
  run.api->on("/api/v1/spec/revisions/5/files?path=layers%2Fa.toml", 200, "a = 1\n");
  grammar::RestoreArgs args;
  args.revision = 5;
  args.paths = {"layers/a.toml", "layers/a.toml"};
  ASSERT_TRUE(run_restore(args, run.output));
  EXPECT_EQ(JsonValue::parse(run.out.text()),
            JsonValue::parse(R"({"items":[{"deleted":false,"path":"layers/a.toml","revision":5},
                                          {"deleted":false,"path":"layers/a.toml","revision":5}]})"));
}

TEST(Rebase, CleanMergeConflictAndAlreadyLatest) {
  TempDir t;
  CommandRun pull(t.path());
  Tree rev5 = {{"a.toml", "1\n2\n3\n4\n5\n"}, {"b.toml", "x\ny\n"}};
  serve_revision(*pull.api, 5, rev5);
  ASSERT_TRUE(run_spec_pull({}, pull.output));

  write_file(t.path() / "a.toml", "ONE\n2\n3\n4\n5\n");
  write_file(t.path() / "b.toml", "x\nmine\n");
  {
    CommandRun run(t.path());
    serve_revision(*run.api, 6, {{"a.toml", "1\n2\n3\n4\nFIVE\n"}, {"b.toml", "x\ntheirs\n"}});
    ASSERT_EQ(run_rebase(run.output).value(), 3);
    EXPECT_EQ(run.out.text(), "rebased:       r5 \u2192 r6\nfiles updated: 2\nconflict: b.toml\n");
    EXPECT_EQ(read_file(t.path() / "a.toml"), "ONE\n2\n3\n4\nFIVE\n");
    EXPECT_EQ(read_file(t.path() / "b.toml"), "x\n<<<<<<< working copy\nmine\n=======\ntheirs\n>>>>>>> r6\n");
    EXPECT_EQ(read_file(t.path() / ".kelvane/base/a.toml"), "1\n2\n3\n4\nFIVE\n");
    EXPECT_EQ(base_json(t.path()), "{\n  \"revision\": 6\n}\n");
  }
  ASSERT_TRUE(write_base_info(WorkingCopy{t.path(), BaseInfo{6, ChangeSetRef{"c", 2, "open"}}}));
  CommandRun run(t.path());
  run.api->on_json("/api/v1/spec/revisions/latest", {{"revision", 6}});
  run.api->on_json("/api/v1/change-sets/c", {{"state", "merged"}});
  ASSERT_EQ(run_rebase(run.output).value(), 0);
  EXPECT_EQ(run.out.text(), "already at the latest revision r6\n");
  EXPECT_EQ(base_json(t.path()), "{\n  \"revision\": 6\n}\n");
}

TEST(Rebase, JsonReportAndBindingKeptOn404) {
  TempDir t;
  pull_rev5(t.path());
  ASSERT_TRUE(write_base_info(WorkingCopy{t.path(), BaseInfo{5, ChangeSetRef{"c", 2, std::nullopt}}}));
  CommandRun run(t.path(), true);
  serve_revision(*run.api, 7, {{"layers/a.toml", "a = 7\n"}});
  ASSERT_EQ(run_rebase(run.output).value(), 0);
  EXPECT_EQ(JsonValue::parse(run.out.text()),
            JsonValue::parse(R"({"changed":["layers/a.toml","layers/team/b.toml"],"conflicts":[],"from":5,"revision":7})"));
  EXPECT_FALSE(fs::exists(t.path() / "layers/team"));
  EXPECT_EQ(base_json(t.path()), base_info_text(BaseInfo{7, ChangeSetRef{"c", 2, std::nullopt}}));
}

// Every entry is checked before anything is written: one bad entry coming
// last, after more files than one task writes, refuses the archive, into an
// empty directory and onto a copy alike.
TEST(SpecPull, RefusedArchiveWritesNothing) {
  std::vector<ArchiveEntry> good;
  for (int i = 0; i < 600; ++i) good.emplace_back(fmt::format("layers/d{}/f{}.toml", i / 100, i), fmt::format("a = {}\n", i));
  struct Case {
    const char* name;
    std::string archive;
    const char* error;  // nullptr: libarchive's own words
  };
  auto with_last = [&](ArchiveEntry last) {
    std::vector<ArchiveEntry> entries = good;
    entries.push_back(std::move(last));
    return make_archive(entries);
  };
  std::string cut = with_last({"z.toml", std::string(20000, 'z')});
  cut.resize(cut.size() - 4000);
  const std::vector<Case> cases = {
      {"invalid path", with_last({"../x.toml", "x\n"}), "archive contains an invalid path ../x.toml"},
      {"not UTF-8", with_last({"z.toml", "z = \"\xff\"\n"}), kNotUtf8},
      {"cut short", cut, nullptr},
  };
  // Every entry below a root with its bytes.
  auto snapshot = [](const fs::path& root) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      out[fs::relative(e.path(), root).string()] = e.is_directory() ? "<dir>" : read_file(e.path());
    }
    return out;
  };
  for (const Case& c : cases) {
    for (bool onto : {false, true}) {
      TempDir t;
      if (onto) pull_rev5(t.path());
      const auto before = snapshot(t.path());
      CommandRun run(t.path());
      run.api->on_json("/api/v1/spec/revisions/latest", {{"revision", 6}});
      run.api->on("/api/v1/spec/revisions/6/archive", 200, c.archive);
      auto r = run_spec_pull({}, run.output);
      ASSERT_FALSE(r) << c.name;
      if (c.error != nullptr) {
        EXPECT_EQ(r.error().text(), c.error) << c.name;
      }
      EXPECT_EQ(snapshot(t.path()), before) << c.name << (onto ? " onto a copy" : "");
    }
  }
}

// A failure while the new contents are prepared leaves the working copy as
// it was: no file replaced, base and base.json untouched, no temporaries.
TEST(SpecPull, FailureBeforeTheFirstRenameChangesNothing) {
  TempDir t;
  pull_rev5(t.path());
  fs::create_directories(t.path() / "x.toml");  // where revision 6 has a file
  CommandRun run(t.path());
  serve_revision(*run.api, 6, {{"layers/a.toml", "a = 6\n"}, {"x.toml", "x\n"}});
  auto r = run_spec_pull({}, run.output);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "writing " + (t.path() / "." / "x.toml").string());
  EXPECT_EQ(read_file(t.path() / "layers/a.toml"), "a = 1\n");
  EXPECT_EQ(read_file(t.path() / "layers/team/b.toml"), "b = 2\n");
  EXPECT_EQ(base_json(t.path()), "{\n  \"revision\": 5\n}\n");
  std::vector<std::string> hidden;
  for (const auto& e : fs::recursive_directory_iterator(t.path())) {
    std::string name = e.path().filename();
    if (name.starts_with(".kl-")) hidden.push_back(name);
  }
  EXPECT_TRUE(hidden.empty());
}

TEST(SpecPull, SymbolicLinkBelowTheRootIsRefused) {
  TempDir t;
  fs::path outside = t.path() / "outside";
  fs::create_directories(outside);
  fs::path root = t.path() / "wc";
  fs::create_directories(root);
  fs::create_directory_symlink(outside, root / "layers");
  CommandRun run(root);
  serve_revision(*run.api, 5, kRev5);
  auto r = run_spec_pull({}, run.output);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), (root / "." / "layers").string() + " is a symbolic link; refusing to follow it");
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_FALSE(fs::exists(root / ".kelvane/base.json"));
}

TEST(Restore, OtherStatusReportsTheApiError) {
  TempDir t;
  pull_rev5(t.path());
  CommandRun run(t.path());
  run.api->on("/api/v1/spec/revisions/4/files?path=layers%2Fa.toml", 500, R"({"title":"boom","code":"internal"})");
  grammar::RestoreArgs args;
  args.revision = 4;
  args.paths = {"layers/a.toml"};
  auto r = run_restore(args, run.output);
  ASSERT_FALSE(r);
  ASSERT_NE(r.error().payload<record::ApiError>(), nullptr);
  EXPECT_EQ(r.error().payload<record::ApiError>()->status, 500);
  EXPECT_TRUE(run.api->sent.back().headers.empty());
  EXPECT_EQ(read_file(t.path() / "layers/a.toml"), "a = 1\n");
}

TEST(WorkingCopyFiles, WriteBaseTreeReplacesTheBase) {
  TempDir t;
  ASSERT_TRUE(write_base_tree(t.path(), {{"a.toml", "1\n"}}));
  ASSERT_TRUE(write_base_tree(t.path(), {{"b/c.toml", "2\n"}}));
  EXPECT_EQ(read_tree(t.path() / ".kelvane/base").value(), (Tree{{"b/c.toml", "2\n"}}));
  std::size_t entries = 0;
  for (const auto& e : fs::directory_iterator(t.path() / ".kelvane")) entries += e.path().filename() != "";
  EXPECT_EQ(entries, 1u);
  fs::remove_all(t.path() / ".kelvane/base");
  write_file(t.path() / ".kelvane/base", "not a directory\n");
  EXPECT_FALSE(write_base_tree(t.path(), {}));
}

TEST(WorkingCopyFiles, WriteIntoDirectoryThatIsNoWorkingCopy) {
  TempDir t;
  write_file(t.path() / "a.toml", "old\n");
  write_file(t.path() / "keep.toml", "mine\n");
  auto copy = write_working_tree(t.path(), BaseInfo{2, std::nullopt}, {{"a.toml", "new\n"}});
  ASSERT_TRUE(copy) << copy.error().text();
  EXPECT_EQ(read_file(t.path() / "a.toml"), "new\n");
  EXPECT_EQ(read_file(t.path() / "keep.toml"), "mine\n");
  EXPECT_EQ(working_changes(*copy).value(), (TreeChanges{{"keep.toml", "mine\n"}}));
}

TEST(WorkingCopyFiles, FindAndRelativePaths) {
  TempDir t;
  fs::path outer = t.path() / "outer";
  ASSERT_TRUE(write_working_tree(outer, BaseInfo{3, std::nullopt}, {{"layers/x/a.toml", "a\n"}}));
  fs::path inner = outer / "layers/x/inner";
  ASSERT_TRUE(write_working_tree(inner, BaseInfo{4, std::nullopt}, {}));
  auto find_working_copy = [](const fs::path& start) {
    CommandRun run(start);
    return kl::cmds::find_working_copy(start, run.output, CopyUse::locate);
  };
  EXPECT_EQ(find_working_copy(outer / "layers/x")->value().root, outer);
  EXPECT_EQ(find_working_copy(outer / ".kelvane/base")->value().root, outer);
  EXPECT_EQ(find_working_copy(inner / "deeper")->value().base.revision, 4);
  EXPECT_FALSE(find_working_copy(t.path())->has_value());
  write_file(t.path() / "bad/.kelvane/base.json", "{\"revision\": 1.5}");
  auto bad = find_working_copy(t.path() / "bad");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "reading " + (t.path() / "bad/.kelvane/base.json").string());
  // A record that would read, but is larger than any base.json, is not read.
  write_file(t.path() / "large/.kelvane/base.json", "{\"revision\": 1}" + std::string(1 << 20, ' '));
  auto large = find_working_copy(t.path() / "large");
  ASSERT_FALSE(large);
  EXPECT_EQ(large.error().text(),
            "reading " + (t.path() / "large/.kelvane/base.json").string() + ": file is larger than 1048576 bytes");

  WorkingCopy copy{outer, BaseInfo{3, std::nullopt}};
  EXPECT_EQ(working_copy_relative_path(copy, outer, ".").value(), "");
  EXPECT_EQ(working_copy_relative_path(copy, outer, "layers/../bundles/b.toml").value(), "bundles/b.toml");
  auto out = working_copy_relative_path(copy, outer, "..");
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().text(), ".. is outside the working copy " + outer.string());
}

// A Layer document in the canonical form the server stores.
std::string canonical_layer(const std::string& name, int precedence) {
  return fmt::format(
      "apiVersion = \"v1alpha1\"\nkind = \"Layer\"\n\n[metadata]\nname = \"{}\"\nowner = \"platform\"\n\n[spec]\n"
      "precedence = {}\nagentKind = \"telegraf\"\nselector = {{}}\n",
      name, precedence);
}

// The same document written with another layout.
std::string relaid_layer(const std::string& name, int precedence) {
  return fmt::format(
      "apiVersion='v1alpha1'\nkind='Layer'\n[metadata]\nname='{}'\nowner='platform'\n[spec]\n"
      "precedence={}\nagentKind='telegraf'\nselector={{}}\n",
      name, precedence);
}

TEST(CanonicalComparison, LayoutOnlyEditsAreNoChanges) {
  TempDir t;
  CommandRun pull(t.path());
  serve_revision(*pull.api, 5, {{"layers/a.toml", canonical_layer("a", 1)}, {"layers/b.toml", canonical_layer("b", 1)}});
  ASSERT_TRUE(run_spec_pull({}, pull.output));
  write_file(t.path() / "layers/a.toml", relaid_layer("a", 1));
  write_file(t.path() / "layers/b.toml", relaid_layer("b", 2));
  {
    CommandRun run(t.path());
    ASSERT_TRUE(run_status(run.output));
    EXPECT_EQ(run.out.text(), "base r5\nM layers/b.toml\n");
  }
  {
    // The diff compares the canonical form of the edited file.
    CommandRun run(t.path());
    ASSERT_TRUE(run_diff({}, run.output));
    EXPECT_EQ(run.out.text(),
              "--- a/layers/b.toml\n+++ b/layers/b.toml\n@@ -6,6 +6,6 @@\n owner = \"platform\"\n \n [spec]\n"
              "-precedence = 1\n+precedence = 2\n agentKind = \"telegraf\"\n selector = {}\n");
  }
  // The server changes a.toml: the layout-only edit gives way to its text.
  // b.toml, edited for real, meets a server that left it alone: it stays
  // exactly as edited.
  CommandRun run(t.path());
  serve_revision(*run.api, 6, {{"layers/a.toml", canonical_layer("a", 4)}, {"layers/b.toml", canonical_layer("b", 1)}});
  ASSERT_EQ(run_rebase(run.output).value(), 0);
  EXPECT_EQ(read_file(t.path() / "layers/a.toml"), canonical_layer("a", 4));
  EXPECT_EQ(read_file(t.path() / "layers/b.toml"), relaid_layer("b", 2));
}

}  // namespace
}  // namespace kl::cmds
