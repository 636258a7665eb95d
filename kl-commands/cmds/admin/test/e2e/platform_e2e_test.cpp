// `assistant providers`, `tenant show` and `platform` end to end.
#include "kl-commands/cmds/admin/test/e2e/admin_e2e.hpp"

namespace kl::e2e {
namespace {

const char* const kProviders =
    R"({"items": [{"name": "main", "kind": "openai", "base_url": "https://llm", "api_key_set": true, "enabled": true,
                   "models": ["m1", "m2"]}, {"name": "spare", "kind": "ollama", "api_key_set": false}]})";
const char* const kProviderList = R"([{"name": "main", "kind": "openai"}, {"name": "spare", "kind": "ollama"}])";
const char* const kProvidersPut =
    R"({"items": [{"name": "main", "kind": "openai"}, {"name": "spare", "kind": "ollama"}]})";

TEST(AssistantE2e, Providers) {
  const std::pair<std::string, std::string> list_file = {"providers.json", kProviderList};
  const Route get_tagged = {"GET", "/api/v1/assistant/providers", {ok(kProviders).with_header("ETag", "W/\"v1\"")}};
  check_cases({
      {"get", {"assistant", "providers", "get"}, {{"GET", "/api/v1/assistant/providers", {ok(kProviders)}}},
       {"GET /api/v1/assistant/providers"},
       "NAME   KIND    BASE URL     API KEY  ENABLED  MODELS\nmain   openai  https://llm  yes      yes      m1,m2\n"
       "spare  ollama  -            no       -        -\n"},
      {"get json", {"-o", "json", "assistant", "providers", "get"},
       {{"GET", "/api/v1/assistant/providers", {ok(kProviders)}}}, {"GET /api/v1/assistant/providers"},
       pretty(kProviders)},
      // A list is wrapped into {"items": ...}.
      {"set", {"assistant", "providers", "set", "providers.json"},
       {get_tagged, {"PUT", "/api/v1/assistant/providers", {ok(kProvidersPut)}}},
       {"GET /api/v1/assistant/providers", req("PUT /api/v1/assistant/providers", kProvidersPut)},
       "set 2 provider(s)\n", "", 0, {list_file}},
      {"set object unchanged", {"-o", "json", "assistant", "providers", "set", "providers.json"},
       {get_tagged, {"PUT", "/api/v1/assistant/providers", {ok(R"({"items": [], "version": 3})")}}},
       {"GET /api/v1/assistant/providers", req("PUT /api/v1/assistant/providers", R"({"items": [], "note": "x"})")},
       pretty(R"({"items": [], "version": 3})"), "", 0, {{"providers.json", R"({"note": "x", "items": []})"}}},
      {"set empty answer", {"assistant", "providers", "set", "providers.json"},
       {{"GET", "/api/v1/assistant/providers", {ok(kProviders)}}, {"PUT", "/api/v1/assistant/providers", {empty_reply()}}},
       {"GET /api/v1/assistant/providers", req("PUT /api/v1/assistant/providers", kProvidersPut)},
       "set 0 provider(s)\n", "", 0, {list_file}},
      // An empty or non-JSON answer is null, not a JSON string.
      {"set empty answer json", {"-o", "json", "assistant", "providers", "set", "providers.json"},
       {{"GET", "/api/v1/assistant/providers", {ok(kProviders)}}, {"PUT", "/api/v1/assistant/providers", {empty_reply()}}},
       {"GET /api/v1/assistant/providers", req("PUT /api/v1/assistant/providers", kProvidersPut)},
       "{\n  \"ok\": true\n}\n", "", 0, {list_file}},
      {"set text answer json", {"-o", "json", "assistant", "providers", "set", "providers.json"},
       {{"GET", "/api/v1/assistant/providers", {ok(kProviders)}},
        {"PUT", "/api/v1/assistant/providers", {Reply::text(200, "stored")}}},
       {"GET /api/v1/assistant/providers", req("PUT /api/v1/assistant/providers", kProvidersPut)},
       "{\n  \"ok\": true\n}\n", "", 0, {list_file}},
      {"set answer without items", {"assistant", "providers", "set", "providers.json"},
       {get_tagged, {"PUT", "/api/v1/assistant/providers", {ok(R"({"items": {"a": 1}})")}}},
       {"GET /api/v1/assistant/providers", req("PUT /api/v1/assistant/providers", kProvidersPut)},
       "set 0 provider(s)\n", "", 0, {list_file}},
      // The list changed in between: the server refuses, no retry.
      {"set 412", {"assistant", "providers", "set", "providers.json"},
       {get_tagged, {"PUT", "/api/v1/assistant/providers",
                     {json_reply(412, R"({"title": "Precondition Failed", "code": "etag_mismatch"})")}}},
       {"GET /api/v1/assistant/providers", req("PUT /api/v1/assistant/providers", kProvidersPut)}, "",
       "error: 412 Precondition Failed (etag_mismatch)\n", 3, {list_file}},
      {"set get fails", {"assistant", "providers", "set", "providers.json"},
       {{"GET", "/api/v1/assistant/providers", {json_reply(403, R"({"title": "Forbidden"})")}}},
       {"GET /api/v1/assistant/providers"}, "", "error: 403 Forbidden\n", 1, {list_file}},
      {"set missing file", {"assistant", "providers", "set", "none.json"}, {}, {}, "",
       "error: {work}/none.json: No such file or directory\n", 1},
  });
}

// "if-match" is the GET's entity tag as received; none without one.
TEST(AssistantE2e, IfMatchCarriesTheEntityTag) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    const char* if_match;
  };
  const Case cases[] = {
      {{{"ETag", "W/\"v1\""}}, "W/\"v1\""},
      {{{"etag", "\"abc\""}}, "\"abc\""},
      {{}, nullptr},
  };
  for (const auto& c : cases) {
    AdminRun run;
    Reply get = ok(kProviders);
    get.headers.insert(get.headers.end(), c.headers.begin(), c.headers.end());
    run.server.on("GET", "/api/v1/assistant/providers", get);
    run.server.on("PUT", "/api/v1/assistant/providers", ok(kProvidersPut));
    write_file(run.work / "p.json", kProviderList);
    auto r = run.run({"assistant", "providers", "set", "p.json"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto sent = run.server.requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].header("if-match"), nullptr);
    const std::string* if_match = sent[1].header("if-match");
    if (c.if_match == nullptr) {
      EXPECT_EQ(if_match, nullptr);
    } else {
      ASSERT_NE(if_match, nullptr) << c.if_match;
      EXPECT_EQ(*if_match, c.if_match);
    }
    ASSERT_NE(sent[1].header("content-type"), nullptr);
    EXPECT_EQ(*sent[1].header("content-type"), "application/json");
  }
}

TEST(TenantE2e, Show) {
  const char* tenant = R"({"slug": "acme", "display_name": "Acme", "state": "active", "usage": {"hosts": 3},
                           "limits": {"agents": 10, "hosts": 50}})";
  check_cases({
      {"show", {"tenant", "show"}, {{"GET", "/api/v1/tenant", {ok(tenant)}}}, {"GET /api/v1/tenant"},
       "tenant: acme (Acme)\nstate:  active\nhosts:  3 / 50\nagents: - / 10\n"},
      {"show json", {"-o", "json", "tenant", "show"}, {{"GET", "/api/v1/tenant", {ok(tenant)}}}, {"GET /api/v1/tenant"},
       pretty(tenant)},
      {"neither object", {"tenant", "show"}, {{"GET", "/api/v1/tenant", {ok(R"({"slug": "acme", "state": "active"})")}}},
       {"GET /api/v1/tenant"}, "tenant: acme (-)\nstate:  active\n"},
  });
}

TEST(PlatformE2e, Tenants) {
  const char* tenants = R"({"items": [{"slug": "acme", "display_name": "Acme", "state": "active", "id": "t7",
                                       "created_at": "2024-01-02T03:04:05.678Z"}]})";
  const char* one = R"({"id": "t7", "slug": "acme", "limits": {"hosts": 50}, "created_at": "2024-01-02T03:04:05.678Z"})";
  const Route lookup = {"GET", "/api/v1/platform/tenants", {ok(tenants)}};
  const std::string looked_up = "GET /api/v1/platform/tenants?q=acme&limit=1000";
  const std::pair<std::string, std::string> patch = {"patch.json", R"({"limits": {"hosts": 60}})"};
  check_cases({
      {"list", {"platform", "tenant", "list"}, {lookup}, {"GET /api/v1/platform/tenants?limit=1000"},
       "SLUG  NAME  STATE   ID  CREATED\nacme  Acme  active  t7  2024-01-02T03:04:05Z\n"},
      {"list json", {"-o", "json", "platform", "tenant", "list"}, {lookup}, {"GET /api/v1/platform/tenants?limit=1000"},
       pretty(R"({"items": [{"slug": "acme", "display_name": "Acme", "state": "active", "id": "t7",
                             "created_at": "2024-01-02T03:04:05.678Z"}], "next_cursor": null})")},
      {"show", {"platform", "tenant", "show", "acme"}, {lookup, {"GET", "/api/v1/platform/tenants/t7", {ok(one)}}},
       {looked_up, "GET /api/v1/platform/tenants/t7"},
       "created_at: 2024-01-02T03:04:05.678Z\nid:         t7\nlimits:     hosts=50\nslug:       acme\n"},
      {"show uuid json", {"-o", "json", "platform", "tenant", "show", kUuid},
       {{"GET", "/api/v1/platform/tenants/" + std::string(kUuid), {ok(one)}}},
       {"GET /api/v1/platform/tenants/" + std::string(kUuid)}, pretty(one)},
      {"show no object", {"platform", "tenant", "show", kUuid},
       {{"GET", "/api/v1/platform/tenants/" + std::string(kUuid), {ok(R"(["t7"])")}}},
       {"GET /api/v1/platform/tenants/" + std::string(kUuid)}, ""},
      {"show unknown", {"platform", "tenant", "show", "Acme"}, {lookup},
       {"GET /api/v1/platform/tenants?q=Acme&limit=1000"}, "", "error: no tenant \"Acme\"\n", 1},
      {"update", {"platform", "tenant", "update", "acme", "patch.json"},
       {lookup, {"PATCH", "/api/v1/platform/tenants/t7", {ok(R"({"id": "t7"})")}}},
       {looked_up, req("PATCH /api/v1/platform/tenants/t7", patch.second)}, "updated tenant acme\n", "", 0, {patch}},
      {"update json", {"-o", "json", "platform", "tenant", "update", "acme", "patch.json"},
       {lookup, {"PATCH", "/api/v1/platform/tenants/t7", {ok(R"({"id": "t7"})")}}},
       {looked_up, req("PATCH /api/v1/platform/tenants/t7", patch.second)}, pretty(R"({"id": "t7"})"), "", 0, {patch}},
      // TENANT is looked up before FILE is read.
      {"update missing file", {"platform", "tenant", "update", "acme", "patch.json"}, {lookup}, {looked_up}, "",
       "error: {work}/patch.json: No such file or directory\n", 1},
      {"update unknown tenant", {"platform", "tenant", "update", "nope", "patch.json"}, {lookup},
       {"GET /api/v1/platform/tenants?q=nope&limit=1000"}, "", "error: no tenant \"nope\"\n", 1, {patch}},
      {"delete", {"platform", "tenant", "delete", "acme"},
       {lookup, {"DELETE", "/api/v1/platform/tenants/t7", {json_reply(202, R"({"id": "t7", "state": "deleting"})")}}},
       {looked_up, "DELETE /api/v1/platform/tenants/t7"}, "deleting tenant acme\n"},
      {"delete json", {"-o", "json", "platform", "tenant", "delete", "acme"},
       {lookup, {"DELETE", "/api/v1/platform/tenants/t7", {json_reply(202, R"({"id": "t7", "state": "deleting"})")}}},
       {looked_up, "DELETE /api/v1/platform/tenants/t7"}, pretty(R"({"id": "t7", "state": "deleting"})")},
      {"delete json empty", {"-o", "json", "platform", "tenant", "delete", "acme"},
       {lookup, {"DELETE", "/api/v1/platform/tenants/t7", {empty_reply()}}},
       {looked_up, "DELETE /api/v1/platform/tenants/t7"}, "{\n  \"ok\": true\n}\n"},
  });
}

TEST(PlatformE2e, Audit) {
  const char* events = R"({"items": [{"seq": 3, "ts": "2024-05-01T10:00:00Z", "action": "tenant.update"}]})";
  check_cases({
      {"no options", {"platform", "audit"}, {{"GET", "/api/v1/platform/audit/events", {ok(events)}}},
       {"GET /api/v1/platform/audit/events?limit=1000"},
       "SEQ  TIME                  ACTOR  ACTION         OBJECT  ID  DETAILS\n"
       "3    2024-05-01T10:00:00Z  -      tenant.update  -       -   -\n"},
      {"action only json", {"-o", "json", "platform", "audit", "--action", "tenant update"},
       {{"GET", "/api/v1/platform/audit/events", {ok(events)}}},
       {"GET /api/v1/platform/audit/events?action=tenant+update&limit=1000"},
       pretty(R"({"items": [{"seq": 3, "ts": "2024-05-01T10:00:00Z", "action": "tenant.update"}], "next_cursor": null})")},
      {"tenant and action", {"platform", "audit", "--tenant", "acme", "--action", "x"},
       {{"GET", "/api/v1/platform/tenants", {ok(R"({"items": [{"slug": "acme", "id": "t 7"}]})")}},
        {"GET", "/api/v1/platform/audit/events", {ok("{}")}}},
       {"GET /api/v1/platform/tenants?q=acme&limit=1000", "GET /api/v1/platform/audit/events?tenant_id=t+7&action=x&limit=1000"},
       "SEQ  TIME  ACTOR  ACTION  OBJECT  ID  DETAILS\n"},
      {"unknown tenant", {"platform", "audit", "--tenant", "nope"},
       {{"GET", "/api/v1/platform/tenants", {ok(R"({"items": []})")}}},
       {"GET /api/v1/platform/tenants?q=nope&limit=1000"}, "", "error: no tenant \"nope\"\n", 1},
  });
}

// Bytes of a compressed archive: not text, sent as they are.
const std::string kBundle = std::string("\x1f\x8b\x08\x00\xff\x00\r\n", 8) + "bundle";

TEST(PlatformE2e, CatalogImport) {
  const std::pair<std::string, std::string> bundle = {"b/bundle.tgz", kBundle};
  const std::string post = "POST /api/v1/platform/catalog/bundles " + kBundle;
  const Route accepted = {"POST", "/api/v1/platform/catalog/bundles", {json_reply(202, R"({"id": "op1", "state": "queued"})")}};
  const char* failed = R"({"id": "op1", "state": "failed", "error": {"detail": "bad signature", "code": "sig"}})";
  check_cases({
      {"created", {"platform", "catalog", "import", "b/bundle.tgz"},
       {{"POST", "/api/v1/platform/catalog/bundles", {created(R"({"id": "cb1"})")}}}, {post},
       "imported {work}/b/bundle.tgz\n", "", 0, {bundle}},
      {"created json", {"-o", "json", "platform", "catalog", "import", "b/bundle.tgz"},
       {{"POST", "/api/v1/platform/catalog/bundles", {created(R"({"id": "cb1"})")}}}, {post}, pretty(R"({"id": "cb1"})"),
       "", 0, {bundle}},
      {"waited", {"platform", "catalog", "import", "b/bundle.tgz"},
       {accepted, {"GET", "/api/v1/operations/op1", {ok(R"({"id": "op1", "state": "succeeded"})")}}},
       {post, "GET /api/v1/operations/op1"}, "imported {work}/b/bundle.tgz\n", "operation op1: succeeded\n", 0, {bundle}},
      {"waited json", {"-o", "json", "platform", "catalog", "import", "b/bundle.tgz"},
       {accepted, {"GET", "/api/v1/operations/op1", {ok(R"({"id": "op1", "state": "succeeded", "result": {"n": 1}})")}}},
       {post, "GET /api/v1/operations/op1"}, pretty(R"({"id": "op1", "state": "succeeded", "result": {"n": 1}})"),
       "operation op1: succeeded\n", 0, {bundle}},
      // A failed or cancelled import is a failure, not "imported".
      {"failed", {"platform", "catalog", "import", "b/bundle.tgz"},
       {accepted, {"GET", "/api/v1/operations/op1", {ok(failed)}}}, {post, "GET /api/v1/operations/op1"}, "",
       "operation op1: failed\nerror: catalog import failed: bad signature\n", 1, {bundle}},
      {"failed json", {"-o", "json", "platform", "catalog", "import", "b/bundle.tgz"},
       {accepted, {"GET", "/api/v1/operations/op1", {ok(failed)}}}, {post, "GET /api/v1/operations/op1"}, pretty(failed),
       "operation op1: failed\nerror: catalog import failed: bad signature\n", 1, {bundle}},
      {"cancelled", {"platform", "catalog", "import", "b/bundle.tgz"},
       {accepted, {"GET", "/api/v1/operations/op1", {ok(R"({"id": "op1", "state": "cancelled"})")}}},
       {post, "GET /api/v1/operations/op1"}, "", "operation op1: cancelled\nerror: catalog import cancelled: null\n", 1,
       {bundle}},
      {"failed with an error object", {"platform", "catalog", "import", "b/bundle.tgz"},
       {accepted, {"GET", "/api/v1/operations/op1", {ok(R"({"id": "op1", "state": "failed", "error": {"code": "x"}})")}}},
       {post, "GET /api/v1/operations/op1"}, "", "operation op1: failed\nerror: catalog import failed: {\"code\":\"x\"}\n",
       1, {bundle}},
      {"no wait json", {"-o", "json", "--no-wait", "platform", "catalog", "import", "b/bundle.tgz"}, {accepted}, {post},
       pretty(R"({"id": "op1", "state": "queued"})"), "", 0, {bundle}},
      {"202 without a text id", {"platform", "catalog", "import", "b/bundle.tgz"},
       {{"POST", "/api/v1/platform/catalog/bundles", {json_reply(202, R"({"id": 5})")}}}, {post},
       "imported {work}/b/bundle.tgz\n", "", 0, {bundle}},
      {"202 with a text body", {"-o", "json", "platform", "catalog", "import", "b/bundle.tgz"},
       {{"POST", "/api/v1/platform/catalog/bundles", {Reply::text(202, "queued")}}}, {post}, "{\n  \"ok\": true\n}\n", "",
       0, {bundle}},
      {"missing file", {"platform", "catalog", "import", "none.tgz"}, {}, {}, "",
       "error: {work}/none.tgz: No such file or directory\n", 1},
      {"polling fails", {"platform", "catalog", "import", "b/bundle.tgz"},
       {accepted, {"GET", "/api/v1/operations/op1", {json_reply(500, R"({"title": "Internal"})")}}},
       {post, "GET /api/v1/operations/op1"}, "", "error: 500 Internal\n", 1, {bundle}},
  });
  // The bytes travel as they are, as an octet stream.
  AdminRun run;
  check_case(run, {"octet stream", {"platform", "catalog", "import", "b/bundle.tgz"},
                   {{"POST", "/api/v1/platform/catalog/bundles", {created("{}")}}}, {post},
                   "imported {work}/b/bundle.tgz\n", "", 0, {bundle}});
  const auto sent = run.server.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, kBundle);
  ASSERT_NE(sent[0].header("content-type"), nullptr);
  EXPECT_EQ(*sent[0].header("content-type"), "application/octet-stream");
  EXPECT_NE(sent[0].header("idempotency-key"), nullptr);
}

}  // namespace
}  // namespace kl::e2e
