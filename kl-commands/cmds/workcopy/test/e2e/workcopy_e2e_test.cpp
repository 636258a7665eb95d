// The working-copy commands end to end: the kelvactl binary in a temporary
// directory against the fake server, with their exact output in table and
// JSON form and the requests they send.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <filesystem>
#include <functional>
#include <future>
#include <memory>

#include "kl-commands/cmds/workcopy/test/test_support.hpp"
#include "kl-commands/merge3/test/same_edit_fixture.hpp"
#include "kl-core/json.hpp"
#include "tests/e2e/command_e2e.hpp"
#include "tests/fake-server/fake_server.hpp"

namespace kl::e2e {
namespace {

namespace fs = std::filesystem;
using cmds::test_support::ArchiveEntry;
using cmds::test_support::make_archive;
using cmds::test_support::read_file;
using cmds::test_support::TempDir;
using cmds::test_support::write_file;
using core::JsonValue;
using fake_server::FakeServer;
using fake_server::Gate;
using fake_server::Reply;

std::string archive(std::vector<ArchiveEntry> entries) { return make_archive(entries); }

class WorkingCopyE2e : public CommandE2eTest {
 protected:
  void serve(std::int64_t revision, std::vector<ArchiveEntry> files) {
    server.on("GET", "/api/v1/spec/revisions/latest", Reply::json(200, {{"revision", revision}}));
    server.on("GET", "/api/v1/spec/revisions/" + std::to_string(revision) + "/archive",
              Reply::text(200, archive(std::move(files)), "application/gzip"));
  }

  // A working copy of revision 5 in `work`.
  void pull5() {
    serve(5, {{"layers/a.toml", "a = 1\n"}, {"layers/team/b.toml", "b = 2\n"}});
    auto r = run({"spec", "pull"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    server.clear_requests();
  }
};

TEST_F(WorkingCopyE2e, PullIntoNewDirectoryTableAndJson) {
  serve(5, {{"layers/a.toml", "a = 1\n"}, {"layers/team/b.toml", "b = 2\n"}});
  auto r = run({"spec", "pull", "wc"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "r5: 2 files in " + (work / "wc").string() + "\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(work / "wc/.kelvane/base.json"), "{\n  \"revision\": 5\n}\n");
  auto j = run({"-o", "json", "spec", "pull", "wc2", "--revision", "5"});
  ASSERT_EQ(j.exit_code, 0) << j.err;
  EXPECT_EQ(j.out, "{\n  \"dir\": \"" + (work / "wc2").string() + "\",\n  \"files\": 2,\n  \"revision\": 5\n}\n");
}

TEST_F(WorkingCopyE2e, PullRefusalsSendNothing) {
  pull5();
  write_file(work / "layers/a.toml", "a = 2\n");
  auto changed = run({"spec", "pull"});
  EXPECT_EQ(changed.exit_code, 1);
  EXPECT_EQ(changed.err,
            "error: the working copy has 1 changed file(s); submit them, or use `kelvactl rebase`\n");
  auto inside = run({"spec", "pull", "layers/x"});
  EXPECT_EQ(inside.exit_code, 1);
  EXPECT_EQ(inside.err, "error: " + (work / "layers/x").string() + " is inside the working copy " +
                            work.string() + "\n");
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(WorkingCopyE2e, StatusDiffAndLog) {
  pull5();
  write_file(work / "layers/a.toml", "a = 3\n");
  write_file(work / "new.toml", "n = 1\n");
  auto status = run({"status"}, work / "layers");
  ASSERT_EQ(status.exit_code, 0) << status.err;
  EXPECT_EQ(status.out, "base r5\nM layers/a.toml  (1 syntax error(s))\nA new.toml  (1 syntax error(s))\n");
  auto json = run({"-o", "json", "status"});
  ASSERT_EQ(json.exit_code, 0) << json.err;
  EXPECT_EQ(JsonValue::parse(json.out),
            JsonValue({{"base_revision", 5},
                       {"change_set", nullptr},
                       {"files", {{{"change", "modified"}, {"path", "layers/a.toml"}},
                                  {{"change", "added"}, {"path", "new.toml"}}}},
                       {"root", work.string()}}));
  auto diff = run({"diff", "layers"});
  ASSERT_EQ(diff.exit_code, 0) << diff.err;
  EXPECT_EQ(diff.out, "--- a/layers/a.toml\n+++ b/layers/a.toml\n@@ -1 +1 @@\n-a = 1\n+a = 3\n");
  auto stat = run({"diff", "--stat"});
  EXPECT_EQ(stat.out, " layers/a.toml | +1 -1\n new.toml | +1 -0 (added)\n 2 file(s) changed\n");
  auto outside = run({"diff", "../x"});
  EXPECT_EQ(outside.exit_code, 1);
  EXPECT_EQ(outside.err, "error: ../x is outside the working copy " + work.string() + "\n");

  server.on("GET", "/api/v1/spec/history?path=layers%2Fa.toml&limit=20",
            Reply::json(200, {{"items", {{{"revision", 5}, {"created_by", "ann"}, {"change_set", 4},
                                          {"change", "modified"}, {"message", "m"}}}}}));
  auto diff_json = run({"-o", "json", "diff", "--stat", "new.toml"});
  ASSERT_EQ(diff_json.exit_code, 0) << diff_json.err;
  EXPECT_EQ(diff_json.out,
            "{\n  \"files\": [\n    {\n      \"change\": \"added\",\n      \"path\": \"new.toml\",\n      "
            "\"unified\": \"--- a/new.toml\\n+++ b/new.toml\\n@@ -0,0 +1 @@\\n+n = 1\\n\"\n    }\n  ],\n  "
            "\"from\": 5\n}\n");

  auto log = run({"log", "a.toml"}, work / "layers");
  ASSERT_EQ(log.exit_code, 0) << log.err;
  EXPECT_EQ(log.out,
            "REVISION  CREATED  AUTHOR  CHANGE SET  CHANGE    MESSAGE\n"
            "r5        -        ann     CS-4        modified  m\n");
  server.on("GET", "/api/v1/spec/revisions?limit=2", Reply::json(200, {{"items", JsonValue::array()}}));
  auto log_json = run({"-o", "json", "log", "--limit", "2"});
  ASSERT_EQ(log_json.exit_code, 0) << log_json.err;
  EXPECT_EQ(log_json.out, "{\n  \"items\": []\n}\n");
}

TEST_F(WorkingCopyE2e, RestoreOutcomesAndRefusal) {
  pull5();
  server.on("GET", "/api/v1/spec/revisions/4/files?path=layers%2Fa.toml", Reply::text(200, "a = 0\n"));
  server.on("GET", "/api/v1/spec/revisions/4", Reply::json(200, {{"revision", 4}}));
  auto r = run({"restore", "--revision", "4", "layers/a.toml", "layers/team/b.toml"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "restored layers/a.toml from r4\nremoved (absent at) layers/team/b.toml from r4\n");
  EXPECT_EQ(read_file(work / "layers/a.toml"), "a = 0\n");
  EXPECT_FALSE(fs::exists(work / "layers/team"));
  auto json = run({"-o", "json", "restore", "--revision", "4", "layers/a.toml"});
  ASSERT_EQ(json.exit_code, 0) << json.err;
  EXPECT_EQ(json.out,
            "{\n  \"items\": [\n    {\n      \"deleted\": false,\n      \"path\": \"layers/a.toml\",\n      "
            "\"revision\": 4\n    }\n  ]\n}\n");
  auto missing = run({"restore", "--revision", "9", "layers/a.toml"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.err, "error: revision 9 does not exist\n");
  server.clear_requests();
  auto refused = run({"restore", "--revision", "4", ".kelvane/base.json"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.err, "error: .kelvane/base.json is not a spec file path\n");
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(WorkingCopyE2e, RebaseCleanConflictAndLatest) {
  pull5();
  write_file(work / "layers/a.toml", "a = 1\nmine = 1\n");
  write_file(work / "layers/team/b.toml", "b = 20\n");
  serve(6, {{"layers/a.toml", "top = 0\na = 1\n"}, {"layers/team/b.toml", "b = 30\n"}});
  auto r = run({"rebase"});
  EXPECT_EQ(r.exit_code, 3) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "rebased:       r5 \u2192 r6\nfiles updated: 2\nconflict: layers/team/b.toml\n");
  EXPECT_EQ(read_file(work / "layers/a.toml"), "top = 0\na = 1\nmine = 1\n");
  EXPECT_EQ(read_file(work / "layers/team/b.toml"),
            "<<<<<<< working copy\nb = 20\n=======\nb = 30\n>>>>>>> r6\n");
  write_file(work / "layers/a.toml", "top = 0\na = 1\nmine = 2\n");
  serve(7, {{"layers/a.toml", "top = 0\na = 1\nserver = 7\n"}, {"layers/team/b.toml", "b = 30\n"}});
  auto conflict_json = run({"-o", "json", "rebase"});
  EXPECT_EQ(conflict_json.exit_code, 3) << conflict_json.err;
  EXPECT_EQ(conflict_json.out,
            "{\n  \"changed\": [\n    \"layers/a.toml\"\n  ],\n  \"conflicts\": [\n    \"layers/a.toml\"\n  ],\n  "
            "\"from\": 6,\n  \"revision\": 7\n}\n");
  EXPECT_EQ(read_file(work / "layers/a.toml"),
            "top = 0\na = 1\n<<<<<<< working copy\nmine = 2\n=======\nserver = 7\n>>>>>>> r7\n");
  auto latest = run({"-o", "json", "rebase"});
  EXPECT_EQ(latest.exit_code, 0) << latest.err;
  EXPECT_EQ(latest.out, "{\n  \"changed\": [],\n  \"conflicts\": [],\n  \"revision\": 7\n}\n");
  auto table = run({"rebase"});
  EXPECT_EQ(table.out, "already at the latest revision r7\n");
}

// The same edit made locally and on the server, which the two diffs align
// differently: the rebase writes it once, without a conflict.
TEST_F(WorkingCopyE2e, RebaseWritesTheSameEditOnce) {
  const merge3::test_fixture::SameEdit f = merge3::test_fixture::same_edit_next_to_fences();
  serve(5, {{"docs/listener.toml", f.base}});
  ASSERT_EQ(run({"spec", "pull"}).exit_code, 0);
  write_file(work / "docs/listener.toml", f.local);
  serve(6, {{"docs/listener.toml", f.server}});
  auto r = run({"rebase"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "rebased:       r5 \u2192 r6\nfiles updated: 1\n");
  EXPECT_EQ(read_file(work / "docs/listener.toml"), f.merged);
}

// Overwrites a file's bytes in place (same inode, no truncation), as an
// editor saving a same-size edit does.
void edit_in_place(const fs::path& p, const std::string& text) {
  int fd = ::open(p.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0) << p;
  ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(fd);
}

// Hidden temporaries of the program left in the tree.
std::vector<std::string> temporaries_below(const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.path().filename().string().starts_with(".kl-")) out.push_back(e.path().string());
  }
  return out;
}

// A file saved while a landing waits for the server, in place and at the
// same size: a landing that leaves the file alone keeps it visible as an
// edit, and one that would write over it refuses and writes nothing.
TEST_F(WorkingCopyE2e, EditSavedWhileALandingWaitsIsKept) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    // Scripts the answer the command waits for, held by the gate.
    std::function<void(FakeServer&, const std::shared_ptr<Gate>&)> script;
    const char* edited;  // the file saved during the wait
    int exit_code;
    const char* err;
  };
  const std::vector<ArchiveEntry> r6_keeps_a = {{"layers/a.toml", "a = 1\n"}, {"layers/team/b.toml", "b = 6\n"}};
  const std::vector<ArchiveEntry> r6_changes_a = {{"layers/a.toml", "a = 6\n"}, {"layers/team/b.toml", "b = 2\n"}};
  auto archive_held = [](std::int64_t rev, std::vector<ArchiveEntry> files) {
    return [rev, files](FakeServer& s, const std::shared_ptr<Gate>& gate) {
      s.on("GET", "/api/v1/spec/revisions/latest", Reply::json(200, {{"revision", rev}}));
      s.on("GET", "/api/v1/spec/revisions/" + std::to_string(rev) + "/archive",
           Reply::text(200, archive(files), "application/gzip").held_by(gate));
    };
  };
  const std::vector<Case> cases = {
      {"rebase keeping the file", {"rebase"}, archive_held(6, r6_keeps_a), "layers/a.toml", 0, ""},
      {"restore of another file",
       {"restore", "--revision", "4", "layers/a.toml"},
       [](FakeServer& s, const std::shared_ptr<Gate>& gate) {
         s.on("GET", "/api/v1/spec/revisions/4/files?path=layers%2Fa.toml", Reply::text(200, "a = 0\n").held_by(gate));
       },
       "layers/team/b.toml", 0, ""},
      {"rebase replacing the file", {"rebase"}, archive_held(6, r6_changes_a), "layers/a.toml", 1,
       "error: layers/a.toml changed while the rebase ran; nothing was written\n"},
      {"pull", {"spec", "pull"}, archive_held(6, r6_keeps_a), "layers/a.toml", 1,
       "error: layers/a.toml changed while the pull ran; nothing was written\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommandFrame f;
    f.server.on("GET", "/api/v1/spec/revisions/latest", Reply::json(200, {{"revision", 5}}));
    f.server.on("GET", "/api/v1/spec/revisions/5/archive",
                Reply::text(200, archive({{"layers/a.toml", "a = 1\n"}, {"layers/team/b.toml", "b = 2\n"}}),
                            "application/gzip"));
    ASSERT_EQ(f.run({"spec", "pull"}).exit_code, 0);
    const std::string base_json = read_file(f.work / ".kelvane/base.json");
    auto gate = std::make_shared<Gate>();
    c.script(f.server, gate);
    auto running = std::async(std::launch::async, [&] { return f.run(c.args); });
    ASSERT_TRUE(gate->wait_reached());
    edit_in_place(f.work / c.edited, "x = 9\n");
    gate->open();
    ChildResult r = running.get();
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(read_file(f.work / c.edited), "x = 9\n");
    EXPECT_EQ(temporaries_below(f.work), std::vector<std::string>{});
    if (c.exit_code != 0) {
      EXPECT_EQ(read_file(f.work / ".kelvane/base.json"), base_json);
      continue;
    }
    auto status = f.run({"status"});
    EXPECT_NE(status.out.find("\nM " + std::string(c.edited) + "  ("), std::string::npos) << status.out;
    auto diff = f.run({"diff", c.edited});
    EXPECT_NE(diff.out.find("+x = 9\n"), std::string::npos) << diff.out;
  }
}

// Whether a process waits for an flock on the file or directory `p`, as
// /proc/locks shows a blocked request ("->"); polled for up to 20 s.
bool someone_waits_for_lock_on(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return false;
  const std::string inode = ":" + std::to_string(st.st_ino) + " ";
  for (int i = 0; i < 2000; ++i) {
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
      if (line.find("->") != std::string::npos && line.find("FLOCK") != std::string::npos &&
          line.find(inode) != std::string::npos) {
        return true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A landing in progress (its record there, its lock held by another
// process): the commands that read the tree stop before reading or sending
// anything, and a second pull says that it waits, then lands.
TEST_F(WorkingCopyE2e, LandingInProgressStopsReadersAndMakesAPullWait) {
  pull5();
  write_file(work / ".kelvane/landing", "kelvane landing 1\nrevision -\nend\n");
  int held = ::open((work / ".kelvane").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  const std::string busy = "error: a pull or rebase is in progress in " + work.string() + "\n";
  for (const std::vector<std::string>& args : {std::vector<std::string>{"status"}, {"diff", "--stat"}, {"validate"}}) {
    auto r = run(args, work / "layers");
    EXPECT_EQ(r.exit_code, 1) << args[0];
    EXPECT_EQ(r.err, busy) << args[0];
    EXPECT_EQ(r.out, "") << args[0];
  }
  EXPECT_TRUE(server.requests().empty());

  serve(6, {{"layers/a.toml", "a = 6\n"}});
  auto pulling = std::async(std::launch::async, [&] { return run({"spec", "pull"}); });
  EXPECT_TRUE(someone_waits_for_lock_on(work / ".kelvane"));
  ::close(held);
  ChildResult pulled = pulling.get();
  EXPECT_EQ(pulled.exit_code, 0) << pulled.err;
  EXPECT_EQ(pulled.err, "waiting for another pull or rebase in " + (work / ".").string() + " to finish\n");
  EXPECT_EQ(read_file(work / "layers/a.toml"), "a = 6\n");
  EXPECT_FALSE(fs::exists(work / ".kelvane/landing"));
}

// Submit writes only the binding into base.json, under the lock: a rebase
// that landed while submit waited for the server keeps its revision.
TEST_F(WorkingCopyE2e, SubmitKeepsTheRevisionOfARebaseThatLandedMeanwhile) {
  pull5();
  write_file(work / "layers/a.toml", "a = 2\n");
  auto gate = std::make_shared<Gate>();
  server.on("POST", "/api/v1/change-sets",
            Reply::json(201, {{"id", "cs-a"}, {"number", 7}, {"state", "draft"}, {"files_changed", 1}}).held_by(gate));
  server.on("POST", "/api/v1/change-sets/cs-a/validate", Reply::json(202, {{"id", "op1"}, {"state", "queued"}}));
  server.on("GET", "/api/v1/operations/op1", Reply::json(200, {{"id", "op1"}, {"state", "succeeded"}}));
  server.on("GET", "/api/v1/change-sets/cs-a",
            Reply::json(200, {{"id", "cs-a"}, {"number", 7}, {"validated", true}, {"digest", "d1"},
                              {"validation", {{"ok", true}, {"diagnostics", JsonValue::array()}}}}));
  server.on("POST", "/api/v1/change-sets/cs-a/submit",
            Reply::json(200, {{"id", "cs-a"}, {"number", 7}, {"state", "in_review"}}));
  auto submitting = std::async(std::launch::async, [&] { return run({"changeset", "submit", "-m", "t"}); });
  ASSERT_TRUE(gate->wait_reached());
  serve(6, {{"layers/a.toml", "a = 1\n"}, {"layers/team/b.toml", "b = 6\n"}});
  auto rebased = run({"rebase"});
  EXPECT_EQ(rebased.exit_code, 0) << rebased.err;
  gate->open();
  ChildResult submitted = submitting.get();
  EXPECT_EQ(submitted.exit_code, 0) << submitted.err;
  EXPECT_EQ(read_file(work / ".kelvane/base.json"),
            "{\n  \"revision\": 6,\n  \"change_set\": {\n    \"id\": \"cs-a\",\n    \"number\": 7,\n    "
            "\"state\": \"in_review\"\n  }\n}\n");
  EXPECT_EQ(read_file(work / "layers/team/b.toml"), "b = 6\n");
}

// A damaged landing record: readers warn once and go on, a landing and
// submit stop on it with the one error line (submit sending nothing), and
// removing the record as it says lets the next rebase run.
TEST_F(WorkingCopyE2e, DamagedLandingRecordNamesItsRemedy) {
  pull5();
  write_file(work / ".kelvane/landing", "kelvane landing 1\nbogus\nend\n");
  const std::string cause = "the landing record is damaged at line 2; remove " + work.string() +
                            "/.kelvane/landing to use the files as they are";
  const std::string warning =
      "warning: a pull or rebase was interrupted in " + work.string() + " and cannot be finished now: " + cause + "\n";
  auto status = run({"status"});
  EXPECT_EQ(status.exit_code, 0);
  EXPECT_EQ(status.err, warning);
  server.on("POST", "/api/v1/preview/validate", Reply::json(200, {{"ok", true}}));
  auto validate = run({"validate"});
  EXPECT_EQ(validate.exit_code, 0);
  EXPECT_EQ(validate.err, warning);
  server.clear_requests();
  const std::string error = "error: cannot finish an interrupted pull or rebase in " + work.string() + ": " + cause + "\n";
  write_file(work / "layers/a.toml", "a = 2\n");
  for (const std::vector<std::string>& args : {std::vector<std::string>{"rebase"}, {"changeset", "submit", "-m", "t"}}) {
    auto r = run(args);
    EXPECT_EQ(r.exit_code, 1) << args[0];
    EXPECT_EQ(r.err, error) << args[0];
  }
  EXPECT_TRUE(server.requests().empty());
  fs::remove(work / ".kelvane/landing");
  serve(6, {{"layers/a.toml", "a = 1\n"}, {"layers/team/b.toml", "b = 6\n"}});
  auto rebased = run({"rebase"});
  EXPECT_EQ(rebased.exit_code, 0) << rebased.err;
  EXPECT_EQ(rebased.err, "");
}

}  // namespace
}  // namespace kl::e2e
