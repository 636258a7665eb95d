#include "kl-commands/api/hosts.hpp"

#include <gtest/gtest.h>

#include "kl-commands/api/test/scripted_transport.hpp"

namespace kl::api {
namespace {

using scripted::answer;

struct HostFixture {
  std::shared_ptr<scripted::ScriptedTransport> t = std::make_shared<scripted::ScriptedTransport>();
  record::Output out;
  HostFixture() { out.client = t; }
};

TEST(ResolveHostAgents, PicksTheOneAgentOrNamesTheFault) {
  const std::string two = R"({"agents":[{"id":"1","kind":"telegraf"},{"id":"2","kind":"vector"}]})";
  struct Case {
    std::string body;
    std::optional<core::AgentKind> kind;
    std::string result;  // the agent's id, or the error text
  };
  const Case cases[] = {
      {two, core::AgentKind::Vector, "2"},
      {two, std::nullopt, "host web 1 has several agents; give --kind"},
      {two, core::AgentKind::ElasticAgent, "host web 1 has no elastic-agent agent"},
      {R"({"agents":{}})", std::nullopt, "host web 1 has no agents"},
      {R"({"agents":[{"id":"1","kind":"vector"},{"id":"3","kind":"vector"}]})", core::AgentKind::Vector,
       "host web 1 has several vector agents"},
      {R"({"agents":[{"id":"1"}]})", std::nullopt, "1"},
  };
  for (const auto& c : cases) {
    HostFixture f;
    f.t->script.push_back(answer(200, c.body));
    auto r = resolve_host_agents(f.out, "web 1", c.kind);
    EXPECT_EQ(r ? (*r)["id"].get<std::string>() : r.error().text(), c.result) << c.body;
    EXPECT_EQ(f.t->sent.at(0).path, "/api/v1/hosts/web%201");
  }
}

TEST(AgentKinds, FilterAndDistinctKinds) {
  const auto agents = core::JsonValue::parse(
      R"([{"id": 1, "kind": "telegraf"}, {"id": 2, "kind": "vector"}, {"id": 3, "kind": "telegraf"},
          {"id": 4, "kind": 7}, {"id": 5}, "vector", {"id": 6, "kind": "Telegraf"}])");
  const auto& items = agents.get_ref<const core::JsonValue::array_t&>();
  std::vector<int> ids;
  for (const core::JsonValue* agent : filter_items_by_kind(items, "telegraf")) ids.push_back((*agent)["id"].get<int>());
  EXPECT_EQ(ids, (std::vector<int>{1, 3}));
  EXPECT_TRUE(filter_items_by_kind(items, "telegraf ").empty());
  EXPECT_EQ(agent_kind_set(items), (std::set<std::string>{"Telegraf", "telegraf", "vector"}));
  EXPECT_TRUE(agent_kind_set({}).empty());
}

TEST(EnrollmentInstructions, KindsAndFallback) {
  const std::string head =
      "read -rsp 'Enrollment token: ' KELVANE_ENROLLMENT_TOKEN && echo && export KELVANE_ENROLLMENT_TOKEN\n";
  EXPECT_EQ(enrollment_instructions("elastic-agent", "https://a"),
            head + "sudo ./elastic-agent install --url=https://a --enrollment-token=\"$KELVANE_ENROLLMENT_TOKEN\"\n");
  EXPECT_EQ(enrollment_instructions("other", "https://a"),
            head + "sudo --preserve-env=KELVANE_ENROLLMENT_TOKEN kelvane-agent run --server-url https://a\n");
  EXPECT_EQ(enrollment_instructions("telegraf", "U"),
            head + "# enroll (once per machine):\nsudo --preserve-env=KELVANE_ENROLLMENT_TOKEN kelvactl agent enroll "
                   "telegraf --agent-url U --out /etc/telegraf/kelvane.env\n# service:\ntelegraf --config "
                   "U/agent/v1/telegraf/config --config-url-watch-interval 1m --config-url-retry-attempts -1\n");
  EXPECT_NE(enrollment_instructions("vector", "U").find("agent enroll vector --agent-url U\n"), std::string::npos);
}

}  // namespace
}  // namespace kl::api

namespace kl::api {
namespace {

TEST(AgentUrlFromServer, OnlyAnExplicit8443Changes) {
  const std::pair<std::string, std::string> cases[] = {
      {"HTTPS://Srv:8443/", "https://srv:8444"},
      {"https://srv:8443", "https://srv:8444"},
      {"https://srv:8443/base//", "https://srv:8444/base"},
      {"https://u:p@Srv:08443/x?q#f", "https://u:p@srv:8444/x?q#f"},
      {"https://[::1]:8443", "https://[::1]:8444"},
      {"https://Srv:9443/", "https://Srv:9443"},
      {"https://Srv:443/", "https://Srv:443"},
      {"https://Srv/", "https://Srv"},
      {"https://[::1]/", "https://[::1]"},
      {"not a url//", "not a url"},
      {"https://:8443/", "https://:8443"},
      {"https://sr v:8443/", "https://sr v:8443"},
      {"https://a|b:8443", "https://a|b:8443"},
      {"http://srv:8443", "http://srv:8444"},
      {"https://srv:8443?x", "https://srv:8444/?x"},
      {"https://srv:84430/", "https://srv:84430"},
  };
  for (const auto& [server, agent] : cases) EXPECT_EQ(agent_url_from_server(server), agent) << server;
}

}  // namespace
}  // namespace kl::api
