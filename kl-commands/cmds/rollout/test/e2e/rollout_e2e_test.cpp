// The rollout commands end to end: the requests and bodies they send, what
// they print in both modes, and how a wait ends.
#include "kl-commands/cmds/changeset/test/e2e/e2e_support.hpp"

namespace kl::e2e {
namespace {

using Rollout = CommandE2e;

// RO-3 with its second stage under way.
JsonValue rollout(const std::string& state, std::int64_t applied = 5) {
  JsonValue r = JsonValue::parse(R"({"number": 3, "agent_kind": "telegraf", "from_revision": 11, "to_revision": 12,
      "current_stage": 1, "created_at": "2025-01-02T03:04:05.678Z", "created_by": "ann", "change_sets": [42],
      "policy": "default",
      "stages": [{"idx": 0, "name": "canary", "state": "done", "agents_applied": 2, "agents_total": 2,
                  "bake_time": "5m"},
                 {"idx": 1, "name": "all", "state": "rolling", "agents_total": 20,
                  "guardrails": [{"name": "minInSyncRatio", "value": 0.5, "threshold": 0.9, "ok": false}]}]})");
  r["state"] = state;
  r["stages"][1]["agents_applied"] = applied;
  return r;
}

std::string shown(const std::string& state, std::int64_t applied = 5) {
  return "rollout:     RO-3 telegraf\n"
         "state:       " + state + "\n"
         "revisions:   r11 \u2192 r12\n"
         "change sets: CS-42\n"
         "policy:      default\n"
         "created:     2025-01-02T03:04:05Z by ann\n"
         "\n"
         "#  STAGE   STATE    APPLIED  BAKE  GUARDRAILS\n"
         "0  canary  done     2/2      5m    -\n"
         "1  all     rolling  " + (std::to_string(applied) + "/20     ").substr(0, 9) + "-     minInSyncRatio 0.50/0.9 BREACHED\n";
}

const JsonValue kStarted = {{"number", 3}, {"agent_kind", "vector"}, {"from_revision", 11}, {"to_revision", 12}};

TEST_F(Rollout, StartTakesTheLatestRevisionOnlyWithoutTo) {
  server.on("GET", "/api/v1/spec/revisions/latest", Reply::json(200, {{"revision", 12}}));
  server.on("POST", "/api/v1/rollouts", Reply::json(201, kStarted));
  auto latest = run({"rollout", "start", "vector"});
  ASSERT_EQ(latest.exit_code, 0) << latest.err;
  EXPECT_EQ(latest.out, "started RO-3 (vector) r11 \u2192 r12\n");
  EXPECT_EQ(sent(), (std::vector<std::string>{
                        req("GET /api/v1/spec/revisions/latest"),
                        req("POST /api/v1/rollouts", R"({"agent_kind": "vector", "policy": null, "to_revision": 12})")}));
  EXPECT_NE(server.requests().back().header("idempotency-key"), nullptr);

  server.clear_requests();
  auto given = run({"-o", "json", "rollout", "start", "elastic-agent", "--to", "9", "--policy", "slow"});
  ASSERT_EQ(given.exit_code, 0) << given.err;
  EXPECT_EQ(given.out, kStarted.dump(2) + "\n");
  EXPECT_EQ(sent(), (std::vector<std::string>{req("POST /api/v1/rollouts",
                                                  R"({"agent_kind": "elastic-agent", "policy": "slow",
                                                      "to_revision": 9})")}));

  // No revision in the latest answer: nothing is posted.
  server.clear_requests();
  server.on("GET", "/api/v1/spec/revisions/latest", Reply::json(200, {{"revision", "12"}}));
  auto none = run({"rollout", "start", "telegraf"});
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_EQ(none.err, "error: no revision in {\"revision\":\"12\"}\n");
  EXPECT_EQ(server.count("POST", "/api/v1/rollouts"), 0u);
}

TEST_F(Rollout, ActionsPostTheReasonToTheirPath) {
  for (const auto& [action, state] : {std::pair{"pause", "paused"}, std::pair{"resume", "running"},
                                      std::pair{"advance", "running"}, std::pair{"abort", "aborted"}}) {
    server.on("POST", std::string("/api/v1/rollouts/RO-3/") + action, Reply::json(200, {{"number", 3}, {"state", state}}));
  }
  server.on("POST", "/api/v1/rollouts/a%20b%2Fc/pause", Reply::json(200, {{"state", "paused"}}));
  server.on("POST", "/api/v1/rollouts/%2E%2E/pause", Reply::json(200, {{"number", "x"}}));
  auto paused = run({"rollout", "pause", "RO-3"});
  ASSERT_EQ(paused.exit_code, 0) << paused.err;
  EXPECT_EQ(paused.out, "RO-3: paused\n");
  EXPECT_EQ(run({"rollout", "resume", "RO-3", "--reason", "fixed it"}).out, "RO-3: running\n");
  EXPECT_EQ(run({"rollout", "advance", "RO-3", "--reason", ""}).out, "RO-3: running\n");
  auto aborted = run({"-o", "json", "rollout", "abort", "RO-3"});
  EXPECT_EQ(aborted.out, "{\n  \"number\": 3,\n  \"state\": \"aborted\"\n}\n");
  EXPECT_EQ(run({"rollout", "pause", "a b/c"}).out, "RO-null: paused\n");
  EXPECT_EQ(run({"rollout", "pause", ".."}).out, "RO-\"x\": -\n");
  EXPECT_EQ(sent(), (std::vector<std::string>{
                        req("POST /api/v1/rollouts/RO-3/pause", R"({"reason": null})"),
                        req("POST /api/v1/rollouts/RO-3/resume", R"({"reason": "fixed it"})"),
                        req("POST /api/v1/rollouts/RO-3/advance", R"({"reason": ""})"),
                        req("POST /api/v1/rollouts/RO-3/abort", R"({"reason": null})"),
                        req("POST /api/v1/rollouts/a%20b%2Fc/pause", R"({"reason": null})"),
                        req("POST /api/v1/rollouts/%2E%2E/pause", R"({"reason": null})"),
                    }));
  auto empty = run({"rollout", "abort", ""});
  EXPECT_EQ(empty.exit_code, 1);
  EXPECT_EQ(empty.err, "error: an empty name cannot be part of a request path\n");
  EXPECT_EQ(server.requests().size(), 6u);
}

TEST_F(Rollout, ListFollowsEveryPage) {
  JsonValue first = {{"items", JsonValue::array({rollout("running")})}, {"next_cursor", "c2"}};
  JsonValue second = JsonValue::parse(R"({"items": [{"number": 4, "agent_kind": "vector", "state": "running",
                                          "from_revision": 12, "to_revision": 13, "current_stage": 5,
                                          "stages": []}], "next_cursor": null})");
  server.on("GET", "/api/v1/rollouts?state=running+now&limit=1000", Reply::json(200, first));
  server.on("GET", "/api/v1/rollouts?state=running+now&limit=1000&cursor=c2", Reply::json(200, second));
  auto r = run({"rollout", "list", "--state", "running now"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "ROLLOUT  AGENT KIND  STATE    REVISIONS  STAGE  CREATED\n"
            "RO-3     telegraf    running  r11 \u2192 r12  all    2025-01-02T03:04:05Z\n"
            "RO-4     vector      running  r12 \u2192 r13  -      -\n");
  EXPECT_EQ(sent(), (std::vector<std::string>{req("GET /api/v1/rollouts?state=running+now&limit=1000"),
                                              req("GET /api/v1/rollouts?state=running+now&limit=1000&cursor=c2")}));
  server.clear_requests();
  server.on("GET", "/api/v1/rollouts?limit=1000", Reply::json(200, {{"items", JsonValue::array()}}));
  auto all = run({"-o", "json", "rollout", "list"});
  ASSERT_EQ(all.exit_code, 0) << all.err;
  EXPECT_EQ(all.out, "{\n  \"items\": [],\n  \"next_cursor\": null\n}\n");
  EXPECT_EQ(sent(), std::vector<std::string>{req("GET /api/v1/rollouts?limit=1000")});
}

TEST_F(Rollout, ShowPrintsStagesAndGuardrails) {
  server.on("GET", "/api/v1/rollouts/RO-3", Reply::json(200, rollout("running")));
  auto r = run({"rollout", "show", "RO-3"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, shown("running"));
  auto json = run({"-o", "json", "rollout", "show", "RO-3"});
  EXPECT_EQ(json.out, rollout("running").dump(2) + "\n");
}

TEST_F(Rollout, WaitPrintsEachNewProgressLineOnce) {
  server.on("GET", "/api/v1/rollouts/RO-3",
            {Reply::json(200, rollout("running")), Reply::json(200, rollout("running")),
             Reply::json(200, rollout("completed", 20))});
  auto r = run({"rollout", "wait", "RO-3"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "RO-3 running: stage all rolling 5/20\nRO-3 completed: stage all rolling 20/20\n");
  EXPECT_EQ(r.out, shown("completed", 20));
  EXPECT_EQ(server.count("GET", "/api/v1/rollouts/RO-3"), 3u);
}

TEST_F(Rollout, WaitEndsAtOnceOnAFinalState) {
  struct Case {
    std::vector<std::string> args;
    JsonValue answer;
    int exit_code;
    std::string err;
    std::string out;
  };
  JsonValue bare = {{"number", 3}, {"state", "aborted"}, {"current_stage", 0}};
  const Case cases[] = {
      {{"rollout", "wait", "RO-3"}, rollout("halted"), 3, "RO-3 halted: stage all rolling 5/20\n", shown("halted")},
      {{"--no-wait", "rollout", "wait", "RO-3"}, rollout("completed"), 0, "RO-3 completed: stage all rolling 5/20\n",
       shown("completed")},
      {{"-o", "json", "rollout", "wait", "RO-3"}, bare, 3, "RO-3 aborted\n", bare.dump(2) + "\n"},
  };
  for (const auto& c : cases) {
    server.on("GET", "/api/v1/rollouts/RO-3", Reply::json(200, c.answer));
    auto r = run(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.args[0];
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, c.out);
  }
  EXPECT_EQ(server.count("GET", "/api/v1/rollouts/RO-3"), 3u);
}

// A missing state keeps the wait going, and a failed poll ends it with its
// error; what was written stays.
TEST_F(Rollout, WaitEndsWithTheErrorOfAFailedPoll) {
  server.on("GET", "/api/v1/rollouts/RO-9",
            {Reply::json(200, {{"number", 9}}),
             Reply::json(404, {{"title", "Not Found"}, {"code", "not_found"}, {"detail", "no rollout RO-9"}})});
  auto r = run({"rollout", "wait", "RO-9"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "RO-9 \nerror: 404 no rollout RO-9 (not_found)\n");
  EXPECT_EQ(r.out, "");
}

}  // namespace
}  // namespace kl::e2e
