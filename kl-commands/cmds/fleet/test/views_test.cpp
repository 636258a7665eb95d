#include "kl-commands/cmds/fleet/views.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/streams.hpp"

namespace kl::cmds::fleet {
namespace {

using core::JsonValue;
using test_support::StringStreams;

JsonValue parse(std::string_view text) { return JsonValue::parse(text); }

TEST(AgentShow, EveryLineInOrderWithTheOptionalOnesWhenPresent) {
  const JsonValue agent = parse(R"({
    "host_name": "web-1", "kind": "telegraf", "version": "1.30.0", "id": "a1", "external_id": "",
    "health": "degraded", "health_message": "", "sync": "behind", "sync_reason": "bake",
    "desired": {"revision": 42, "hash": "0123456789abcdef"}, "served": {"hash": "fedcba9876543210"},
    "assurance": "mtls", "identity_subject": "CN=web-1", "quarantined": true,
    "last_seen_at": "2025-01-02T03:04:05.678Z", "last_source_ip": "10.0.0.1",
    "pin_id": "p1", "rollout_id": null, "flags": {"debug": true}})");
  EXPECT_EQ(render_agent_show(agent),
            "host:             web-1\n"
            "kind:             telegraf\n"
            "version:          1.30.0\n"
            "id:               a1\n"
            "external id:      -\n"
            "health:           degraded: \n"
            "sync:             behind (bake)\n"
            "desired:          r42 0123456789ab\n"
            "served:           fedcba987654\n"
            "applied:          -\n"
            "assurance:        mtls\n"
            "identity:         CN=web-1\n"
            "pending approval: -\n"
            "quarantined:      yes: -\n"
            "last seen:        2025-01-02T03:04:05Z\n"
            "source ip:        10.0.0.1\n"
            "pin:              p1\n"
            "flags:            debug=yes\n");

  const JsonValue plain = parse(R"({"quarantined": "true", "pending_approval": false, "flags": {}, "pin_id": null})");
  const std::string text = render_agent_show(plain);
  EXPECT_NE(text.find("\nquarantined:      no\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\npending approval: no\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("pin:"), std::string::npos) << text;
  EXPECT_EQ(text.find("flags:"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with("source ip:        -\n")) << text;
}

TEST(ConfigStateText, RevisionAndCutHash) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"revision": 42, "hash": "0123456789abcdef"})", "r42 0123456789ab"},
      {R"({"hash": "abc"})", "abc"},
      {R"({"revision": 1.5, "hash": "abc"})", "abc"},
      {R"({"revision": 1e30, "hash": "abc"})", "abc"},
      {R"({"revision": 3})", "r3 -"},
      {R"({"revision": 3, "hash": "äöüäöüäöüäöüäö"})", "r3 äöüäöüäöüäöü"},
      {"null", "-"},
      {"7", "-"},
  };
  for (const auto& [state, text] : cases) {
    const JsonValue value = parse(state);
    EXPECT_EQ(config_state_text(&value), text) << state;
  }
  EXPECT_EQ(config_state_text(nullptr), "-");
}

TEST(AgentTable, FlagsRevisionsAndSync) {
  const JsonValue agents = parse(R"([
    {"host_name": "a", "kind": "vector", "version": "0.40", "health": "ok", "sync": "in_sync",
     "desired": {"revision": 7}, "applied": {"revision": 6.5}, "pending_approval": true, "quarantined": true},
    {"host_name": "b", "sync": "behind", "sync_reason": "", "quarantined": true},
    "not an object"])");
  const std::vector<output::Row> rows = agent_table_rows(agents);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], (output::Row{"a", "vector", "0.40", "ok", "in_sync", "r7", "-", "pending-approval,quarantined"}));
  EXPECT_EQ(rows[1], (output::Row{"b", "-", "-", "-", "behind ()", "-", "-", "quarantined"}));
  EXPECT_EQ(rows[2], (output::Row{"-", "-", "-", "-", "-", "-", "-", "-"}));
  EXPECT_EQ(render_agent_table(JsonValue("x")), "HOST  KIND  VERSION  HEALTH  SYNC  DESIRED  APPLIED  FLAGS\n");
}

TEST(Placements, PickedAndShortfallPerGroup) {
  const JsonValue answer = parse(R"({"items": [
    {"name": "edge", "owner": "ops", "label": "zone", "groups": [
      {"spread_value": "eu", "hosts": ["h1", "h2"], "count": 3},
      {"spread_value": "us", "hosts": ["h3", "h4"], "count": 1},
      {"spread_value": "ap", "hosts": ["h5", "h6"]},
      {"hosts": [], "count": 2.5}]},
    {"name": "none"}]})");
  const std::vector<output::Row> expected{{"edge", "ops", "zone", "eu", "2/3", "1", "h1,h2"},
                                          {"edge", "ops", "zone", "us", "2/1", "0", "h3,h4"},
                                          {"edge", "ops", "zone", "ap", "2/0", "0", "h5,h6"},
                                          {"edge", "ops", "zone", "-", "0/0", "0", "-"}};
  EXPECT_EQ(placement_rows(answer), expected);
}

TEST(AgentsSummary, UpperCasedKeysCountsAndTotal) {
  StringStreams s;
  const std::vector<std::string> keys{"health", "straße"};
  const JsonValue answer = parse(R"({"groups": [{"key": {"health": "ok", "straße": "x"}, "count": 3},
                                                {"key": {"health": "down"}, "count": 1}], "total": 4})");
  ASSERT_TRUE(print_agents_summary(s.output, answer, keys));
  EXPECT_EQ(s.out.text(),
            "HEALTH  STRASSE  AGENTS\n"
            "ok      x        3\n"
            "down    -        1\n"
            "total: 4\n");
}

TEST(HostPage, SectionsWithIndentedTables) {
  StringStreams s;
  const JsonValue host = parse(R"({"name": "web-1", "kind": "server", "last_seen_at": "2025-01-02T03:04:05.6Z",
    "label_sources": [{"key": "stage", "value": "prod", "source": "manual", "effective": true}],
    "agents": [{"host_name": "web-1", "kind": "telegraf", "desired": {"revision": 4}}]})");
  const JsonValue files = parse(R"({"items": [{"path": "layers/a.toml", "kind": "Layer", "precedence": 400}]})");
  ASSERT_TRUE(print_host(s.output, host, files));
  EXPECT_EQ(s.out.text(),
            "name:      web-1\n"
            "kind:      server\n"
            "owner:     -\n"
            "last seen: 2025-01-02T03:04:05Z\n"
            "\nlabels:\n"
            "  KEY    VALUE  SOURCE  EFFECTIVE\n"
            "  stage  prod   manual  yes\n"
            "\nagents:\n"
            "  HOST   KIND      VERSION  HEALTH  SYNC  DESIRED  APPLIED  FLAGS\n"
            "  web-1  telegraf  -        -       -     r4       -        -\n"
            "\nmatching spec objects:\n"
            "  PATH           KIND   AGENT KIND  PRECEDENCE\n"
            "  layers/a.toml  Layer  -           400\n");

  StringStreams empty;
  ASSERT_TRUE(print_host(empty.output, JsonValue::object(), JsonValue::object()));
  EXPECT_EQ(empty.out.text(),
            "name:      -\nkind:      -\nowner:     -\nlast seen: -\n"
            "\nlabels:\n  KEY  VALUE  SOURCE  EFFECTIVE\n"
            "\nagents:\n  HOST  KIND  VERSION  HEALTH  SYNC  DESIRED  APPLIED  FLAGS\n"
            "\nmatching spec objects:\n  PATH  KIND  AGENT KIND  PRECEDENCE\n");
}

// The one-table and one-line views, in table mode, and the JSON mode of all.
TEST(FleetViews, TextAndJsonForms) {
  using View = std::function<core::Result<void>(const record::Output&, const JsonValue&)>;
  struct Case {
    const char* name;
    View view;
    const char* answer;
    const char* text;
  };
  const std::vector<std::string> keys{"health"};
  const Case cases[] = {
      {"releases", print_releases, R"({"items": []})", "AGENT KIND  REVISION  ROLLOUT  SET\n"},
      {"releases rows", print_releases,
       R"({"items": [{"agent_kind": "vector", "revision": 12, "rollout_id": null, "set_at": "2025-01-02T03:04:05.1Z"}]})",
       "AGENT KIND  REVISION  ROLLOUT  SET\nvector      12        -        2025-01-02T03:04:05Z\n"},
      {"hosts", print_hosts, R"({"items": [{"name": "h", "labels": {"a": "1", "b": "2"}}]})",
       "NAME  KIND  OWNER  LAST SEEN  LABELS\nh     -     -      -          a=1,b=2\n"},
      {"logs", print_agent_logs, R"({"items": [{"ts": "t", "level": "WARN", "message": "m"}]})",
       "TIME  LEVEL  SOURCE  INSTANCE  MESSAGE\nt     WARN   -       -         m\n"},
      {"events", print_agent_events, R"({"items": "no list"})", "TIME  FIELD  FROM  TO  DETAIL\n"},
      {"components", print_agent_components, R"({"items": [{"component_id": "c", "updated_at": "u"}]})",
       "COMPONENT  UNIT  TYPE  STATE  UPDATED  MESSAGE\nc          -     -     -      u        -\n"},
      {"action", print_agent_action, R"({"type": "SETTINGS", "id": "q1"})", "queued SETTINGS action q1\n"},
      {"action missing", print_agent_action, "{}", "queued - action -\n"},
      {"labels", print_host_labels, R"({"name": "h", "labels": {"a": "1"}})", "h: a=1\n"},
      {"config", print_agent_config, R"({"content": "[agent]\n  x = 1"})", "[agent]\n  x = 1"},
      {"config without content", print_agent_config, R"({"content": 5})", ""},
      {"agents", print_agents, R"({"items": []})", "HOST  KIND  VERSION  HEALTH  SYNC  DESIRED  APPLIED  FLAGS\n"},
      {"placements", print_placements, R"({})", "PLACEMENT  OWNER  LABEL  SPREAD  PICKED  SHORTFALL  HOSTS\n"},
      {"agent", print_agent, R"({"host_name": "h"})", nullptr},
      {"summary", [&](const record::Output& o, const JsonValue& a) { return print_agents_summary(o, a, keys); },
       R"({"groups": [], "total": 0})", "HEALTH  AGENTS\ntotal: 0\n"},
  };
  for (const Case& c : cases) {
    const JsonValue answer = parse(c.answer);
    StringStreams text;
    ASSERT_TRUE(c.view(text.output, answer)) << c.name;
    if (c.text != nullptr) {
      EXPECT_EQ(text.out.text(), c.text) << c.name;
    }
    StringStreams json(true);
    ASSERT_TRUE(c.view(json.output, answer)) << c.name;
    EXPECT_EQ(json.out.text(), answer.dump(2) + "\n") << c.name;
  }
}

TEST(FleetViews, ServerTextIsEscapedOnATerminalOnly) {
  const JsonValue host = parse(R"({"name": "h\u001b[2J", "labels": {"a": "x\ny"}})");
  StringStreams pipe;
  ASSERT_TRUE(print_host_labels(pipe.output, host));
  EXPECT_EQ(pipe.out.text(), "h\x1b[2J: a=x\ny\n");
  StringStreams tty;
  tty.output.stdout_is_terminal = true;
  ASSERT_TRUE(print_host_labels(tty.output, host));
  EXPECT_EQ(tty.out.text(), "h\\u{1b}[2J: a=x\\ny\n");

  const JsonValue config = parse(R"({"content": "a\n\tb\u001b"})");
  StringStreams block;
  block.output.stdout_is_terminal = true;
  ASSERT_TRUE(print_agent_config(block.output, config));
  EXPECT_EQ(block.out.text(), "a\n\tb\\u{1b}");

  StringStreams nested;
  nested.output.stdout_is_terminal = true;
  ASSERT_TRUE(print_host(nested.output, parse(R"({"agents": [{"host_name": "a\u0007"}]})"), JsonValue::object()));
  EXPECT_NE(nested.out.text().find("\n  a\\u{7}  -"), std::string::npos) << nested.out.text();
}

}  // namespace
}  // namespace kl::cmds::fleet
