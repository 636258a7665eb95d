#include "kl-commands/cmds/admin/resolve.hpp"

#include <gtest/gtest.h>

#include "kl-commands/cmds/admin/test/scripted_run.hpp"
#include "kl-commands/record/api_error.hpp"

namespace kl::cmds::admin {
namespace {

using core::JsonValue;
using Strings = std::vector<std::string>;

// A text in any of the four UUID forms is the id as typed, with no request.
TEST(Resolvers, UuidTextsAreIdsAsTyped) {
  const char* const ids[] = {"0f8fad5bd9cb469fa16570867728950e", "0F8FAD5B-D9CB-469F-A165-70867728950E",
                             "{0f8fad5b-d9cb-469f-a165-70867728950e}", "URN:uuid:0f8fad5b-d9cb-469f-a165-70867728950e"};
  for (const char* id : ids) {
    ScriptedRun run;
    EXPECT_EQ(resolve_id_by_field(run.output, "/api/v1/trust-anchors", "name", id).value(), id);
    EXPECT_EQ(resolve_team_id(run.output, id).value(), id);
    EXPECT_EQ(resolve_member_id(run.output, id).value(), id);
    EXPECT_EQ(resolve_tenant_id(run.output, id).value(), id);
    EXPECT_TRUE(run.transport->sent.empty()) << id;
  }
  // Almost a UUID is a name.
  ScriptedRun run;
  run.answer(200, R"({"items": []})");
  EXPECT_FALSE(resolve_team_id(run.output, "0f8fad5b-d9cb-469f-a165-70867728950"));
  EXPECT_EQ(run.sent(), Strings{"GET /api/v1/teams?limit=1000"});
}

TEST(ResolveIdByField, FirstItemWhoseFieldIsTheTextByteForByte) {
  struct Case {
    const char* name;
    const char* listing;
    const char* typed;
    const char* result;  // the id, or the error text
  };
  const Case cases[] = {
      {"first match", R"({"items": [{"name": "x", "id": "1"}, {"name": "ci", "id": "2"}, {"name": "ci", "id": "3"}]})",
       "ci", "2"},
      {"case counts", R"({"items": [{"name": "CI", "id": "1"}]})", "ci", R"(no "ci" in /api/v1/service-accounts)"},
      {"no text field", R"({"items": [{"name": 5, "id": "1"}, {"id": "2"}, {"name": "ci", "id": "3"}]})", "ci", "3"},
      // The first match without a text id ends the search.
      {"match without id", R"({"items": [{"name": "ci", "id": 7}, {"name": "ci", "id": "3"}]})", "ci",
       R"(no "ci" in /api/v1/service-accounts)"},
      {"no items", R"({"items": {"name": "ci", "id": "1"}})", "ci", R"(no "ci" in /api/v1/service-accounts)"},
      {"no object", R"(["ci"])", "ci", R"(no "ci" in /api/v1/service-accounts)"},
      {"quoted name", R"({"items": []})", "a\"b\n", R"(no "a\"b\n" in /api/v1/service-accounts)"},
  };
  for (const auto& c : cases) {
    ScriptedRun run;
    run.answer(200, c.listing);
    auto id = resolve_id_by_field(run.output, "/api/v1/service-accounts", "name", c.typed);
    EXPECT_EQ(id ? *id : id.error().text(), c.result) << c.name;
    // One GET of the bare path: no page size, no cursor.
    EXPECT_EQ(run.sent(), Strings{"GET /api/v1/service-accounts"}) << c.name;
    EXPECT_EQ(run.err.text(), "") << c.name;
  }
}

TEST(ResolveIdByField, ACutListingIsSaidOnStandardError) {
  ScriptedRun run;
  run.answer(200, R"({"items": [{"cidr": "10.0.0.0/8", "id": "z1"}], "next_cursor": "c2"})");
  EXPECT_FALSE(resolve_id_by_field(run.output, "/api/v1/network-zones", "cidr", "10.1.0.0/16"));
  EXPECT_EQ(run.err.text(), "warning: /api/v1/network-zones has more items than its first page\n");
  EXPECT_EQ(run.sent(), Strings{"GET /api/v1/network-zones"});
}

TEST(ResolveTeamId, EveryPageBySlugOnly) {
  ScriptedRun run;
  run.answer(200, R"({"items": [{"slug": "dev", "display_name": "ops", "id": "t1"}], "next_cursor": "n 2"})")
      .answer(200, R"({"items": [{"slug": "ops", "id": "t2"}]})");
  EXPECT_EQ(resolve_team_id(run.output, "ops").value(), "t2");
  EXPECT_EQ(run.sent(), (Strings{"GET /api/v1/teams?limit=1000", "GET /api/v1/teams?limit=1000&cursor=n%202"}));

  ScriptedRun other;
  other.answer(200, R"({"items": [{"slug": "ops", "id": "t2"}]})");
  EXPECT_EQ(resolve_team_id(other.output, "Ops").error().text(), R"(no team "Ops")");
}

TEST(ResolveTenantId, SearchesTheQueriedListingBySlug) {
  ScriptedRun run;
  run.answer(200, R"({"items": [{"slug": "acme corp", "id": "x"}, {"slug": "acme", "id": "t7"}]})");
  EXPECT_EQ(resolve_tenant_id(run.output, "acme").value(), "t7");
  ScriptedRun none;
  none.answer(200, R"({"items": [{"slug": "ACME", "id": "t7"}]})");
  EXPECT_EQ(resolve_tenant_id(none.output, "acme corp").error().text(), R"(no tenant "acme corp")");
  EXPECT_EQ(none.sent(), Strings{"GET /api/v1/platform/tenants?q=acme+corp&limit=1000"});
}

TEST(MemberMatches, SubjectEmailOrDisplayNameIgnoringAsciiCaseOnly) {
  struct Case {
    const char* member;
    const char* text;
    bool matches;
  };
  const Case cases[] = {
      {R"({"email": "bob@x.io"})", "BOB@x.io", true},
      {R"({"subject": "oidc|Bob"})", "OIDC|bob", true},
      {R"({"display_name": "Bob B"})", "bob b", true},
      {R"({"display_name": "Ärger"})", "ärger", false},  // non-ASCII letters compare byte for byte
      {R"({"display_name": "Ärger"})", "Ärger", true},
      {R"({"subject": 42, "email": "a@b"})", "42", false},
      {R"({"email": "bob@x.io"})", "bob@x.i", false},
      {R"({"email": "bob@x.io "})", "bob@x.io", false},
      {R"({"name": "bob"})", "bob", false},
      {R"("bob")", "bob", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(member_matches(JsonValue::parse(c.member), c.text), c.matches) << c.member << " " << c.text;
  }
  const JsonValue members = JsonValue::parse(R"([{"email": "a@x"}, {"email": "b@x"}, {"subject": "A@X"}])");
  auto matches = matching_members(members, "a@x");
  ASSERT_EQ(matches.size(), 2u);
  EXPECT_EQ(matches[0], &members[0]);
  EXPECT_EQ(matches[1], &members[2]);
  EXPECT_TRUE(matching_members(JsonValue(), "a@x").empty());
}

TEST(ResolveMemberId, OneMatchOfEveryPageDecides) {
  struct Case {
    const char* name;
    const char* listing;
    const char* result;
  };
  const Case cases[] = {
      // The server's q filtering does not count: only the comparison does.
      {"email without case", R"({"items": [{"email": "bob@x.io.au", "id": "u0"}, {"email": "bob@x.io", "id": "u1"}]})",
       "u1"},
      {"none", R"({"items": [{"email": "bobby@x.io", "id": "u0"}]})", R"(no member "BOB@x.io")"},
      {"several", R"({"items": [{"subject": "bob@x.io", "id": "u1"}, {"display_name": "Bob@X.io", "id": "u2"}]})",
       R"("BOB@x.io" matches several members; give the id)"},
      {"one without id", R"({"items": [{"email": "bob@x.io", "id": null}]})", R"(no member "BOB@x.io")"},
      {"no items", R"({})", R"(no member "BOB@x.io")"},
  };
  for (const auto& c : cases) {
    ScriptedRun run;
    run.answer(200, c.listing);
    auto id = resolve_member_id(run.output, "BOB@x.io");
    EXPECT_EQ(id ? *id : id.error().text(), c.result) << c.name;
    EXPECT_EQ(run.sent(), Strings{"GET /api/v1/users?q=BOB%40x.io&limit=1000"}) << c.name;
  }
}

TEST(Resolvers, ListingErrorsPassUnchanged) {
  ScriptedRun run;
  run.answer(403, R"({"title": "Forbidden", "detail": "not an admin"})");
  auto id = resolve_member_id(run.output, "bob");
  ASSERT_FALSE(id);
  ASSERT_NE(id.error().payload<record::ApiError>(), nullptr);
  EXPECT_EQ(id.error().payload<record::ApiError>()->status, 403);
}

}  // namespace
}  // namespace kl::cmds::admin
