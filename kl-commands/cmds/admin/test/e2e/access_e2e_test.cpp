// `role-binding`, `service-account`, `token` and `enrollment-token` end to end.
#include "kl-commands/cmds/admin/test/e2e/admin_e2e.hpp"

namespace kl::e2e {
namespace {

const Route kTeams = {"GET", "/api/v1/teams", {ok(R"({"items": [{"slug": "ops", "id": "t1"}]})")}};
const Route kBob = {"GET", "/api/v1/users", {ok(R"({"items": [{"subject": "bob", "id": "u1"}]})")}};
const char* const kTeamLookup = "GET /api/v1/teams?limit=1000";
const char* const kBobLookup = "GET /api/v1/users?q=bob&limit=1000";
const char* const kScopeMessage = "error: give one of --tenant, --owner TEAM or --selector S\n";

TEST(RoleBindingE2e, Commands) {
  const char* bindings =
      R"({"items": [{"id": "b1", "subject_kind": "team", "subject_id": "t1", "role": "operator",
                     "scope": {"owner": "ops"}, "created_at": "2024-05-01T10:00:00.5Z"}]})";
  const Route post = {"POST", "/api/v1/role-bindings", {created(R"({"id": "b7"})")}};
  check_cases({
      {"list", {"role-binding", "list"}, {{"GET", "/api/v1/role-bindings", {ok(bindings)}}},
       {"GET /api/v1/role-bindings"},
       "ID  SUBJECT  SUBJECT ID  ROLE      SCOPE      CREATED\nb1  team     t1          operator  owner=ops  2024-05-01T10:00:00Z\n"},
      {"list json", {"-o", "json", "role-binding", "list"}, {{"GET", "/api/v1/role-bindings", {ok(bindings)}}},
       {"GET /api/v1/role-bindings"}, pretty(bindings)},
      // A cut list is said, not silent.
      {"list cut", {"role-binding", "list"},
       {{"GET", "/api/v1/role-bindings", {ok(R"({"items": [], "next_cursor": "c2"})")}}}, {"GET /api/v1/role-bindings"},
       "ID  SUBJECT  SUBJECT ID  ROLE  SCOPE  CREATED\n",
       "warning: /api/v1/role-bindings has more items than its first page\n"},
      // The grammar admits exactly one subject and at most one scope.
      {"no subject", {"role-binding", "create", "--role", "viewer", "--tenant"}, {}, {}, "",
       "error: the following required arguments were not provided: --user <USER>, --team <TEAM>\n", 2},
      {"two subjects", {"role-binding", "create", "--user", "bob", "--team", "ops", "--role", "viewer", "--tenant"}, {},
       {}, "", "error: the argument '--team <TEAM>' cannot be used with '--user <USER>'\n", 2},
      {"two scopes", {"role-binding", "create", "--user", "bob", "--role", "viewer", "--tenant", "--owner", "ops"},
       {kBob}, {}, "", "error: the argument '--owner <OWNER>' cannot be used with '--tenant'\n", 2},
      // The subject is looked up before the scope is checked.
      {"no scope", {"role-binding", "create", "--user", "bob", "--role", "viewer"}, {kBob}, {kBobLookup}, "",
       kScopeMessage, 1},
      {"lookup fails first", {"role-binding", "create", "--team", "sre", "--role", "v"}, {kTeams}, {kTeamLookup}, "",
       "error: no team \"sre\"\n", 1},
      {"bad selector", {"role-binding", "create", "--user", "bob", "--role", "v", "--selector", "stage in (prod"},
       {kBob}, {kBobLookup}, "", "error: invalid selector: missing \")\" after the values of key \"stage\"\n", 1},
      {"tenant", {"role-binding", "create", "--user", "bob", "--role", "viewer", "--tenant"}, {kBob, post},
       {kBobLookup,
        req("POST /api/v1/role-bindings",
            R"({"role": "viewer", "scope": {"tenant": true}, "subject_id": "u1", "subject_kind": "user"})")},
       "created role binding b7\n"},
      {"owner", {"role-binding", "create", "--team", "ops", "--role", "operator", "--owner", "ops"}, {kTeams, post},
       {kTeamLookup,
        req("POST /api/v1/role-bindings",
            R"({"role": "operator", "scope": {"owner": "ops"}, "subject_id": "t1", "subject_kind": "team"})")},
       "created role binding b7\n"},
      {"selector json", {"-o", "json", "role-binding", "create", "--user", "bob", "--role", "v", "--selector", "stage in (prod)"},
       {kBob, {"POST", "/api/v1/role-bindings", {created(R"({"id": "b7", "role": "v"})")}}},
       {kBobLookup,
        req("POST /api/v1/role-bindings",
            R"({"role": "v", "scope": {"selector": {"matchExpressions": [{"key": "stage", "operator": "In",
                "values": ["prod"]}]}}, "subject_id": "u1", "subject_kind": "user"})")},
       pretty(R"({"id": "b7", "role": "v"})")},
      {"answer without id", {"role-binding", "create", "--user", kUuid, "--role", "v", "--tenant"},
       {{"POST", "/api/v1/role-bindings", {created("{}")}}},
       {req("POST /api/v1/role-bindings",
            std::string(R"({"role": "v", "scope": {"tenant": true}, "subject_id": ")") + kUuid +
                R"(", "subject_kind": "user"})")},
       "created role binding -\n"},
      {"delete", {"role-binding", "delete", "a b"}, {{"DELETE", "/api/v1/role-bindings/a%20b", {empty_reply()}}},
       {"DELETE /api/v1/role-bindings/a%20b"}, "deleted role binding a b\n"},
      {"delete json", {"-o", "json", "role-binding", "delete", "b1"},
       {{"DELETE", "/api/v1/role-bindings/b1", {ok(R"({"id": "b1"})")}}}, {"DELETE /api/v1/role-bindings/b1"},
       "{\n  \"ok\": true\n}\n"},
      {"delete dot dot", {"role-binding", "delete", ".."}, {{"DELETE", "/api/v1/role-bindings/%2E%2E", {empty_reply()}}},
       {"DELETE /api/v1/role-bindings/%2E%2E"}, "deleted role binding ..\n"},
  });
}

TEST(ServiceAccountE2e, Commands) {
  const char* accounts = R"({"items": [{"id": "s0", "name": "ci-bot"}, {"id": "s1", "name": "ci", "owner": "ops",
                                        "created_at": "2024-05-01T10:00:00.000Z"}]})";
  const Route listing = {"GET", "/api/v1/service-accounts", {ok(accounts)}};
  check_cases({
      {"list", {"service-account", "list"}, {listing}, {"GET /api/v1/service-accounts"},
       "ID  NAME    OWNER  CREATED\ns0  ci-bot  -      -\ns1  ci      ops    2024-05-01T10:00:00Z\n"},
      {"list json", {"-o", "json", "service-account", "list"}, {listing}, {"GET /api/v1/service-accounts"},
       pretty(accounts)},
      {"create", {"service-account", "create", "ci"},
       {{"POST", "/api/v1/service-accounts", {created(R"({"id": "s1", "name": "ci"})")}}},
       {req("POST /api/v1/service-accounts", R"({"description": null, "name": "ci", "owner": null})")},
       "created service account ci (s1)\n"},
      {"create with options", {"-o", "json", "service-account", "create", "ci", "--description", "CI", "--owner", "ops"},
       {{"POST", "/api/v1/service-accounts", {created(R"({"id": "s1"})")}}},
       {req("POST /api/v1/service-accounts", R"({"description": "CI", "name": "ci", "owner": "ops"})")},
       pretty(R"({"id": "s1"})")},
      {"delete", {"service-account", "delete", "ci"}, {listing, {"DELETE", "/api/v1/service-accounts/s1", {empty_reply()}}},
       {"GET /api/v1/service-accounts", "DELETE /api/v1/service-accounts/s1"}, "deleted service account ci\n"},
      {"delete json", {"-o", "json", "service-account", "delete", "ci"},
       {listing, {"DELETE", "/api/v1/service-accounts/s1", {empty_reply()}}},
       {"GET /api/v1/service-accounts", "DELETE /api/v1/service-accounts/s1"}, "{\n  \"ok\": true\n}\n"},
      {"delete uuid", {"service-account", "delete", kUuid},
       {{"DELETE", "/api/v1/service-accounts/" + std::string(kUuid), {empty_reply()}}},
       {"DELETE /api/v1/service-accounts/" + std::string(kUuid)}, "deleted service account " + std::string(kUuid) + "\n"},
      {"delete unknown", {"service-account", "delete", "CI"}, {listing}, {"GET /api/v1/service-accounts"}, "",
       "error: no \"CI\" in /api/v1/service-accounts\n", 1},
      {"delete empty answer id", {"service-account", "delete", "ci"},
       {{"GET", "/api/v1/service-accounts", {ok(R"({"items": [{"id": "", "name": "ci"}]})")}}},
       {"GET /api/v1/service-accounts"}, "", "error: an empty id cannot be part of a request path\n", 1},
  });
}

TEST(TokenE2e, Commands) {
  const char* tokens = R"({"items": [{"id": "t1", "name": "ci", "prefix": "kt_1", "owner": "s1", "roles": ["viewer"],
                                      "expires_at": null, "last_used_at": "2024-05-02T08:00:00.9Z", "revoked": false}]})";
  const char* issued = R"({"token": "tok_abc", "name": "ci", "id": "t1"})";
  check_cases({
      {"list", {"token", "list"}, {{"GET", "/api/v1/tokens", {ok(tokens)}}}, {"GET /api/v1/tokens"},
       "ID  NAME  PREFIX  OWNER  ROLES   EXPIRES  LAST USED             REVOKED\n"
       "t1  ci    kt_1    s1     viewer  -        2024-05-02T08:00:00Z  no\n"},
      {"list json", {"-o", "json", "token", "list"}, {{"GET", "/api/v1/tokens", {ok(tokens)}}}, {"GET /api/v1/tokens"},
       pretty(tokens)},
      // The token alone on standard output, the notice on standard error.
      {"create", {"token", "create", "ci", "--role", "viewer", "--role", "deployer"},
       {{"POST", "/api/v1/tokens", {created(issued)}}},
       {req("POST /api/v1/tokens",
            R"({"expires_at": null, "name": "ci", "roles": ["viewer", "deployer"], "service_account_id": null})")},
       "tok_abc\n", "token ci (t1): shown once, store it now\n"},
      {"create for a service account",
       {"token", "create", "ci", "--service-account", "ci-bot", "--expires", "2025-01-01T00:00:00Z"},
       {{"GET", "/api/v1/service-accounts", {ok(R"({"items": [{"id": "s9", "name": "ci-bot"}]})")}},
        {"POST", "/api/v1/tokens", {created(R"({"token": "tok_x"})")}}},
       {"GET /api/v1/service-accounts",
        req("POST /api/v1/tokens", R"({"expires_at": "2025-01-01T00:00:00Z", "name": "ci", "service_account_id": "s9"})")},
       "tok_x\n", "token - (-): shown once, store it now\n"},
      {"create unknown account", {"token", "create", "ci", "--service-account", "nope"},
       {{"GET", "/api/v1/service-accounts", {ok(R"({"items": []})")}}}, {"GET /api/v1/service-accounts"}, "",
       "error: no \"nope\" in /api/v1/service-accounts\n", 1},
      {"create json", {"-o", "json", "token", "create", "ci"}, {{"POST", "/api/v1/tokens", {created(issued)}}},
       {req("POST /api/v1/tokens", R"({"expires_at": null, "name": "ci", "service_account_id": null})")}, pretty(issued)},
      {"answer without token", {"token", "create", "ci"}, {{"POST", "/api/v1/tokens", {created(R"({"token": 5})")}}},
       {req("POST /api/v1/tokens", R"({"expires_at": null, "name": "ci", "service_account_id": null})")}, "\n",
       "token - (-): shown once, store it now\n"},
      {"revoke", {"token", "revoke", "a b"}, {{"DELETE", "/api/v1/tokens/a%20b", {empty_reply()}}},
       {"DELETE /api/v1/tokens/a%20b"}, "revoked token a b\n"},
      {"revoke json", {"-o", "json", "token", "revoke", "t1"}, {{"DELETE", "/api/v1/tokens/t1", {empty_reply()}}},
       {"DELETE /api/v1/tokens/t1"}, "{\n  \"ok\": true\n}\n"},
  });
}

// A token POST is never repeated after a 503, and carries no idempotency key.
TEST(TokenE2e, CreateIsSentOnce) {
  for (const char* command : {"token", "enrollment-token"}) {
    AdminRun run;
    const std::string path = std::string("/api/v1/") + (std::string(command) == "token" ? "tokens" : "enrollment-tokens");
    run.server.on("POST", path, {Reply::retry_after(503, "0"), created(R"({"token": "x"})")});
    std::vector<std::string> args = {command, "create", "ci"};
    if (std::string(command) == "enrollment-token") args = {command, "create", "ci", "--kind", "vector"};
    auto r = run.run(args);
    EXPECT_EQ(r.exit_code, 1) << command;
    EXPECT_EQ(r.out, "") << command;
    EXPECT_EQ(run.server.count("POST", path), 1u) << command;
    for (const auto& sent : run.server.requests()) EXPECT_EQ(sent.header("idempotency-key"), nullptr) << command;
  }
}

std::string telegraf_instructions(const std::string& url) {
  return "read -rsp 'Enrollment token: ' KELVANE_ENROLLMENT_TOKEN && echo && export KELVANE_ENROLLMENT_TOKEN\n"
         "# enroll (once per machine):\n"
         "sudo --preserve-env=KELVANE_ENROLLMENT_TOKEN kelvactl agent enroll telegraf --agent-url " + url +
         " --out /etc/telegraf/kelvane.env\n"
         "# service:\n"
         "telegraf --config " + url + "/agent/v1/telegraf/config --config-url-watch-interval 1m --config-url-retry-attempts -1\n";
}

TEST(EnrollmentTokenE2e, Commands) {
  const char* tokens = R"({"items": [{"id": "e1", "name": "edge", "agent_kind": "telegraf", "mode": "enroll",
                                      "prefix": "ket_a", "labels": {"env": "prod"}, "uses": 1, "max_uses": null,
                                      "requires_approval": false, "expires_at": null, "revoked": false}]})";
  const char* issued = R"({"token": "ket_abc", "name": "edge", "id": "e1"})";
  const char* minimal_body = R"({"agent_kind": "telegraf", "expires_at": null, "host_kind": null, "labels": {},
                                 "max_uses": null, "mode": null, "name": "edge", "requires_approval": false})";
  // The -o json output: the object with "install" holding the instructions.
  auto with_install = [](JsonValue object) {
    object["install"] = telegraf_instructions("{url}");
    return object.dump(2) + "\n";
  };
  check_cases({
      {"list", {"enrollment-token", "list"}, {{"GET", "/api/v1/enrollment-tokens", {ok(tokens)}}},
       {"GET /api/v1/enrollment-tokens"},
       "ID  NAME  AGENT KIND  MODE    PREFIX  LABELS    USES  MAX  APPROVAL  EXPIRES  REVOKED\n"
       "e1  edge  telegraf    enroll  ket_a   env=prod  1     -    no        -        no\n"},
      {"list json", {"-o", "json", "enrollment-token", "list"}, {{"GET", "/api/v1/enrollment-tokens", {ok(tokens)}}},
       {"GET /api/v1/enrollment-tokens"}, pretty(tokens)},
      {"create", {"enrollment-token", "create", "edge", "--kind", "telegraf"},
       {{"POST", "/api/v1/enrollment-tokens", {created(issued)}}},
       {req("POST /api/v1/enrollment-tokens", minimal_body)}, "ket_abc\n",
       "enrollment token edge (e1): shown once\n\n" + telegraf_instructions("{url}") + "\n"},
      {"create with every option",
       {"enrollment-token", "create", "edge", "--kind", "vector", "--label", "env=prod", "--label", "env=dev",
        "--label", "a==b", "--host-kind", "vm", "--mode", "class", "--requires-approval", "--max-uses=-1",
        "--expires", "soon"},
       {{"POST", "/api/v1/enrollment-tokens", {created(issued)}}},
       {req("POST /api/v1/enrollment-tokens",
            R"({"agent_kind": "vector", "expires_at": "soon", "host_kind": "vm", "labels": {"a": "=b", "env": "dev"},
                "max_uses": -1, "mode": "class", "name": "edge", "requires_approval": true})")},
       "ket_abc\n",
       "enrollment token edge (e1): shown once\n\n"
       "read -rsp 'Enrollment token: ' KELVANE_ENROLLMENT_TOKEN && echo && export KELVANE_ENROLLMENT_TOKEN\n"
       "# enroll (once per machine): bootstrap, /etc/default/vector, systemd drop-in\n"
       "sudo --preserve-env=KELVANE_ENROLLMENT_TOKEN kelvactl agent enroll vector --agent-url {url}\n"
       "# service:\n"
       "sudo systemctl daemon-reload && sudo systemctl enable --now vector\n\n"},
      {"bad label", {"enrollment-token", "create", "edge", "--kind", "telegraf", "--label", "env"}, {}, {}, "",
       "error: expected KEY=VALUE, got env\n", 1},
      {"empty label key", {"enrollment-token", "create", "edge", "--kind", "telegraf", "--label", "=x"}, {}, {}, "",
       "error: expected KEY=VALUE, got =x\n", 1},
      {"create json", {"-o", "json", "enrollment-token", "create", "edge", "--kind", "telegraf"},
       {{"POST", "/api/v1/enrollment-tokens", {created(R"({"token": "ket_abc", "name": "edge", "install": "old"})")}}},
       {req("POST /api/v1/enrollment-tokens", minimal_body)},
       with_install(JsonValue::parse(R"({"token": "ket_abc", "name": "edge"})"))},
      {"create json empty answer", {"-o", "json", "enrollment-token", "create", "edge", "--kind", "telegraf"},
       {{"POST", "/api/v1/enrollment-tokens", {empty_reply(201)}}}, {req("POST /api/v1/enrollment-tokens", minimal_body)},
       with_install(JsonValue::object())},
      {"create json list answer", {"-o", "json", "enrollment-token", "create", "edge", "--kind", "telegraf"},
       {{"POST", "/api/v1/enrollment-tokens", {created(R"(["ket_abc"])")}}},
       {req("POST /api/v1/enrollment-tokens", minimal_body)},
       with_install(JsonValue{{"answer", JsonValue::array({"ket_abc"})}})},
      // The line names the id revoked, not the typed name.
      {"revoke", {"enrollment-token", "revoke", "edge"},
       {{"GET", "/api/v1/enrollment-tokens", {ok(tokens)}}, {"DELETE", "/api/v1/enrollment-tokens/e1", {empty_reply()}}},
       {"GET /api/v1/enrollment-tokens", "DELETE /api/v1/enrollment-tokens/e1"}, "revoked enrollment token e1\n"},
      {"revoke uuid json", {"-o", "json", "enrollment-token", "revoke", kUuid},
       {{"DELETE", "/api/v1/enrollment-tokens/" + std::string(kUuid), {empty_reply()}}},
       {"DELETE /api/v1/enrollment-tokens/" + std::string(kUuid)}, "{\n  \"ok\": true\n}\n"},
      {"revoke unknown", {"enrollment-token", "revoke", "core"}, {{"GET", "/api/v1/enrollment-tokens", {ok(tokens)}}},
       {"GET /api/v1/enrollment-tokens"}, "", "error: no \"core\" in /api/v1/enrollment-tokens\n", 1},
  });
}

}  // namespace
}  // namespace kl::e2e
