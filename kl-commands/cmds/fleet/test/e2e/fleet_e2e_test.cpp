// The fleet commands end to end: hosts, host, agents, placements, releases
// and the agent subcommands against the fake server, with the requests they
// send and their exact output in table and JSON form.
#include <gtest/gtest.h>

#include "kl-core/json.hpp"
#include "tests/e2e/command_e2e.hpp"
#include "tests/fake-server/fake_server.hpp"

namespace kl::e2e {
namespace {

using core::JsonValue;
using fake_server::RecordedRequest;
using fake_server::Reply;

class FleetE2e : public CommandE2eTest {
 protected:
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& r : server.requests()) out.push_back(r.method + " " + r.target);
    return out;
  }
};

TEST_F(FleetE2e, HostsQueriesPagesAndRefusesABadSelector) {
  server.on("GET", "/api/v1/hosts", [](const RecordedRequest& r) {
    if (r.query.find("cursor=c2") != std::string::npos) {
      return Reply::json(200, {{"items", {{{"name", "db 2"}, {"kind", "server"}}}}, {"next_cursor", nullptr}});
    }
    return Reply::json(200, {{"items", {{{"name", "web-1"}, {"labels", {{"stage", "prod"}}},
                                         {"last_seen_at", "2025-01-02T03:04:05.678Z"}}}},
                             {"next_cursor", "c2"}});
  });
  auto all = run({"hosts"});
  ASSERT_EQ(all.exit_code, 0) << all.err;
  EXPECT_EQ(all.out,
            "NAME   KIND    OWNER  LAST SEEN             LABELS\n"
            "web-1  -       -      2025-01-02T03:04:05Z  stage=prod\n"
            "db 2   server  -      -                     -\n");
  EXPECT_EQ(targets(), (std::vector<std::string>{"GET /api/v1/hosts?limit=1000",
                                                 "GET /api/v1/hosts?limit=1000&cursor=c2"}));
  server.clear_requests();

  auto json = run({"-o", "json", "hosts", "--kind", "server", "--sort=-name"});
  ASSERT_EQ(json.exit_code, 0) << json.err;
  EXPECT_EQ(JsonValue::parse(json.out)["items"].size(), 2u);
  EXPECT_EQ(JsonValue::parse(json.out)["next_cursor"], nullptr);
  EXPECT_EQ(targets().at(0), "GET /api/v1/hosts?kind=server&sort=-name&limit=1000");
  server.clear_requests();

  ASSERT_EQ(run({"hosts", "--selector", "stage in (prod),!gone"}).exit_code, 0);
  EXPECT_EQ(targets().at(0), "GET /api/v1/hosts?selector=stage+in+%28prod%29%2C%21gone&limit=1000");
  server.clear_requests();

  auto bad = run({"hosts", "--selector", "stage in (prod"});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_TRUE(bad.err.starts_with("error: invalid selector: ")) << bad.err;
  auto bad_agents = run({"agents", "summary", "--by", "health", "--selector", "a in ("});
  EXPECT_EQ(bad_agents.exit_code, 1);
  EXPECT_TRUE(bad_agents.err.starts_with("error: invalid selector: ")) << bad_agents.err;
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(FleetE2e, HostShowInBothModesAndNothingWhenTheSecondRequestFails) {
  const JsonValue host{{"name", "web 1"}, {"kind", "server"}, {"owner", "ops"},
                       {"label_sources", {{{"key", "stage"}, {"value", "prod"}, {"source", "manual"}, {"effective", true}}}},
                       {"agents", {{{"host_name", "web 1"}, {"kind", "telegraf"}, {"pending_approval", true}}}}};
  const JsonValue files{{"items", {{{"path", "layers/a.toml"}, {"kind", "Layer"}, {"agent_kind", "telegraf"}, {"precedence", 400}}}}};
  server.on("GET", "/api/v1/hosts/web%201", Reply::json(200, host));
  server.on("GET", "/api/v1/spec/revisions/latest/files?matches_host=web+1", Reply::json(200, files));
  auto text = run({"host", "show", "web 1"});
  ASSERT_EQ(text.exit_code, 0) << text.err;
  EXPECT_EQ(text.out,
            "name:      web 1\nkind:      server\nowner:     ops\nlast seen: -\n"
            "\nlabels:\n  KEY    VALUE  SOURCE  EFFECTIVE\n  stage  prod   manual  yes\n"
            "\nagents:\n  HOST   KIND      VERSION  HEALTH  SYNC  DESIRED  APPLIED  FLAGS\n"
            "  web 1  telegraf  -        -       -     -        -        pending-approval\n"
            "\nmatching spec objects:\n  PATH           KIND   AGENT KIND  PRECEDENCE\n"
            "  layers/a.toml  Layer  telegraf    400\n");
  auto json = run({"-o", "json", "host", "show", "web 1"});
  ASSERT_EQ(json.exit_code, 0) << json.err;
  EXPECT_EQ(json.out, JsonValue({{"files", files}, {"host", host}}).dump(2) + "\n");
  EXPECT_LT(json.out.find("\"files\""), json.out.find("\"host\""));

  server.on("GET", "/api/v1/spec/revisions/latest/files?matches_host=web+1",
            Reply::json(500, {{"title", "Internal"}, {"code", "internal"}}));
  auto failed = run({"host", "show", "web 1"});
  EXPECT_EQ(failed.exit_code, 1);
  EXPECT_EQ(failed.out, "");
  EXPECT_NE(failed.err.find("500"), std::string::npos) << failed.err;
}

TEST_F(FleetE2e, HostLabelEditsAndForget) {
  server.on("PATCH", "/api/v1/hosts/web-1",
            Reply::json(200, {{"name", "web-1"}, {"labels", {{"a", "2"}, {"c", "x=y"}}}}));
  auto label = run({"host", "label", "web-1", "a=1", "b-", "c=x=y", "a=2", "a-=b", "e=", "-"});
  ASSERT_EQ(label.exit_code, 0) << label.err;
  EXPECT_EQ(label.out, "web-1: a=2,c=x=y\n");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(JsonValue::parse(server.requests()[0].body),
            JsonValue({{"manual_labels", {{"", nullptr}, {"a", "2"}, {"a-", "b"}, {"b", nullptr}, {"c", "x=y"}, {"e", ""}}}}));
  server.clear_requests();

  auto bad = run({"host", "label", "web-1", "a=1", "plain\t"});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_EQ(bad.err, "error: expected KEY=VALUE or KEY-, got \"plain\\t\"\n");
  EXPECT_TRUE(server.requests().empty());

  server.on("DELETE", "/api/v1/hosts/web%201", Reply::text(204, ""));
  auto forget = run({"host", "forget", "web 1"});
  ASSERT_EQ(forget.exit_code, 0) << forget.err;
  EXPECT_EQ(forget.out, "forgot host web 1\n");
  auto forget_json = run({"-o", "json", "host", "forget", "web 1"});
  EXPECT_EQ(forget_json.out, "{\n  \"message\": \"forgot host web 1\",\n  \"ok\": true\n}\n");
  EXPECT_EQ(server.count("DELETE", "/api/v1/hosts/web%201"), 2u);
}

TEST_F(FleetE2e, AgentsListAndSummaryQueries) {
  server.on("GET", "/api/v1/agents",
            Reply::json(200, {{"items", {{{"host_name", "h"}, {"kind", "vector"}, {"desired", {{"revision", 3}}}}}},
                              {"next_cursor", nullptr}}));
  auto list = run({"agents", "--selector", "env=prod", "--kind", "vector", "--health", "ok", "--sync", "in sync",
                   "--version", "1.2", "--sort=-health"});
  ASSERT_EQ(list.exit_code, 0) << list.err;
  EXPECT_EQ(list.out,
            "HOST  KIND    VERSION  HEALTH  SYNC  DESIRED  APPLIED  FLAGS\n"
            "h     vector  -        -       -     r3       -        -\n");
  EXPECT_EQ(targets().at(0),
            "GET /api/v1/agents?selector=env%3Dprod&kind=vector&health=ok&sync=in+sync&version=1.2&sort=-health&limit=1000");
  server.clear_requests();

  server.on("GET", "/api/v1/agents/summary",
            Reply::json(200, {{"groups", {{{"key", {{"health", "ok"}, {"version", "1.2"}}}, {"count", 5}},
                                          {{"key", {{"health", "down"}}}, {"count", 1}}}},
                              {"total", 6}}));
  auto summary = run({"agents", "--health", "ok", "--sort", "x", "summary", "--by", "health,version",
                      "--selector", "a in (b, c)", "--kind", "telegraf"});
  ASSERT_EQ(summary.exit_code, 0) << summary.err;
  EXPECT_EQ(summary.out, "HEALTH  VERSION  AGENTS\nok      1.2      5\ndown    -        1\ntotal: 6\n");
  EXPECT_EQ(targets().at(0), "GET /api/v1/agents/summary?group_by=health%2Cversion&selector=a+in+%28b%2C+c%29&kind=telegraf");
  server.clear_requests();
  ASSERT_EQ(run({"agents", "summary", "--by", "health", "--by", "version"}).exit_code, 0);
  EXPECT_EQ(targets().at(0), "GET /api/v1/agents/summary?group_by=health%2Cversion");
}

TEST_F(FleetE2e, PlacementsAndReleases) {
  const JsonValue placements{{"items", {{{"name", "edge"}, {"owner", "ops"}, {"label", "zone"},
                                         {"groups", {{{"spread_value", "eu"}, {"hosts", {"h1", "h2"}}, {"count", 3}}}}}}}};
  server.on("GET", "/api/v1/placements", Reply::json(200, placements));
  auto text = run({"placements"});
  ASSERT_EQ(text.exit_code, 0) << text.err;
  EXPECT_EQ(text.out,
            "PLACEMENT  OWNER  LABEL  SPREAD  PICKED  SHORTFALL  HOSTS\n"
            "edge       ops    zone   eu      2/3     1          h1,h2\n");
  EXPECT_EQ(run({"-o", "json", "placements"}).out, placements.dump(2) + "\n");

  const JsonValue releases{{"items", {{{"agent_kind", "vector"}, {"revision", 12}, {"rollout_id", "ro-1"},
                                       {"set_at", "2025-01-02T03:04:05.678Z"}}}}};
  server.on("GET", "/api/v1/releases", Reply::json(200, releases));
  auto rel = run({"releases"});
  ASSERT_EQ(rel.exit_code, 0) << rel.err;
  EXPECT_EQ(rel.out, "AGENT KIND  REVISION  ROLLOUT  SET\nvector      12        ro-1     2025-01-02T03:04:05Z\n");
  EXPECT_EQ(run({"-o", "json", "releases"}).out, releases.dump(2) + "\n");
  EXPECT_EQ(targets(), (std::vector<std::string>{"GET /api/v1/placements", "GET /api/v1/placements",
                                                 "GET /api/v1/releases", "GET /api/v1/releases"}));
}

class AgentE2e : public FleetE2e {
 protected:
  void SetUp() override {
    server.on("GET", "/api/v1/hosts/web-1",
              Reply::json(200, {{"name", "web-1"}, {"agents", {{{"id", "a1"}, {"kind", "telegraf"}}}}}));
    server.on("GET", "/api/v1/hosts/web-2",
              Reply::json(200, {{"agents", {{{"id", "t2"}, {"kind", "telegraf"}}, {{"id", "e2"}, {"kind", "elastic-agent"}}}}}));
    server.on("GET", "/api/v1/hosts/web-3", Reply::json(200, {{"agents", {{{"kind", "vector"}}}}}));
    server.on("GET", "/api/v1/hosts/web-4", Reply::json(200, {{"agents", {{{"id", "../x"}}}}}));
  }
};

TEST_F(AgentE2e, EverySubcommandSendsOneRequestToTheAgentPath) {
  struct Case {
    std::vector<std::string> args;
    std::string request;  // method and target after the host lookup
    std::string body;     // "" for none
    std::string out;      // "" when only the request is checked
  };
  const Case cases[] = {
      {{"config", "web-1"}, "GET /api/v1/agents/a1/config?which=desired", "", ""},
      {{"config", "web-1", "--applied"}, "GET /api/v1/agents/a1/config?which=applied", "", ""},
      {{"config", "web-1", "--served"}, "GET /api/v1/agents/a1/config?which=served", "", "[agent]\n"},
      {{"logs", "web-1", "--level", "warn"}, "GET /api/v1/agents/a1/logs?level=WARN", "", ""},
      {{"logs", "web-1", "--level", "straße"}, "GET /api/v1/agents/a1/logs?level=STRASSE", "", ""},
      {{"logs", "web-1"}, "GET /api/v1/agents/a1/logs", "", "TIME  LEVEL  SOURCE  INSTANCE  MESSAGE\n"},
      {{"logs", "web-2", "--kind", "elastic-agent", "--level", "warn"}, "GET /api/v1/agents/e2/components", "",
       "COMPONENT  UNIT  TYPE  STATE  UPDATED  MESSAGE\n"},
      {{"events", "web-1"}, "GET /api/v1/agents/a1/events", "", "TIME  FIELD  FROM  TO  DETAIL\n"},
      {{"approve", "web-1", "zone=b", "env=prod", "zone=a", "x=1=2"}, "POST /api/v1/agents/a1/approve",
       R"({"labels":{"env":"prod","x":"1=2","zone":"a"}})", "approved telegraf agent on web-1\n"},
      {{"approve", "web-1"}, "POST /api/v1/agents/a1/approve", R"({"labels":{}})", ""},
      {{"quarantine", "web-1", "--reason", "r 1"}, "POST /api/v1/agents/a1/quarantine", R"({"reason":"r 1"})",
       "quarantined telegraf agent on web-1\n"},
      {{"release", "web-1"}, "DELETE /api/v1/agents/a1/quarantine", "", "released telegraf agent on web-1\n"},
      {{"action", "web-1", "settings", "log_level=debug"}, "POST /api/v1/agents/a1/actions",
       R"({"data":{"log_level":"debug"},"type":"SETTINGS"})", "queued SETTINGS action q1\n"},
      {{"revoke-credential", "web-1"}, "POST /api/v1/agents/a1/revoke-credential", "{}",
       "revoked the credential of the telegraf agent on web-1\n"},
      {{"forget", "web-1"}, "DELETE /api/v1/agents/a1", "", "forgot the telegraf agent on web-1\n"},
      {{"show", "web-3", "--kind", "vector"}, "", "", ""},
  };
  server.on("GET", "/api/v1/agents/a1/config", Reply::json(200, {{"content", "[agent]\n"}}));
  server.on("POST", "/api/v1/agents/a1/actions", Reply::json(200, {{"type", "SETTINGS"}, {"id", "q1"}}));
  server.on("POST", "/api/v1/agents/a1/approve", Reply::json(200, {{"ok", true}}));
  server.on("POST", "/api/v1/agents/a1/quarantine", Reply::json(200, JsonValue::object()));
  server.on("POST", "/api/v1/agents/a1/revoke-credential", Reply::json(200, JsonValue::object()));
  server.on("DELETE", "/api/v1/agents/a1/quarantine", Reply::text(204, ""));
  server.on("DELETE", "/api/v1/agents/a1", Reply::text(204, ""));
  for (const char* path : {"/api/v1/agents/a1/logs", "/api/v1/agents/a1/events", "/api/v1/agents/e2/components"}) {
    server.on("GET", path, Reply::json(200, {{"items", JsonValue::array()}}));
  }
  for (const Case& c : cases) {
    server.clear_requests();
    std::vector<std::string> args{"agent"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = run(args);
    const std::string name = args[1] + " " + args[2];
    if (c.request.empty()) {
      EXPECT_EQ(r.exit_code, 1) << name;
      EXPECT_EQ(r.err, "error: host web-3 has an agent without an id\n") << name;
      EXPECT_EQ(server.requests().size(), 1u) << name;
      continue;
    }
    ASSERT_EQ(r.exit_code, 0) << name << ": " << r.err;
    const auto sent = server.requests();
    ASSERT_EQ(sent.size(), 2u) << name;
    EXPECT_EQ(sent[0].method + " " + sent[0].target, "GET /api/v1/hosts/" + c.args[1]) << name;
    EXPECT_EQ(sent[1].method + " " + sent[1].target, c.request) << name;
    EXPECT_EQ(sent[1].body, c.body) << name;
    if (!c.out.empty()) {
      EXPECT_EQ(r.out, c.out) << name;
    }
  }
}

TEST_F(AgentE2e, ShowAndJsonOutcomes) {
  const JsonValue agent{{"id", "a1"}, {"host_name", "web-1"}, {"kind", "telegraf"}, {"health", "ok"}};
  server.on("GET", "/api/v1/agents/a1", Reply::json(200, agent));
  auto show = run({"agent", "show", "web-1"});
  ASSERT_EQ(show.exit_code, 0) << show.err;
  EXPECT_TRUE(show.out.starts_with("host:             web-1\nkind:             telegraf\n")) << show.out;
  EXPECT_EQ(run({"-o", "json", "agent", "show", "web-1"}).out, agent.dump(2) + "\n");

  server.on("POST", "/api/v1/agents/a1/quarantine", Reply::json(200, {{"state", "quarantined"}}));
  auto outcome = run({"-o", "json", "agent", "quarantine", "web-1", "--reason", "x"});
  ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
  EXPECT_EQ(outcome.out, "{\n  \"message\": \"quarantined telegraf agent on web-1\",\n  \"ok\": true\n}\n");
  server.on("POST", "/api/v1/agents/a1/actions", Reply::json(200, {{"type", "UNENROLL"}, {"id", "q2"}}));
  auto action = run({"-o", "json", "agent", "action", "web-1", "unenroll"});
  EXPECT_EQ(action.out, "{\n  \"id\": \"q2\",\n  \"type\": \"UNENROLL\"\n}\n");
}

TEST_F(AgentE2e, LookupErrorsAndBadKeyValuesSendNoChange) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
    int exit_code;
  };
  const Case cases[] = {
      {{"agent", "show", "web-2"}, "error: host web-2 has several agents; give --kind\n", 1},
      {{"agent", "show", "web-1", "--kind", "vector"}, "error: host web-1 has no vector agent\n", 1},
      {{"agent", "approve", "web-1", "a=1", "=x"}, "error: expected KEY=VALUE, got =x\n", 1},
      {{"agent", "action", "web-1", "settings", "nokey"}, "error: expected KEY=VALUE, got nokey\n", 1},
      {{"agent", "forget", "web-4"}, "error: id \"../x\" cannot be part of a request path\n", 1},
  };
  for (const Case& c : cases) {
    server.clear_requests();
    auto r = run(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.args[1];
    EXPECT_EQ(r.err, c.err) << c.args[1];
    EXPECT_EQ(r.out, "");
    ASSERT_EQ(server.requests().size(), 1u) << c.args[1];
    EXPECT_EQ(server.requests()[0].method, "GET");
  }
  auto unknown = run({"agent", "show", "nowhere"});
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_TRUE(unknown.err.starts_with("error: 404")) << unknown.err;
}

}  // namespace
}  // namespace kl::e2e
