// Pull and rebase land all or nothing: stopped at any step, by a failure or by
// SIGKILL in a child process, the working copy is afterwards exactly the old
// one or exactly the new one, every local edit visible and nothing of the
// landing left behind. The steps are counted through the landing's test hook.
#include "kl-commands/cmds/workcopy/landing.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <map>

#include <gtest/gtest.h>

#include "kl-commands/cmds/workcopy/landing_test_hook.hpp"
#include "kl-commands/cmds/workcopy/test/fake_api.hpp"
#include "kl-commands/cmds/workcopy/test/test_support.hpp"
#include "kl-commands/cmds/workcopy/working_copy.hpp"
#include "kl-commands/cmds/workcopy/workcopy.hpp"

namespace kl::cmds {
namespace {

using namespace kl::cmds::test_support;

// Every entry below a root, hidden ones included: files with their bytes,
// directories and links marked; not the stat cache, a hint that an
// interrupted landing leaves dropped.
using Snapshot = std::map<std::string, std::string>;

Snapshot snapshot(const fs::path& root) {
  Snapshot out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    std::string rel = fs::relative(e.path(), root).string();
    if (rel == ".kelvane/stat-cache") continue;
    if (e.is_symlink()) out[rel] = "<link>";
    else if (e.is_directory()) out[rel] = "<dir>";
    else out[rel] = read_file(e.path());
  }
  return out;
}

std::vector<LandingEvent> g_events;
std::size_t g_stop_at = 0;

void record_events() {
  g_events.clear();
  landing_test::set_hook([](LandingEvent event, std::size_t) {
    g_events.push_back(event);
    return false;
  });
}

// The 1-based position of the first step of that kind.
std::size_t step_of(LandingEvent event) {
  for (std::size_t i = 0; i < g_events.size(); ++i) {
    if (g_events[i] == event) return i + 1;
  }
  return 0;
}

struct HookReset {
  ~HookReset() { landing_test::set_hook(nullptr); }
};

// One landing to interrupt: how to make the working copy before it, and the
// command that lands.
struct Scenario {
  std::function<void(const fs::path&)> prepare;
  std::function<record::CommandResult(const fs::path&)> land;
};

// Runs the landing in a child process that kills itself with SIGKILL right
// after step `stop_at`.
void land_killed_at(const Scenario& s, const fs::path& dir, std::size_t stop_at) {
  run_killed_at([&] { (void)s.land(dir); }, stop_at);
}

// The old and the new snapshot of a scenario, and the steps of its landing.
struct Outcomes {
  Snapshot before;
  Snapshot after;
  std::size_t steps = 0;
  std::size_t synced = 0;
  std::size_t landed = 0;
};

Outcomes outcomes(const Scenario& s) {
  TempDir t;
  s.prepare(t.path());
  Outcomes o;
  o.before = snapshot(t.path());
  record_events();
  EXPECT_TRUE(s.land(t.path()));
  landing_test::set_hook(nullptr);
  o.after = snapshot(t.path());
  o.steps = g_events.size();
  o.synced = step_of(LandingEvent::synced);
  o.landed = step_of(LandingEvent::landed);
  return o;
}

std::string status_of(const fs::path& dir) {
  CommandRun run(dir);
  auto r = run_status(run.output);
  EXPECT_TRUE(r) << (r ? "" : r.error().text());
  EXPECT_EQ(run.err.text(), "");
  return run.out.text();
}

const Tree kRev1 = {{"layers/a.toml", "a = 1\n"},
                    {"layers/team/b.toml", "b = 1\n"},
                    {"gone/deep/c.toml", "c = 1\n"},
                    {"keep.toml", "k = 1\n"}};
const Tree kRev2 = {{"layers/a.toml", "a = 2\n"},
                    {"layers/team/b.toml", "b = 1\n"},
                    {"new/d.toml", "d = 2\n"},
                    {"keep.toml", "k = 1\n"}};

record::CommandResult pull(const fs::path& dir, std::int64_t rev, const Tree& tree) {
  CommandRun run(dir);
  serve_revision(*run.api, rev, tree);
  return run_spec_pull({}, run.output);
}

// A clean working copy of revision 1 pulled to revision 2: files replaced,
// removed (with their emptied directories), added and kept.
Scenario pull_scenario() {
  return {[](const fs::path& dir) { ASSERT_TRUE(pull(dir, 1, kRev1)); },
          [](const fs::path& dir) { return pull(dir, 2, kRev2); }};
}

const Tree kRev5 = {{"layers/a.toml", "a = 1\nb = 2\nc = 3\n"},
                    {"layers/gone.toml", "g = 1\n"},
                    {"layers/team/t.toml", "t = 1\n"}};
const Tree kRev6 = {{"layers/a.toml", "top = 0\na = 1\nb = 2\nc = 3\n"}, {"srv/new.toml", "n = 6\n"}};

// A working copy of revision 5 with local edits, rebased onto revision 6: a
// clean merge, an edited file the server deleted (a conflict keeping the
// edit), an untouched file the server deleted, a server addition and a local
// addition.
Scenario rebase_scenario() {
  return {[](const fs::path& dir) {
            ASSERT_TRUE(pull(dir, 5, kRev5));
            write_file(dir / "layers/a.toml", "a = 1\nb = 2\nc = 3\nmine = 1\n");
            write_file(dir / "layers/team/t.toml", "t = 1\nlocal = 1\n");
            write_file(dir / "layers/local.toml", "l = 1\n");
          },
          [](const fs::path& dir) {
            CommandRun run(dir);
            serve_revision(*run.api, 6, kRev6);
            return run_rebase(run.output);
          }};
}

void expect_local_edits_visible(const fs::path& dir) {
  EXPECT_NE(read_file(dir / "layers/a.toml").find("mine = 1\n"), std::string::npos);
  EXPECT_NE(read_file(dir / "layers/team/t.toml").find("local = 1\n"), std::string::npos);
  EXPECT_EQ(read_file(dir / "layers/local.toml"), "l = 1\n");
}

// Killed after any step, the landing is undone by the next command when its
// new contents were not yet all on disk, and finished otherwise.
TEST(Landing, KilledPullIsFinishedOrUndoneByTheNextCommand) {
  HookReset reset;
  Scenario s = pull_scenario();
  Outcomes o = outcomes(s);
  ASSERT_GT(o.steps, 12u);
  ASSERT_GT(o.landed, o.synced);
  for (std::size_t k = 1; k <= o.steps; ++k) {
    TempDir t;
    s.prepare(t.path());
    land_killed_at(s, t.path(), k);
    std::string status = status_of(t.path());
    bool finished = k >= o.synced;
    EXPECT_EQ(status, finished ? "base r2\nno changes\n" : "base r1\nno changes\n") << "step " << k;
    EXPECT_EQ(snapshot(t.path()), finished ? o.after : o.before) << "step " << k;
  }
}

TEST(Landing, KilledRebaseKeepsEveryLocalEditVisible) {
  HookReset reset;
  Scenario s = rebase_scenario();
  Outcomes o = outcomes(s);
  for (std::size_t k = 1; k <= o.steps; ++k) {
    TempDir t;
    s.prepare(t.path());
    land_killed_at(s, t.path(), k);
    (void)status_of(t.path());
    EXPECT_EQ(snapshot(t.path()), k >= o.synced ? o.after : o.before) << "step " << k;
    expect_local_edits_visible(t.path());
  }
}

// A first pull into an empty directory that was killed leaves no working
// copy yet; pulling again puts it right and lands.
TEST(Landing, KilledFirstPullIsPutRightByTheNextPull) {
  HookReset reset;
  Scenario s{[](const fs::path&) {}, [](const fs::path& dir) { return pull(dir, 1, kRev1); }};
  Outcomes o = outcomes(s);
  for (std::size_t k = 1; k <= o.steps; ++k) {
    TempDir t;
    land_killed_at(s, t.path(), k);
    EXPECT_TRUE(pull(t.path(), 1, kRev1)) << "step " << k;
    EXPECT_EQ(snapshot(t.path()), o.after) << "step " << k;
  }
}

// A failure at any step before base.json is renamed puts everything back at
// once; after it, the landing stands and the next command removes what is
// left of it.
TEST(Landing, FailureAtAnyStepLandsNothingOrEverything) {
  HookReset reset;
  Scenario s = rebase_scenario();
  Outcomes o = outcomes(s);
  for (std::size_t k = 1; k <= o.steps; ++k) {
    TempDir t;
    s.prepare(t.path());
    g_stop_at = k;
    landing_test::set_hook([](LandingEvent, std::size_t count) { return count == g_stop_at; });
    auto r = s.land(t.path());
    landing_test::set_hook(nullptr);
    ASSERT_FALSE(r) << "step " << k;
    EXPECT_EQ(r.error().text(), "the landing was stopped");
    bool stands = k + 1 >= o.landed;  // the step before `landed` is the rename of base.json
    if (!stands) {
      EXPECT_EQ(snapshot(t.path()), o.before) << "step " << k;
    }
    (void)status_of(t.path());
    EXPECT_EQ(snapshot(t.path()), stands ? o.after : o.before) << "step " << k;
  }
}

// A landing of more files than one thread takes writes, renames and
// removes them on several: it comes out as one thread would write it, and
// killed or failed in the middle of its renames it is still all old or all
// new once put right.
TEST(Landing, ManyFilesLandAllOrNothingOnThreads) {
  HookReset reset;
  Tree first;
  Tree second;
  for (int i = 0; i < 700; ++i) {
    const std::string name = "/f" + std::to_string(i) + ".toml";
    first.emplace("d" + std::to_string(i / 100) + name, "a = " + std::to_string(i) + "\n");
    // Every file changes; d3 goes and d40 comes.
    second.emplace("d" + std::to_string(i / 100 == 3 ? 40 : i / 100) + name, "a = " + std::to_string(i + 1) + "\n");
  }
  Scenario s{[&](const fs::path& dir) { ASSERT_TRUE(pull(dir, 1, first)); },
             [&](const fs::path& dir) { return pull(dir, 2, second); }};
  Outcomes o = outcomes(s);
  std::size_t files = 0;
  for (const auto& [rel, content] : o.after) {
    if (content != "<dir>" && !rel.starts_with(".kelvane")) ++files;
  }
  EXPECT_EQ(files, second.size());
  for (const auto& [path, text] : second) {
    EXPECT_EQ(o.after.at(path), text) << path;
    EXPECT_EQ(o.after.at(".kelvane/base/" + path), text) << path;
  }
  ASSERT_GT(o.landed, o.synced + 1400);
  TempDir killed;
  s.prepare(killed.path());
  land_killed_at(s, killed.path(), (o.synced + o.landed) / 2);
  EXPECT_EQ(status_of(killed.path()), "base r2\nno changes\n");
  EXPECT_EQ(snapshot(killed.path()), o.after);
  TempDir failed;
  s.prepare(failed.path());
  g_stop_at = (o.synced + o.landed) / 2;
  landing_test::set_hook([](LandingEvent, std::size_t count) { return count == g_stop_at; });
  auto r = s.land(failed.path());
  landing_test::set_hook(nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(status_of(failed.path()), "base r1\nno changes\n");
  EXPECT_EQ(snapshot(failed.path()), o.before);
}

// A process that holds the lock is a live landing: status leaves its record
// and entries alone, and the next command after it ends puts them right.
TEST(Landing, LiveLandingIsLeftAlone) {
  HookReset reset;
  Scenario s = pull_scenario();
  Outcomes o = outcomes(s);
  TempDir t;
  s.prepare(t.path());
  land_killed_at(s, t.path(), o.synced + 2);
  Snapshot interrupted = snapshot(t.path());
  ASSERT_TRUE(interrupted.contains(".kelvane/landing"));

  int to_child[2];
  int to_parent[2];
  ASSERT_EQ(::pipe(to_child), 0);
  ASSERT_EQ(::pipe(to_parent), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int kelvane = ::open((t.path() / ".kelvane").c_str(), O_RDONLY | O_DIRECTORY);
    auto lock = LandingLock::try_acquire(kelvane);
    char c = lock && *lock ? 'y' : 'n';
    (void)!::write(to_parent[1], &c, 1);
    (void)!::read(to_child[0], &c, 1);
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(to_parent[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  {
    // Neither revision is shown while the landing runs.
    CommandRun run(t.path());
    auto busy = run_status(run.output);
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().text(), "a pull or rebase is in progress in " + t.path().string());
    EXPECT_EQ(run.out.text(), "");
  }
  EXPECT_EQ(snapshot(t.path()), interrupted);
  ASSERT_EQ(::write(to_child[1], "x", 1), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  for (int fd : {to_child[0], to_child[1], to_parent[0], to_parent[1]}) ::close(fd);
  EXPECT_EQ(status_of(t.path()), "base r2\nno changes\n");
  EXPECT_EQ(snapshot(t.path()), o.after);
}

// A record that cannot be read is left as it is: status warns and reads the
// copy as it stands; a landing refuses to go on.
TEST(Landing, DamagedRecordIsReportedAndLeftAlone) {
  HookReset reset;
  Scenario s = pull_scenario();
  Outcomes o = outcomes(s);
  TempDir t;
  s.prepare(t.path());
  land_killed_at(s, t.path(), o.synced + 1);
  write_file(t.path() / ".kelvane/landing", "kelvane landing 1\nwrite\t..\tx.toml\t.kl-a\t.kl-b\t1\nend\n");
  Snapshot damaged = snapshot(t.path());
  CommandRun run(t.path());
  ASSERT_TRUE(run_status(run.output));
  EXPECT_EQ(run.err.text(), "warning: a pull or rebase was interrupted in " + t.path().string() +
                                " and cannot be finished now: the landing record is damaged at line 2; remove " +
                                t.path().string() + "/.kelvane/landing to use the files as they are\n");
  EXPECT_EQ(snapshot(t.path()), damaged);
  auto again = pull(t.path(), 2, kRev2);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(), "cannot finish an interrupted pull or rebase in " + (t.path() / ".").string() +
                                      ": the landing record is damaged at line 2; remove " +
                                      (t.path() / ".").string() + "/.kelvane/landing to use the files as they are");
  EXPECT_EQ(snapshot(t.path()), damaged);
}

// Temporaries and backups that earlier runs left behind are invisible to
// status and go at the next pull or rebase; a user's own ".kl-*" entries,
// files or directories, are local additions and stay.
TEST(Landing, OnlyTheProgramsLeftoversGoAtTheNextLanding) {
  const std::vector<std::string> leftovers = {"layers/.kl-tmp-123-0", ".kl-old-1-1", ".kelvane/.kl-tmp-1-3",
                                              ".kelvane/.kl-base-1-2/layers/a.toml",
                                              ".kelvane/.kl-oldbase-7-8/keep.toml"};
  const std::vector<std::string> users = {"layers/.kl-drafts/idea.toml", ".kl-notes/todo.txt", ".kl-keep.txt",
                                          "layers/.kl-tmp-123", "layers/.kl-tmp-1-2x", "layers/.kl-old-a-1",
                                          "layers/.kl-tmp-4-5/inside.txt", ".kelvane/.kl-notes"};
  for (const Scenario& s : {pull_scenario(), rebase_scenario()}) {
    TempDir t;
    s.prepare(t.path());
    for (const std::string& rel : leftovers) write_file(t.path() / rel, "x = 0\n");
    for (const std::string& rel : users) write_file(t.path() / rel, "mine\n");
    Snapshot before = snapshot(t.path());
    (void)status_of(t.path());
    EXPECT_EQ(snapshot(t.path()), before);
    ASSERT_TRUE(s.land(t.path()));
    for (const std::string& rel : leftovers) EXPECT_FALSE(fs::exists(t.path() / rel)) << rel;
    for (const std::string& rel : users) EXPECT_EQ(read_file(t.path() / rel), "mine\n") << rel;
  }
}

}  // namespace
}  // namespace kl::cmds
