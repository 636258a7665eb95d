// `user` and `team` end to end.
#include "kl-commands/cmds/admin/test/e2e/admin_e2e.hpp"

namespace kl::e2e {
namespace {

const char* const kUsers =
    R"({"items": [{"id": "u1", "kind": "local", "display_name": "Bob", "subject": "bob", "email": "bob@x.io",
                   "teams": ["ops", "dev"], "disabled": false}]})";
const char* const kUsersAll =
    R"({"items": [{"id": "u1", "kind": "local", "display_name": "Bob", "subject": "bob", "email": "bob@x.io",
                   "teams": ["ops", "dev"], "disabled": false}], "next_cursor": null})";
const char* const kTeams = R"({"items": [{"slug": "dev", "id": "t0"}, {"slug": "ops", "display_name": "Ops", "id": "t1"}]})";
const char* const kTeam =
    R"({"slug": "ops", "display_name": "Ops", "source": "scim", "external_id": "g-1", "id": "t1",
        "members": [{"display_name": "Bob", "subject": "bob", "email": "bob@x.io", "id": "u1"}]})";
const char* const kBob = R"({"items": [{"email": "bob@x.io", "id": "u1"}]})";

TEST(UserE2e, Commands) {
  const std::string bob_lookup = "GET /api/v1/users?q=BOB%40x.io&limit=1000";
  check_cases({
      {"list", {"user", "list"}, {{"GET", "/api/v1/users", {ok(kUsers)}}}, {"GET /api/v1/users?limit=1000"},
       "ID  KIND   NAME  SUBJECT  EMAIL     TEAMS    DISABLED\nu1  local  Bob   bob      bob@x.io  ops,dev  no\n"},
      {"list json", {"-o", "json", "user", "list"}, {{"GET", "/api/v1/users", {ok(kUsers)}}},
       {"GET /api/v1/users?limit=1000"}, pretty(kUsersAll)},
      {"add", {"user", "add", "bob"}, {{"POST", "/api/v1/users", {created(R"({"id": "u9", "username": "bob"})")}}},
       {req("POST /api/v1/users", R"({"username": "bob"})")}, "added bob (u9)\n"},
      {"add without id", {"user", "add", "bob"}, {{"POST", "/api/v1/users", {created("{}")}}},
       {req("POST /api/v1/users", R"({"username": "bob"})")}, "added bob (-)\n"},
      {"add json", {"-o", "json", "user", "add", "bob"},
       {{"POST", "/api/v1/users", {created(R"({"id": "u9", "username": "bob"})")}}},
       {req("POST /api/v1/users", R"({"username": "bob"})")}, pretty(R"({"id": "u9", "username": "bob"})")},
      // Members compare without ASCII case; the line names USER as typed.
      {"disable", {"user", "disable", "BOB@x.io"},
       {{"GET", "/api/v1/users", {ok(kBob)}}, {"PATCH", "/api/v1/users/u1", {ok(R"({"id": "u1"})")}}},
       {bob_lookup, req("PATCH /api/v1/users/u1", R"({"disabled": true})")}, "disabled BOB@x.io\n"},
      {"enable json", {"-o", "json", "user", "enable", "BOB@x.io"},
       {{"GET", "/api/v1/users", {ok(kBob)}}, {"PATCH", "/api/v1/users/u1", {ok(R"({"disabled": false, "id": "u1"})")}}},
       {bob_lookup, req("PATCH /api/v1/users/u1", R"({"disabled": false})")},
       pretty(R"({"disabled": false, "id": "u1"})")},
      {"enable uuid", {"user", "enable", kUuid}, {{"PATCH", "/api/v1/users/" + std::string(kUuid), {ok("{}")}}},
       {req("PATCH /api/v1/users/" + std::string(kUuid), R"({"disabled": false})")},
       "enabled " + std::string(kUuid) + "\n"},
      {"no member", {"user", "disable", "BOB@x.io"}, {{"GET", "/api/v1/users", {ok(R"({"items": []})")}}},
       {bob_lookup}, "", "error: no member \"BOB@x.io\"\n", 1},
      {"several members", {"user", "disable", "BOB@x.io"},
       {{"GET", "/api/v1/users",
         {ok(R"({"items": [{"subject": "bob@x.io", "id": "u1"}, {"display_name": "BOB@X.IO", "id": "u2"}]})")}}},
       {bob_lookup}, "", "error: \"BOB@x.io\" matches several members; give the id\n", 1},
      {"member without id", {"user", "disable", "BOB@x.io"},
       {{"GET", "/api/v1/users", {ok(R"({"items": [{"email": "bob@x.io"}]})")}}}, {bob_lookup}, "",
       "error: no member \"BOB@x.io\"\n", 1},
      // An id that would name another resource is refused before the PATCH.
      {"bad answer id", {"user", "disable", "BOB@x.io"},
       {{"GET", "/api/v1/users", {ok(R"({"items": [{"email": "bob@x.io", "id": "../tokens/t1"}]})")}}},
       {bob_lookup}, "", "error: id \"../tokens/t1\" cannot be part of a request path\n", 1},
      {"patch fails 404", {"user", "disable", "BOB@x.io"}, {{"GET", "/api/v1/users", {ok(kBob)}}},
       {bob_lookup, req("PATCH /api/v1/users/u1", R"({"disabled": true})")}, "",
       "error: 404 Not Found (not_found)\n", 1},
  });
}

TEST(TeamE2e, ListShowAndLookups) {
  const std::string brace = "{" + std::string(kUuid) + "}";
  const std::string urn = "urn:uuid:" + std::string(kUuid);
  std::string upper = kUuid;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  std::vector<Case> cases = {
      {"list", {"team", "list"}, {{"GET", "/api/v1/teams", {ok(kTeams)}}}, {"GET /api/v1/teams?limit=1000"},
       "SLUG  NAME  SOURCE  EXTERNAL ID  ID\ndev   -     -       -            t0\nops   Ops   -       -            t1\n"},
      {"list json", {"-o", "json", "team", "list"}, {{"GET", "/api/v1/teams", {ok(kTeams)}}},
       {"GET /api/v1/teams?limit=1000"},
       pretty(R"({"items": [{"slug": "dev", "id": "t0"}, {"slug": "ops", "display_name": "Ops", "id": "t1"}],
                  "next_cursor": null})")},
      {"show", {"team", "show", "ops"},
       {{"GET", "/api/v1/teams", {ok(kTeams)}}, {"GET", "/api/v1/teams/t1", {ok(kTeam)}}},
       {"GET /api/v1/teams?limit=1000", "GET /api/v1/teams/t1"},
       "team:        ops\nname:        Ops\nsource:      scim\nexternal id: g-1\nid:          t1\n\n"
       "MEMBER  SUBJECT  EMAIL     ID\nBob     bob      bob@x.io  u1\n"},
      {"show without members", {"team", "show", kUuid},
       {{"GET", "/api/v1/teams/" + std::string(kUuid), {ok(R"({"slug": "ops", "id": "t1"})")}}},
       {"GET /api/v1/teams/" + std::string(kUuid)},
       "team:        ops\nname:        -\nsource:      -\nexternal id: -\nid:          t1\n\nMEMBER  SUBJECT  EMAIL  ID\n"},
      {"show json", {"-o", "json", "team", "show", "ops"},
       {{"GET", "/api/v1/teams", {ok(kTeams)}}, {"GET", "/api/v1/teams/t1", {ok(kTeam)}}},
       {"GET /api/v1/teams?limit=1000", "GET /api/v1/teams/t1"}, pretty(kTeam)},
      // Slugs compare with case.
      {"slug case", {"team", "show", "Ops"}, {{"GET", "/api/v1/teams", {ok(kTeams)}}},
       {"GET /api/v1/teams?limit=1000"}, "", "error: no team \"Ops\"\n", 1},
      {"paged", {"team", "show", "ops"},
       {{"GET", "/api/v1/teams?limit=1000", {ok(R"({"items": [{"slug": "dev", "id": "t0"}], "next_cursor": "c2"})")}},
        {"GET", "/api/v1/teams?limit=1000&cursor=c2", {ok(R"({"items": [{"slug": "ops", "id": "t1"}]})")}},
        {"GET", "/api/v1/teams/t1", {json_reply(404, R"({"title": "Not Found", "detail": "gone"})")}}},
       {"GET /api/v1/teams?limit=1000", "GET /api/v1/teams?limit=1000&cursor=c2", "GET /api/v1/teams/t1"}, "",
       "error: 404 gone\n", 1},
  };
  // A UUID in any form and case is the id as typed: no listing.
  for (const std::string& id : {upper, brace, urn}) {
    cases.push_back({"uuid " + id, {"team", "show", id}, {{"GET", "/api/v1/teams/" + id, {ok(R"({"slug": "ops"})")}}},
                     {"GET /api/v1/teams/" + id},
                     "team:        ops\nname:        -\nsource:      -\nexternal id: -\nid:          -\n\n"
                     "MEMBER  SUBJECT  EMAIL  ID\n"});
  }
  check_cases(cases);
}

TEST(TeamE2e, Changes) {
  const Route teams = {"GET", "/api/v1/teams", {ok(kTeams)}};
  const std::string lookup = "GET /api/v1/teams?limit=1000";
  check_cases({
      {"create", {"team", "create", "ops"}, {{"POST", "/api/v1/teams", {created(R"({"id": "t1"})")}}},
       {req("POST /api/v1/teams", R"({"display_name": "ops", "external_id": null, "slug": "ops"})")},
       "created team ops\n"},
      {"create with options", {"-o", "json", "team", "create", "ops", "--display-name", "Ops Team", "--external-id", ""},
       {{"POST", "/api/v1/teams", {created(R"({"id": "t1", "slug": "ops"})")}}},
       {req("POST /api/v1/teams", R"({"display_name": "Ops Team", "external_id": "", "slug": "ops"})")},
       pretty(R"({"id": "t1", "slug": "ops"})")},
      {"create 422", {"team", "create", "Ops"},
       {{"POST", "/api/v1/teams", {json_reply(422, R"({"title": "Unprocessable", "detail": "bad slug", "code": "invalid"})")}}},
       {req("POST /api/v1/teams", R"({"display_name": "Ops", "external_id": null, "slug": "Ops"})")}, "",
       "error: 422 bad slug (invalid)\n", 3},
      {"update clears external id", {"team", "update", "ops", "--external-id", ""},
       {teams, {"PATCH", "/api/v1/teams/t1", {ok("{}")}}},
       {lookup, req("PATCH /api/v1/teams/t1", R"({"external_id": null})")}, "updated team ops\n"},
      {"update without options", {"team", "update", "ops"}, {teams, {"PATCH", "/api/v1/teams/t1", {ok("{}")}}},
       {lookup, req("PATCH /api/v1/teams/t1", "{}")}, "updated team ops\n"},
      {"update both", {"-o", "json", "team", "update", "ops", "--display-name", "O", "--external-id", "g"},
       {teams, {"PATCH", "/api/v1/teams/t1", {ok(R"({"id": "t1"})")}}},
       {lookup, req("PATCH /api/v1/teams/t1", R"({"display_name": "O", "external_id": "g"})")},
       pretty(R"({"id": "t1"})")},
      {"delete", {"team", "delete", "ops"}, {teams, {"DELETE", "/api/v1/teams/t1", {empty_reply()}}},
       {lookup, "DELETE /api/v1/teams/t1"}, "deleted team ops\n"},
      {"delete json", {"-o", "json", "team", "delete", "ops"},
       {teams, {"DELETE", "/api/v1/teams/t1", {ok(R"({"deleted": true})")}}}, {lookup, "DELETE /api/v1/teams/t1"},
       "{\n  \"ok\": true\n}\n"},
      {"delete unknown", {"team", "delete", "sre"}, {teams}, {lookup}, "", "error: no team \"sre\"\n", 1},
  });
}

TEST(TeamE2e, Members) {
  const Route teams = {"GET", "/api/v1/teams", {ok(kTeams)}};
  const Route users = {"GET", "/api/v1/users", {ok(R"({"items": [{"subject": "bob", "id": "u1"}]})")}};
  const std::string team_lookup = "GET /api/v1/teams?limit=1000";
  const std::string user_lookup = "GET /api/v1/users?q=bob&limit=1000";
  check_cases({
      {"add", {"team", "member", "add", "ops", "bob"},
       {teams, users, {"PUT", "/api/v1/teams/t1/members/u1", {empty_reply()}}},
       {team_lookup, user_lookup, req("PUT /api/v1/teams/t1/members/u1", "{}")}, "added bob to ops\n"},
      {"add json", {"-o", "json", "team", "member", "add", "ops", "bob"},
       {teams, users, {"PUT", "/api/v1/teams/t1/members/u1", {ok(R"({"member": "u1"})")}}},
       {team_lookup, user_lookup, req("PUT /api/v1/teams/t1/members/u1", "{}")}, "{\n  \"ok\": true\n}\n"},
      {"remove", {"team", "member", "remove", "ops", "bob"},
       {teams, users, {"DELETE", "/api/v1/teams/t1/members/u1", {empty_reply()}}},
       {team_lookup, user_lookup, "DELETE /api/v1/teams/t1/members/u1"}, "removed bob from ops\n"},
      {"remove json", {"-o", "json", "team", "member", "remove", "ops", "bob"},
       {teams, users, {"DELETE", "/api/v1/teams/t1/members/u1", {empty_reply()}}},
       {team_lookup, user_lookup, "DELETE /api/v1/teams/t1/members/u1"}, "{\n  \"ok\": true\n}\n"},
      // TEAM is looked up first; when it fails, USER is not.
      {"team not found", {"team", "member", "add", "sre", "bob"}, {teams, users}, {team_lookup}, "",
       "error: no team \"sre\"\n", 1},
      {"user not found", {"team", "member", "remove", "ops", "ann"}, {teams, users},
       {team_lookup, "GET /api/v1/users?q=ann&limit=1000"}, "", "error: no member \"ann\"\n", 1},
  });
  // The member PUT carries "{}" as JSON.
  AdminRun run;
  check_case(run, {"put body", {"team", "member", "add", "ops", "bob"},
                   {teams, users, {"PUT", "/api/v1/teams/t1/members/u1", {empty_reply()}}},
                   {team_lookup, user_lookup, req("PUT /api/v1/teams/t1/members/u1", "{}")}, "added bob to ops\n"});
  const auto sent = run.server.requests();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[2].body, "{}");
  ASSERT_NE(sent[2].header("content-type"), nullptr);
  EXPECT_EQ(*sent[2].header("content-type"), "application/json");
}

}  // namespace
}  // namespace kl::e2e
