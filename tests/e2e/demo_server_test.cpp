// The README's commands against kl_demo_server, in the order a user walks
// them: each step sees what the steps before it changed on the server.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/e2e/child.hpp"
#include "tests/support/files.hpp"

extern char** environ;

namespace kl::e2e {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

// kl_demo_server started as it is by hand: its URL is the first line it
// prints; it is stopped with SIGTERM.
class DemoServer {
 public:
  explicit DemoServer(const std::string& token) {
    int out[2];
    if (::pipe(out) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string token_line = "KL_DEMO_TOKEN=" + token;
    char* argv[] = {const_cast<char*>(KL_DEMO_SERVER_BINARY), nullptr};
    char* envp[] = {const_cast<char*>(token_line.c_str()), const_cast<char*>("PATH=/usr/bin:/bin"), nullptr};
    if (posix_spawn(&pid_, KL_DEMO_SERVER_BINARY, &actions, nullptr, argv, envp) != 0) std::abort();
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    char c = 0;
    while (::read(out[0], &c, 1) == 1 && c != '\n') url_.push_back(c);
    ::close(out[0]);
  }
  ~DemoServer() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  DemoServer(const DemoServer&) = delete;
  DemoServer& operator=(const DemoServer&) = delete;

  const std::string& url() const { return url_; }

 private:
  pid_t pid_ = -1;
  std::string url_;
};

struct Step {
  using Edit = std::function<void(const fs::path& wc)>;
  Step(std::vector<std::string> a, std::vector<std::string> o, int code = 0, std::string e = "",
       std::vector<std::string> not_there = {}, Edit edit = {})
      : args(std::move(a)), out(std::move(o)), exit_code(code), err(std::move(e)), absent(std::move(not_there)),
        before(std::move(edit)) {}

  std::vector<std::string> args;
  std::vector<std::string> out;  // lines of standard output, in this order
  int exit_code;
  std::string err;                  // a part of standard error
  std::vector<std::string> absent;  // texts standard output does not hold
  Edit before;                      // an edit of the working copy
};

// Sets the interval of the base layer in the working copy.
std::function<void(const fs::path&)> interval(const std::string& from, const std::string& to) {
  return [=](const fs::path& wc) {
    std::string text = read_file(wc / "layers/base.toml");
    const std::string old = "interval = \"" + from + "\"";
    const std::size_t at = text.find(old);
    ASSERT_NE(at, std::string::npos) << text;
    write_file(wc / "layers/base.toml", text.replace(at, old.size(), "interval = \"" + to + "\""));
  };
}

TEST(DemoServerRoad, TheReadmesCommandsAgreeWithOneTenant) {
  DemoServer server("demo-token");
  ASSERT_TRUE(server.url().starts_with("http://127.0.0.1:")) << server.url();
  TempDir tmp;
  const fs::path wc = tmp.path() / "wc";
  auto env = child_environment(tmp.path());
  fs::create_directories(tmp.path() / "home");

  auto login_env = env;
  login_env["KELVACTL_TOKEN"] = "demo-token";
  auto login = run_child(KELVACTL_BINARY, {"login", server.url(), "--context", "demo"}, login_env, "",
                         tmp.path().string());
  ASSERT_EQ(login.exit_code, 0) << login.err;

  const std::vector<Step> steps = {
      // The seeded history: three revisions, the change sets and rollouts
      // that made the last two.
      {{"log"},
       {"REVISION  CREATED               AUTHOR  CHANGE SET  MESSAGE",
        "r3        2025-01-20T11:00:00Z  ann     CS-11       Keep devtmpfs out of the disk metrics",
        "r2        2025-01-13T10:00:00Z  bob     CS-10       Disk metrics of the db tier",
        "r1        2025-01-06T09:00:00Z  ann     -           CPU metrics of every host"}},
      {{"changeset", "list"},
       {"CS-11       merged  yes       yes        ann     r2    Keep devtmpfs out of the disk metrics",
        "CS-10       merged  yes       yes        bob     r1    Disk metrics of the db tier"}},
      {{"rollout", "list"},
       {"RO-4     telegraf    completed  r2 \u2192 r3    fleet  2025-01-20T11:00:00Z",
        "RO-3     telegraf    completed  r1 \u2192 r2    fleet  2025-01-13T10:00:00Z"}},
      {{"releases"}, {"telegraf       3         ro-4     2025-01-20T11:00:00Z"}},
      {{"placements"}, {"PLACEMENT  OWNER  LABEL  SPREAD  PICKED  SHORTFALL  HOSTS"}},
      // Selectors pick by the hosts' labels.
      {{"hosts", "--selector", "tier=web"}, {"web-1  server  web"}, 0, "", {"db-1"}},
      {{"hosts", "--selector", "stage in (prod),tier!=web", "--sort=-name"}, {"db-1  server  data"}, 0, "",
       {"web-1"}},
      {{"agents", "--selector", "tier=db"}, {"db-1  telegraf  1.29.5   ok      in_sync  r3       r3       -"}, 0, "",
       {"web-1"}},
      {{"agents", "summary", "--by", "version"}, {"VERSION  AGENTS", "1.29.5   1", "1.30.2   1", "total: 2"}},
      {{"agents", "summary", "--by", "tier,sync", "--selector", "stage=prod"},
       {"TIER  SYNC     AGENTS", "db    in_sync  1", "web   in_sync  1", "total: 2"}},
      {{"host", "show", "web-1"},
       {"name:      web-1", "  tier   web    agent   yes", "  web-1  telegraf  1.30.2", "matching spec objects:",
        "  layers/base.toml  Layer  telegraf    100"},
       0, "", {"layers/db.toml"}},
      {{"host", "show", "db-1"},
       {"  layers/base.toml  Layer  telegraf    100", "  layers/db.toml    Layer  telegraf    200"}},
      {{"agent", "show", "db-1"}, {"host:             db-1", "version:          1.29.5", "desired:          r3 "}},
      // Pull, edit, submit twice, merge.
      {{"spec", "pull", "--revision", "1", "old"}, {"r1: 1 files in "}},
      {{"spec", "pull", "wc"}, {"r3: 2 files in "}},
      {{"log", "layers/db.toml"},
       {"r3        2025-01-20T11:00:00Z  ann     CS-11       modified  Keep devtmpfs out of the disk metrics",
        "r2        2025-01-13T10:00:00Z  bob     CS-10       added     Disk metrics of the db tier"}},
      {{"changeset", "submit", "-m", "Every host every 30s"}, {"CS-12 in_review"}, 0, "CS-12: 1 file(s)", {},
       interval("10s", "30s")},
      {{"changeset", "submit", "-m", "Every host every 20s"}, {"CS-12 in_review"}, 0, "CS-12: 1 file(s)", {},
       interval("30s", "20s")},
      {{"changeset", "show"},
       {"change set: CS-12 Every host every 20s", "state:      approved", "base:       r3", "files:      1",
        "validated:  yes", "approved:   yes"}},
      {{"changeset", "list", "--mine", "--state", "approved"}, {"CS-12       approved  yes"}, 0, "", {"CS-11"}},
      {{"changeset", "merge"}, {"merged CS-12 as r4"}},
      // The working copy stays on its base until it is rebased.
      {{"spec", "pull"}, {}, 1, "error: the working copy has 1 changed file(s); submit them, or use `kelvactl rebase`"},
      {{"rebase"}, {"rebased:       r3 \u2192 r4", "files updated: 0"}},
      {{"status"}, {"base r4", "no changes"}},
      {{"log", "layers/base.toml", "--limit", "1"}, {"r4 "}, 0, "", {"r1 "}},
      {{"restore", "--revision", "1", "layers/db.toml"}, {"removed (absent at) layers/db.toml from r1"}},
      {{"restore", "--revision", "4", "layers/db.toml"}, {"restored layers/db.toml from r4"}},
      // A rollout moves on each read of it, and its end moves the release.
      {{"rollout", "start", "telegraf"}, {"started RO-5 (telegraf) r3 \u2192 r4"}},
      {{"rollout", "start", "telegraf"}, {}, 3, "error: 409 RO-5 is running for telegraf (rollout_running)"},
      {{"rollout", "show", "RO-5"},
       {"change sets: CS-12", "0  canary  baking   1/1      5m    minInSyncRatio 1.00/0.9 ok",
        "1  fleet   pending  0/1      10m   -"}},
      {{"agents"},
       {"web-1  telegraf  1.30.2   ok      in_sync  r4       r4",
        "db-1   telegraf  1.29.5   ok      in_sync  r3       r3"}},
      {{"rollout", "advance", "RO-5"}, {"RO-5: running"}},
      {{"rollout", "wait", "RO-5"}, {"state:       completed", "1  fleet   completed  1/1"}, 0,
       "RO-5 completed: stage fleet completed 1/1"},
      {{"releases"}, {"telegraf       4         ro-5"}},
      {{"agents", "--sort", "host_name"},
       {"db-1   telegraf  1.29.5   ok      in_sync  r4       r4",
        "web-1  telegraf  1.30.2   ok      in_sync  r4       r4"}},
      {{"rollout", "start", "telegraf", "--to", "3"}, {"started RO-6 (telegraf) r4 \u2192 r3"}},
      {{"rollout", "pause", "RO-6"}, {"RO-6: paused"}},
      {{"rollout", "show", "RO-6"}, {"state:       paused", "0  canary  rolling  0/1"}},
      {{"rollout", "abort", "RO-6"}, {"RO-6: aborted"}},
      {{"rollout", "wait", "RO-6"}, {"state:       aborted"}, 3},
      {{"releases"}, {"telegraf       4         ro-5"}},
      {{"pin", "list"}, {}, 1, "error: 404 the demo server does not serve GET /api/v1/pins (not_found)\n"},
  };
  for (const Step& step : steps) {
    std::string line;
    for (const std::string& a : step.args) line += " " + a;
    SCOPED_TRACE("kelvactl" + line);
    if (step.before) step.before(wc);
    const fs::path cwd = fs::exists(wc / ".kelvane") ? wc : tmp.path();
    auto r = run_child(KELVACTL_BINARY, step.args, env, "", cwd.string());
    EXPECT_EQ(r.exit_code, step.exit_code) << r.out << r.err;
    std::size_t at = 0;
    for (const std::string& expected : step.out) {
      const std::size_t found = r.out.find(expected, at);
      ASSERT_NE(found, std::string::npos) << expected << "\n" << r.out;
      at = found + expected.size();
    }
    for (const std::string& text : step.absent) EXPECT_EQ(r.out.find(text), std::string::npos) << text << "\n" << r.out;
    if (!step.err.empty()) {
      EXPECT_NE(r.err.find(step.err), std::string::npos) << r.err;
    }
  }
}

TEST(DemoServerRoad, HelpSaysHowToStartIt) {
  auto r = run_child(KL_DEMO_SERVER_BINARY, {"--help"}, {}, "", "/");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("KL_DEMO_TOKEN=demo build/tests/fake-server/kl_demo_server &"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("prints its URL"), std::string::npos) << r.out;
  auto bare = run_child(KL_DEMO_SERVER_BINARY, {}, {}, "", "/");
  EXPECT_EQ(bare.exit_code, 2);
  EXPECT_NE(bare.err.find("set KL_DEMO_TOKEN"), std::string::npos) << bare.err;
}

}  // namespace
}  // namespace kl::e2e
