// The pin commands end to end: the create bodies of selector and agent pins,
// the refusals that send nothing, the list and the deletion.
#include "kl-commands/cmds/changeset/test/e2e/e2e_support.hpp"

namespace kl::e2e {
namespace {

using Pin = CommandE2e;

const JsonValue kCreated = {{"id", "p1"}, {"revision", 12}, {"agents", 3}};

TEST_F(Pin, SelectorPinSendsTheStructuredSelectorAndEveryKind) {
  server.on("POST", "/api/v1/pins", Reply::json(201, kCreated));
  auto r = run({"pin", "create", "--revision", "12", "--selector", "stage in (prod, canary),!decom,team=ops",
                "--kind", "telegraf", "--kind", "vector", "--kind", "telegraf", "--reason", "hold"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "pin p1 to r12: 3 agent(s)\n");
  EXPECT_EQ(sent(), std::vector<std::string>{req("POST /api/v1/pins", R"({
      "agent_kinds": ["telegraf", "vector", "telegraf"], "expires_at": null, "reason": "hold", "revision": 12,
      "selector": {"matchLabels": {"team": "ops"},
                   "matchExpressions": [{"key": "stage", "operator": "In", "values": ["prod", "canary"]},
                                        {"key": "decom", "operator": "DoesNotExist", "values": []}]},
      "starts_at": null})")});

  server.clear_requests();
  auto json = run({"-o", "json", "pin", "create", "--revision=-1", "--selector", "", "--kind", "vector",
                   "--reason", "", "--from", "2025-01-01T00:00:00Z", "--until", "not a time"});
  ASSERT_EQ(json.exit_code, 0) << json.err;
  EXPECT_EQ(json.out, kCreated.dump(2) + "\n");
  EXPECT_EQ(sent(), std::vector<std::string>{req("POST /api/v1/pins", R"({
      "agent_kinds": ["vector"], "expires_at": "not a time", "reason": "", "revision": -1, "selector": {},
      "starts_at": "2025-01-01T00:00:00Z"})")});
}

TEST_F(Pin, AgentPinResolvesTheHostsOneAgent) {
  server.on("GET", "/api/v1/hosts/web%201", Reply::json(200, JsonValue::parse(R"({"agents": [
      {"id": "a1", "kind": "telegraf"}, {"kind": "vector"}]})")));
  server.on("POST", "/api/v1/pins", Reply::json(201, kCreated));
  auto r = run({"pin", "create", "--revision", "4", "--agent", "web 1", "--kind", "telegraf", "--reason", "r"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto none = run({"pin", "create", "--revision", "4", "--agent", "web 1", "--kind", "vector", "--reason", "r"});
  ASSERT_EQ(none.exit_code, 0) << none.err;
  EXPECT_EQ(sent(), (std::vector<std::string>{
                        req("GET /api/v1/hosts/web%201"),
                        req("POST /api/v1/pins", R"({"agent_id": "a1", "expires_at": null, "reason": "r",
                                                     "revision": 4, "starts_at": null})"),
                        req("GET /api/v1/hosts/web%201"),
                        req("POST /api/v1/pins", R"({"agent_id": null, "expires_at": null, "reason": "r",
                                                     "revision": 4, "starts_at": null})"),
                    }));

  server.clear_requests();
  auto several = run({"pin", "create", "--revision", "4", "--agent", "web 1", "--reason", "r"});
  EXPECT_EQ(several.exit_code, 1);
  EXPECT_EQ(several.err, "error: host web 1 has several agents; give --kind\n");
  EXPECT_EQ(sent(), std::vector<std::string>{req("GET /api/v1/hosts/web%201")});
}

TEST_F(Pin, RefusalsSendNothing) {
  struct Case {
    std::vector<std::string> options;
    int exit_code;
    std::string err;
  };
  const Case cases[] = {
      {{}, 1, "error: give --selector with --kind, or --agent HOST\n"},
      {{"--kind", "telegraf"}, 1, "error: give --selector with --kind, or --agent HOST\n"},
      {{"--selector", "stage=prod"}, 1, "error: a selector pin needs --kind\n"},
      {{"--agent", "web", "--kind", "telegraf", "--kind", "vector"}, 1, "error: an agent pin takes one --kind\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"pin", "create", "--revision", "1", "--reason", "r"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    auto r = run(args);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.err;
    EXPECT_EQ(r.err, c.err);
  }
  auto bad = run({"pin", "create", "--revision", "1", "--reason", "r", "--selector", "stage in (", "--kind", "vector"});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_TRUE(bad.err.starts_with("error: invalid selector: ")) << bad.err;
  // Both targets at once is a usage error of the parser.
  auto both = run({"pin", "create", "--revision", "1", "--reason", "r", "--selector", "a", "--agent", "web",
                   "--kind", "vector"});
  EXPECT_EQ(both.exit_code, 2);
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(Pin, ListIsOneRequestAndSaysWhenItWasCut) {
  server.on("GET", "/api/v1/pins", Reply::json(200, JsonValue::parse(R"({"items": [
      {"id": "p1", "revision": 12, "agent_id": "a1b2", "agents": 1, "active_now": true,
       "starts_at": "2025-01-02T03:04:05.678Z", "reason": "hold"},
      {"id": "p2", "revision": 13, "agent_kinds": ["telegraf", "vector"], "selector": {}, "agents": 40,
       "active_now": false, "expires_at": "2025-02-01T00:00:00Z", "reason": "freeze"}],
      "next_cursor": "more"})")));
  auto r = run({"pin", "list"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "ID  REVISION  TARGET                       AGENTS  ACTIVE  FROM                  UNTIL                 REASON\n"
            "p1  r12       agent a1b2                   1       yes     2025-01-02T03:04:05Z  -                     hold\n"
            "p2  r13       telegraf,vector (all hosts)  40      no      -                     2025-02-01T00:00:00Z  freeze\n");
  EXPECT_EQ(r.err, "warning: /api/v1/pins has more items than its first page\n");
  EXPECT_EQ(sent(), std::vector<std::string>{req("GET /api/v1/pins")});
}

TEST_F(Pin, DeleteSaysWhatWasDeleted) {
  server.on("DELETE", "/api/v1/pins/p%201", Reply::text(204, ""));
  auto text = run({"pin", "delete", "p 1"});
  ASSERT_EQ(text.exit_code, 0) << text.err;
  EXPECT_EQ(text.out, "deleted pin p 1\n");
  auto json = run({"-o", "json", "pin", "delete", "p 1"});
  ASSERT_EQ(json.exit_code, 0) << json.err;
  EXPECT_EQ(json.out, "{\n  \"deleted\": \"p 1\"\n}\n");
  EXPECT_EQ(sent(), (std::vector<std::string>{req("DELETE /api/v1/pins/p%201"), req("DELETE /api/v1/pins/p%201")}));
}

}  // namespace
}  // namespace kl::e2e
