#include "kl-commands/cmds/admin/views.hpp"

#include <gtest/gtest.h>

#include "tests/support/streams.hpp"

namespace kl::cmds::admin {
namespace {

using core::JsonValue;
using View = core::Result<void> (*)(const record::Output&, const JsonValue&);

std::string shown(View view, const char* answer, bool json = false, bool terminal = false) {
  test_support::StringStreams s(json);
  s.output.stdout_is_terminal = terminal;
  auto written = view(s.output, JsonValue::parse(answer));
  EXPECT_TRUE(written) << answer;
  return s.out.text();
}

TEST(AdminListViews, ColumnsAndCellRules) {
  struct Case {
    const char* name;
    View view;
    const char* answer;
    const char* text;
  };
  const Case cases[] = {
      {"no items", print_zones, R"({})", "ID  CIDR  LABELS\n"},
      {"items no array", print_zones, R"({"items": {"id": "z"}})", "ID  CIDR  LABELS\n"},
      {"labels in key order", print_zones, R"({"items": [{"id": "z1", "cidr": "10.0.0.0/8", "labels": {"env": "prod", "dc": "a"}}]})",
       "ID  CIDR        LABELS\nz1  10.0.0.0/8  dc=a,env=prod\n"},
      {"users", print_users,
       R"({"items": [{"id": "u1", "kind": "local", "display_name": "Bob", "subject": "bob", "email": "",
                      "teams": ["ops", "dev"], "disabled": false},
                     {"id": "u2", "teams": [], "disabled": true}]})",
       "ID  KIND   NAME  SUBJECT  EMAIL  TEAMS    DISABLED\n"
       "u1  local  Bob   bob      -      ops,dev  no\n"
       "u2  -      -     -        -      -        yes\n"},
      {"timestamps", print_service_accounts,
       R"({"items": [{"id": "s1", "name": "ci", "owner": "ops", "created_at": "2024-05-01T10:00:00.123456Z"},
                     {"id": "s2", "name": "b", "created_at": "2024-05-01T10:00:00"},
                     {"id": "s3", "name": "c", "created_at": "2024-05-01 10:00:00.5Z"},
                     {"id": "s4", "name": "d", "created_at": ""}]})",
       "ID  NAME  OWNER  CREATED\n"
       "s1  ci    ops    2024-05-01T10:00:00Z\n"
       "s2  b     -      2024-05-01T10:00:00\n"
       "s3  c     -      2024-05-01 10:00:00.5Z\n"
       "s4  d     -      -\n"},
      {"enrollment tokens", print_enrollment_tokens,
       R"({"items": [{"id": "e1", "name": "edge", "agent_kind": "vector", "mode": null, "prefix": "ket_ab",
                      "labels": {}, "uses": 2, "max_uses": 10, "requires_approval": true,
                      "expires_at": "2025-01-01T00:00:00.000Z", "revoked": false}]})",
       "ID  NAME  AGENT KIND  MODE  PREFIX  LABELS  USES  MAX  APPROVAL  EXPIRES               REVOKED\n"
       "e1  edge  vector      -     ket_ab  -       2     10   yes       2025-01-01T00:00:00Z  no\n"},
      // The audit time reads "ts" and is shown whole.
      {"audit events", print_audit_events,
       R"({"items": [{"seq": 12, "ts": "2024-05-01T10:00:00.123456Z", "actor_id": "u1", "action": "team.create",
                      "object_kind": "team", "object_id": "t1", "details": {"slug": "ops"}}]})",
       "SEQ  TIME                         ACTOR  ACTION       OBJECT  ID  DETAILS\n"
       "12   2024-05-01T10:00:00.123456Z  u1     team.create  team    t1  slug=ops\n"},
      {"tokens", print_tokens,
       R"({"items": [{"id": "t1", "name": "ci", "prefix": "kt_1", "owner": {"display_name": "Ci Bot", "id": "s"},
                      "roles": ["viewer", "deployer"], "expires_at": null, "last_used_at": "2024-05-02T08:00:00.9Z",
                      "revoked": false}]})",
       "ID  NAME  PREFIX  OWNER   ROLES            EXPIRES  LAST USED             REVOKED\n"
       "t1  ci    kt_1    Ci Bot  viewer,deployer  -        2024-05-02T08:00:00Z  no\n"},
      {"role bindings", print_role_bindings,
       R"({"items": [{"id": "b1", "subject_kind": "team", "subject_id": "t1", "role": "operator",
                      "scope": {"owner": "ops"}, "created_at": "2024-05-01T10:00:00Z"}]})",
       "ID  SUBJECT  SUBJECT ID  ROLE      SCOPE      CREATED\n"
       "b1  team     t1          operator  owner=ops  2024-05-01T10:00:00Z\n"},
      {"teams", print_teams, R"({"items": [{"slug": "ops", "display_name": "Ops", "source": "scim", "id": "t1"}]})",
       "SLUG  NAME  SOURCE  EXTERNAL ID  ID\nops   Ops   scim    -            t1\n"},
      {"trust anchors", print_trust_anchors,
       R"({"items": [{"id": "a1", "name": "corp", "subject": "CN=Corp", "not_after": "2030-01-01T00:00:00Z",
                      "crl_url": null, "host_mapping": "cn"}]})",
       "ID  NAME  SUBJECT  NOT AFTER             CRL  HOST MAPPING\n"
       "a1  corp  CN=Corp  2030-01-01T00:00:00Z  -    cn\n"},
      {"audit sinks", print_audit_sinks,
       R"({"items": [{"id": "k1", "kind": "s3", "config": {"bucket": "b"}, "cursor_seq": 40, "lag": 0,
                      "last_error": null}]})",
       "ID  KIND  CONFIG    CURSOR  LAG  LAST ERROR\nk1  s3    bucket=b  40      0    -\n"},
      // API KEY says only whether a key is set.
      {"providers", print_assistant_providers,
       R"({"items": [{"name": "main", "kind": "openai", "base_url": "https://llm", "api_key_set": true,
                      "api_key": "sk-secret", "enabled": false, "models": ["a", "b"]}]})",
       "NAME  KIND    BASE URL     API KEY  ENABLED  MODELS\nmain  openai  https://llm  yes      no       a,b\n"},
      {"platform tenants", print_platform_tenants,
       R"({"items": [{"slug": "acme", "display_name": "Acme", "state": "active", "id": "t7",
                      "created_at": "2024-01-02T03:04:05.6Z"}]})",
       "SLUG  NAME  STATE   ID  CREATED\nacme  Acme  active  t7  2024-01-02T03:04:05Z\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(shown(c.view, c.answer), c.text) << c.name;
}

TEST(AdminViews, JsonModePrintsTheAnswerAlone) {
  const char* answer = R"({"next_cursor": null, "items": [{"z": 1, "a": "x"}]})";
  const std::string expected = "{\n  \"items\": [\n    {\n      \"a\": \"x\",\n      \"z\": 1\n    }\n  ],\n"
                               "  \"next_cursor\": null\n}\n";
  for (View view : {View{print_users}, View{print_zones}, View{print_team}, View{print_tenant},
                    View{print_object_fields}, View{print_audit_events}}) {
    EXPECT_EQ(shown(view, answer, /*json=*/true), expected);
  }
  EXPECT_EQ(shown(print_object_fields, "[1]", /*json=*/true), "[\n  1\n]\n");
}

TEST(PrintTeam, BlockBlankLineAndMembers) {
  EXPECT_EQ(shown(print_team, R"({"slug": "ops", "display_name": "Ops", "source": "local", "id": "t1"})"),
            "team:        ops\n"
            "name:        Ops\n"
            "source:      local\n"
            "external id: -\n"
            "id:          t1\n"
            "\n"
            "MEMBER  SUBJECT  EMAIL  ID\n");
  EXPECT_EQ(shown(print_team, R"({"slug": "ops", "external_id": "", "members": [
                                   {"display_name": "Bob", "subject": "bob", "email": "bob@x.io", "id": "u1"},
                                   {"subject": "ann"}]})"),
            "team:        ops\nname:        -\nsource:      -\nexternal id: -\nid:          -\n\n"
            "MEMBER  SUBJECT  EMAIL     ID\n"
            "Bob     bob      bob@x.io  u1\n"
            "-       ann      -         -\n");
}

TEST(PrintTenant, UsageKeysThenTheLimitKeysUsageLacks) {
  EXPECT_EQ(shown(print_tenant, R"({"slug": "acme", "display_name": "Acme", "state": "active",
                                    "usage": {"hosts": 3}, "limits": {"agents": 10, "hosts": 50}})"),
            "tenant: acme (Acme)\nstate:  active\nhosts:  3 / 50\nagents: - / 10\n");
  EXPECT_EQ(shown(print_tenant, R"({"usage": {"b": 1, "a": null}, "limits": {"c": 2, "a": true}})"),
            "tenant: - (-)\nstate:  -\na:      - / yes\nb:      1 / -\nc:      - / 2\n");
  EXPECT_EQ(shown(print_tenant, R"({"slug": "acme", "state": "active", "usage": [1], "limits": "x"})"),
            "tenant: acme (-)\nstate:  active\n");
}

TEST(PrintObjectFields, EveryMemberOfAnObject) {
  EXPECT_EQ(shown(print_object_fields, R"({"slug": "acme", "created_at": "2024-01-02T03:04:05.6Z",
                                          "limits": {"hosts": 50}, "note": "", "state": null})"),
            "created_at: 2024-01-02T03:04:05.6Z\nlimits:     hosts=50\nnote:       -\nslug:       acme\n"
            "state:      -\n");
  EXPECT_EQ(shown(print_object_fields, R"(["acme"])"), "");
  EXPECT_EQ(shown(print_object_fields, R"("acme")"), "");
}

// Server text reaches a terminal escaped, keys used as labels too.
TEST(AdminViews, ServerTextIsEscapedOnATerminal) {
  EXPECT_EQ(shown(print_object_fields, R"({"a\u001b[2J": "x\u001b]0;t\u0007"})", false, /*terminal=*/true),
            "a\\u{1b}[2J: x\\u{1b}]0;t\\u{7}\n");
  EXPECT_EQ(shown(print_tenant, R"({"slug": "a\rb", "usage": {"k\r": 1}})", false, true),
            "tenant: a\\rb (-)\nstate:  -\nk\\r:    1 / -\n");
  EXPECT_EQ(shown(print_zones, R"({"items": [{"id": "z\u001b", "cidr": "c"}]})", false, true),
            "ID       CIDR  LABELS\nz\\u{1b}  c     -\n");
  // Through a pipe the bytes stay.
  EXPECT_EQ(shown(print_object_fields, R"({"a": "x\u001by"})"), "a: x\x1by\n");
}

}  // namespace
}  // namespace kl::cmds::admin
