// `trust-anchor`, `zone` and `audit` end to end.
#include "kl-commands/cmds/admin/test/e2e/admin_e2e.hpp"

namespace kl::e2e {
namespace {

// Two PEM blocks with CRLF line endings: sent as they are.
const char* const kPem =
    "-----BEGIN CERTIFICATE-----\r\nMIIBszCCAVmgAwIBAgIU\r\n-----END CERTIFICATE-----\r\n"
    "-----BEGIN CERTIFICATE-----\nMIIBdDCCARqgAwIBAgIU\n-----END CERTIFICATE-----\n";

std::string anchor_body(const char* crl, const char* mapping) {
  JsonValue body = {{"ca_pem", kPem}, {"crl_url", nullptr}, {"host_mapping", nullptr}, {"name", "corp"}};
  if (crl != nullptr) body["crl_url"] = crl;
  if (mapping != nullptr) body["host_mapping"] = mapping;
  return "POST /api/v1/trust-anchors " + body.dump();
}

TEST(TrustAnchorE2e, Commands) {
  const char* anchors = R"({"items": [{"id": "a1", "name": "corp", "subject": "CN=Corp", "not_after": "2030-01-01T00:00:00Z",
                                       "crl_url": null, "host_mapping": "cn"}]})";
  const Route listing = {"GET", "/api/v1/trust-anchors", {ok(anchors)}};
  const std::pair<std::string, std::string> pem = {"certs/ca.pem", kPem};
  check_cases({
      {"list", {"trust-anchor", "list"}, {listing}, {"GET /api/v1/trust-anchors"},
       "ID  NAME  SUBJECT  NOT AFTER             CRL  HOST MAPPING\na1  corp  CN=Corp  2030-01-01T00:00:00Z  -    cn\n"},
      {"list json", {"-o", "json", "trust-anchor", "list"}, {listing}, {"GET /api/v1/trust-anchors"}, pretty(anchors)},
      {"create", {"trust-anchor", "create", "corp", "--ca-file", "certs/ca.pem"},
       {{"POST", "/api/v1/trust-anchors", {created(R"({"id": "a1"})")}}}, {anchor_body(nullptr, nullptr)},
       "created trust anchor corp (a1)\n", "", 0, {pem}},
      {"create with options", {"trust-anchor", "create", "corp", "--ca-file", "certs/ca.pem", "--crl-url", "http://crl",
                               "--host-mapping", "san-dns"},
       {{"POST", "/api/v1/trust-anchors", {created("{}")}}}, {anchor_body("http://crl", "san-dns")},
       "created trust anchor corp (-)\n", "", 0, {pem}},
      {"create json", {"-o", "json", "trust-anchor", "create", "corp", "--ca-file", "{work}/certs/ca.pem"},
       {{"POST", "/api/v1/trust-anchors", {created(R"({"id": "a1", "subject": "CN=Corp"})")}}},
       {anchor_body(nullptr, nullptr)}, pretty(R"({"id": "a1", "subject": "CN=Corp"})"), "", 0, {pem}},
      {"missing file", {"trust-anchor", "create", "corp", "--ca-file", "ca.pem"}, {}, {}, "",
       "error: {work}/ca.pem: No such file or directory\n", 1},
      {"not utf-8", {"trust-anchor", "create", "corp", "--ca-file", "ca.der"}, {}, {}, "",
       "error: {work}/ca.der: stream did not contain valid UTF-8\n", 1, {{"ca.der", "0\x82\x01\xb3"}}},
      {"delete", {"trust-anchor", "delete", "corp"}, {listing, {"DELETE", "/api/v1/trust-anchors/a1", {empty_reply()}}},
       {"GET /api/v1/trust-anchors", "DELETE /api/v1/trust-anchors/a1"}, "deleted trust anchor a1\n"},
      {"delete json", {"-o", "json", "trust-anchor", "delete", kUuid},
       {{"DELETE", "/api/v1/trust-anchors/" + std::string(kUuid), {ok(R"({"id": "x"})")}}},
       {"DELETE /api/v1/trust-anchors/" + std::string(kUuid)}, "{\n  \"ok\": true\n}\n"},
      {"delete bad answer id", {"trust-anchor", "delete", "corp"},
       {{"GET", "/api/v1/trust-anchors", {ok(R"({"items": [{"id": "../tokens/t1", "name": "corp"}]})")}}},
       {"GET /api/v1/trust-anchors"}, "", "error: id \"../tokens/t1\" cannot be part of a request path\n", 1},
      {"delete unknown", {"trust-anchor", "delete", "Corp"}, {listing}, {"GET /api/v1/trust-anchors"}, "",
       "error: no \"Corp\" in /api/v1/trust-anchors\n", 1},
  });
}

TEST(ZoneE2e, Commands) {
  const char* zones = R"({"items": [{"id": "z1", "cidr": "10.0.0.0/8", "labels": {"site": "a", "env": "prod"}}]})";
  const Route listing = {"GET", "/api/v1/network-zones", {ok(zones)}};
  check_cases({
      {"list", {"zone", "list"}, {listing}, {"GET /api/v1/network-zones"},
       "ID  CIDR        LABELS\nz1  10.0.0.0/8  env=prod,site=a\n"},
      {"list without items", {"zone", "list"}, {{"GET", "/api/v1/network-zones", {ok("{}")}}},
       {"GET /api/v1/network-zones"}, "ID  CIDR  LABELS\n"},
      {"list json", {"-o", "json", "zone", "list"}, {listing}, {"GET /api/v1/network-zones"}, pretty(zones)},
      {"create", {"zone", "create", "10.0.0.0/8", "site=a"},
       {{"POST", "/api/v1/network-zones", {created(R"({"cidr": "10.0.0.0/8", "id": "z1"})")}}},
       {req("POST /api/v1/network-zones", R"({"cidr": "10.0.0.0/8", "labels": {"site": "a"}})")},
       "created zone 10.0.0.0/8 (z1)\n"},
      {"create without labels", {"zone", "create", "10.0.0.0/8"}, {}, {}, "",
       "error: the following required argument was not provided: <LABELS>\n", 2},
      // The line shows the range as the server stored it.
      {"create with labels", {"zone", "create", "10.1.2.3/8", "site=a", "site=b", "a==b", "empty="},
       {{"POST", "/api/v1/network-zones", {created(R"({"cidr": "10.0.0.0/8"})")}}},
       {req("POST /api/v1/network-zones", R"({"cidr": "10.1.2.3/8", "labels": {"a": "=b", "empty": "", "site": "b"}})")},
       "created zone 10.0.0.0/8 (-)\n"},
      {"create json", {"-o", "json", "zone", "create", "10.0.0.0/8", "a="},
       {{"POST", "/api/v1/network-zones", {created(R"({"cidr": "10.0.0.0/8", "id": "z1"})")}}},
       {req("POST /api/v1/network-zones", R"({"cidr": "10.0.0.0/8", "labels": {"a": ""}})")},
       pretty(R"({"cidr": "10.0.0.0/8", "id": "z1"})")},
      {"label without =", {"zone", "create", "10.0.0.0/8", "env=prod", "site"}, {}, {}, "",
       "error: expected KEY=VALUE, got site\n", 1},
      {"label with empty key", {"zone", "create", "10.0.0.0/8", "=a"}, {}, {}, "", "error: expected KEY=VALUE, got =a\n", 1},
      // Found by its CIDR on the first page; the line names the id.
      {"delete", {"zone", "delete", "10.0.0.0/8"}, {listing, {"DELETE", "/api/v1/network-zones/z1", {empty_reply()}}},
       {"GET /api/v1/network-zones", "DELETE /api/v1/network-zones/z1"}, "deleted zone z1\n"},
      {"delete json", {"-o", "json", "zone", "delete", "10.0.0.0/8"},
       {listing, {"DELETE", "/api/v1/network-zones/z1", {empty_reply()}}},
       {"GET /api/v1/network-zones", "DELETE /api/v1/network-zones/z1"}, "{\n  \"ok\": true\n}\n"},
      {"delete on a cut list", {"zone", "delete", "10.9.0.0/16"},
       {{"GET", "/api/v1/network-zones",
         {ok(R"({"items": [{"id": "z1", "cidr": "10.0.0.0/8"}], "next_cursor": "p2"})")}}},
       {"GET /api/v1/network-zones"}, "",
       "warning: /api/v1/network-zones has more items than its first page\n"
       "error: no \"10.9.0.0/16\" in /api/v1/network-zones\n",
       1},
  });
}

TEST(AuditE2e, Events) {
  const char* events = R"({"items": [{"seq": 12, "ts": "2024-05-01T10:00:00.123456Z", "actor_id": "u1",
                                      "action": "team.create", "object_kind": "team", "object_id": "t1",
                                      "details": {"slug": "ops"}}]})";
  const Route all = {"GET", "/api/v1/audit/events", {ok(events)}};
  check_cases({
      {"no options", {"audit", "events"}, {all}, {"GET /api/v1/audit/events?limit=1000"},
       "SEQ  TIME                         ACTOR  ACTION       OBJECT  ID  DETAILS\n"
       "12   2024-05-01T10:00:00.123456Z  u1     team.create  team    t1  slug=ops\n"},
      {"json", {"-o", "json", "audit", "events"}, {all}, {"GET /api/v1/audit/events?limit=1000"},
       pretty(R"({"items": [{"seq": 12, "ts": "2024-05-01T10:00:00.123456Z", "actor_id": "u1", "action": "team.create",
                             "object_kind": "team", "object_id": "t1", "details": {"slug": "ops"}}],
                  "next_cursor": null})")},
      {"object and actor", {"audit", "events", "--object", "a/b/c", "--actor", "x y"}, {all},
       {"GET /api/v1/audit/events?object_kind=a&object_id=b%2Fc&actor_id=x+y&limit=1000"},
       "SEQ  TIME                         ACTOR  ACTION       OBJECT  ID  DETAILS\n"
       "12   2024-05-01T10:00:00.123456Z  u1     team.create  team    t1  slug=ops\n"},
      {"empty id", {"audit", "events", "--object", "host/"}, {{"GET", "/api/v1/audit/events", {ok("{}")}}},
       {"GET /api/v1/audit/events?object_kind=host&object_id=&limit=1000"},
       "SEQ  TIME  ACTOR  ACTION  OBJECT  ID  DETAILS\n"},
      {"empty kind", {"audit", "events", "--object", "/abc"}, {{"GET", "/api/v1/audit/events", {ok("{}")}}},
       {"GET /api/v1/audit/events?object_kind=&object_id=abc&limit=1000"},
       "SEQ  TIME  ACTOR  ACTION  OBJECT  ID  DETAILS\n"},
      {"every filter in order", {"audit", "events", "--action", "a.b", "--since", "yesterday", "--actor", "u1",
                                 "--object", "host/h1"},
       {{"GET", "/api/v1/audit/events", {ok("{}")}}},
       {"GET /api/v1/audit/events?object_kind=host&object_id=h1&actor_id=u1&since=yesterday&action=a.b&limit=1000"},
       "SEQ  TIME  ACTOR  ACTION  OBJECT  ID  DETAILS\n"},
      {"actor and action", {"audit", "events", "--actor", "u1", "--action", "x"}, {{"GET", "/api/v1/audit/events", {ok("{}")}}},
       {"GET /api/v1/audit/events?actor_id=u1&action=x&limit=1000"}, "SEQ  TIME  ACTOR  ACTION  OBJECT  ID  DETAILS\n"},
      {"object without slash", {"audit", "events", "--object", "host"}, {all}, {}, "", "error: --object is KIND/ID\n", 1},
      // Every page is followed; a failing later page prints nothing.
      {"pages", {"audit", "events"},
       {{"GET", "/api/v1/audit/events?limit=1000", {ok(R"({"items": [{"seq": 1}], "next_cursor": "c"})")}},
        {"GET", "/api/v1/audit/events?limit=1000&cursor=c", {ok(R"({"items": [{"seq": 2}]})")}}},
       {"GET /api/v1/audit/events?limit=1000", "GET /api/v1/audit/events?limit=1000&cursor=c"},
       "SEQ  TIME  ACTOR  ACTION  OBJECT  ID  DETAILS\n1    -     -      -       -       -   -\n"
       "2    -     -      -       -       -   -\n"},
      {"later page fails", {"audit", "events"},
       {{"GET", "/api/v1/audit/events?limit=1000", {ok(R"({"items": [{"seq": 1}], "next_cursor": "c"})")}},
        {"GET", "/api/v1/audit/events?limit=1000&cursor=c", {json_reply(500, R"({"title": "Internal"})")}}},
       {"GET /api/v1/audit/events?limit=1000", "GET /api/v1/audit/events?limit=1000&cursor=c"}, "",
       "error: 500 Internal\n", 1},
  });
}

TEST(AuditE2e, Sinks) {
  const char* sinks = R"({"items": [{"id": "k1", "kind": "s3", "config": {"bucket": "b"}, "cursor_seq": 40, "lag": 0,
                                     "last_error": null}]})";
  const std::pair<std::string, std::string> sink_file = {"sink.json", R"({"kind": "s3", "config": {"bucket": "b"}})"};
  check_cases({
      {"list", {"audit", "sink", "list"}, {{"GET", "/api/v1/audit/sinks", {ok(sinks)}}}, {"GET /api/v1/audit/sinks"},
       "ID  KIND  CONFIG    CURSOR  LAG  LAST ERROR\nk1  s3    bucket=b  40      0    -\n"},
      {"list json", {"-o", "json", "audit", "sink", "list"}, {{"GET", "/api/v1/audit/sinks", {ok(sinks)}}},
       {"GET /api/v1/audit/sinks"}, pretty(sinks)},
      {"create", {"audit", "sink", "create", "sink.json"}, {{"POST", "/api/v1/audit/sinks", {created(R"({"id": "k2"})")}}},
       {req("POST /api/v1/audit/sinks", sink_file.second)}, "created audit sink k2\n", "", 0, {sink_file}},
      // The file's value is sent unchanged, whatever it is.
      {"create array json", {"-o", "json", "audit", "sink", "create", "sink.json"},
       {{"POST", "/api/v1/audit/sinks", {created(R"({"id": "k2", "kind": "s3"})")}}},
       {req("POST /api/v1/audit/sinks", R"([1, "two"])")}, pretty(R"({"id": "k2", "kind": "s3"})"), "", 0,
       {{"sink.json", R"([1, "two"])"}}},
      {"create not json", {"audit", "sink", "create", "sink.json"}, {}, {}, "",
       "error: {work}/sink.json: [json.exception.parse_error.101] parse error at line 1, column 1: syntax error while "
       "parsing value - invalid literal; last read: 'k'\n",
       1, {{"sink.json", "kind: s3"}}},
      {"update", {"audit", "sink", "update", "a b", "sink.json"},
       {{"PATCH", "/api/v1/audit/sinks/a%20b", {ok(R"({"id": "a b"})")}}},
       {req("PATCH /api/v1/audit/sinks/a%20b", sink_file.second)}, "updated audit sink a b\n", "", 0, {sink_file}},
      {"update bare string json", {"-o", "json", "audit", "sink", "update", "k1", "sink.json"},
       {{"PATCH", "/api/v1/audit/sinks/k1", {ok(R"({"id": "k1"})")}}},
       {req("PATCH /api/v1/audit/sinks/k1", R"("paused")")}, pretty(R"({"id": "k1"})"), "", 0,
       {{"sink.json", R"("paused")"}}},
      {"update missing file", {"audit", "sink", "update", "k1", "none.json"}, {}, {}, "",
       "error: {work}/none.json: No such file or directory\n", 1},
      {"delete", {"audit", "sink", "delete", "a b"}, {{"DELETE", "/api/v1/audit/sinks/a%20b", {empty_reply()}}},
       {"DELETE /api/v1/audit/sinks/a%20b"}, "deleted audit sink a b\n"},
      {"delete json", {"-o", "json", "audit", "sink", "delete", "k1"},
       {{"DELETE", "/api/v1/audit/sinks/k1", {ok(R"({"id": "k1"})")}}}, {"DELETE /api/v1/audit/sinks/k1"},
       "{\n  \"ok\": true\n}\n"},
  });
}

}  // namespace
}  // namespace kl::e2e
