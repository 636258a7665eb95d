// The tables of every listing shown from all its pages, printed from the
// rows the paging keeps and from the combined answer: the same bytes, for
// items whose members are all there, missing, of the wrong type, or that are
// no objects at all, and for the paging's edge cases.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kl-commands/api/listing.hpp"
#include "kl-commands/api/test/scripted_transport.hpp"
#include "kl-commands/cmds/admin/views.hpp"
#include "kl-commands/cmds/changeset/views.hpp"
#include "kl-commands/cmds/fleet/views.hpp"
#include "kl-commands/cmds/journey/views.hpp"
#include "kl-commands/cmds/rollout/views.hpp"
#include "kl-commands/cmds/secret/views.hpp"
#include "kl-commands/output/page.hpp"
#include "tests/support/streams.hpp"

namespace kl::cmds {
namespace {

using api::scripted::answer;
using api::scripted::ScriptedTransport;

// Every member a listing table reads, well formed, among members none reads.
const std::string kFull = R"({
  "id": "a1", "host_name": "web-1", "name": "web-1", "kind": "telegraf", "version": "1.30.2", "health": "ok",
  "sync": "behind", "sync_reason": "bake", "desired": {"revision": 42, "hash": "0123456789abcdef0"},
  "served": {"revision": 42, "hash": "x"}, "applied": {"revision": 41, "hash": "fedcba9876543210f"},
  "pending_approval": true, "quarantined": true, "owner": "team-a", "labels": {"env": "prod", "tier": "web"},
  "last_seen_at": "2025-01-02T03:04:05.678Z", "number": 12, "agent_kind": "vector", "state": "running",
  "from_revision": 3, "to_revision": 4, "stages": [{"name": "canary"}, {"name": "fleet"}], "current_stage": 1,
  "created_at": "2025-01-02T03:04:05Z", "approved": true, "validated": false, "author": "ann",
  "base_revision": 7, "title": "Raise \u001b[31m the interval", "ts": "2025-01-01T00:00:00.5Z", "host": "web-1",
  "agent_id": "a1", "display_name": "Ann", "subject": "ann@example.com", "email": "ann@example.com",
  "teams": ["a", "b"], "disabled": false, "slug": "team-a", "source": "scim", "external_id": "e1",
  "interval": "1m", "runners": {"total": 3, "passed": 2, "failed": 1, "error": 0, "stale": 0},
  "last_run_at": "2025-01-03T00:00:00Z", "seq": 5, "actor_id": "u1", "action": "login", "object_kind": "host",
  "object_id": "h1", "details": {"a": 1, "b": [true, null]}, "unread": {"deep": [1, [2, {"x": "y"}]]}
})";
// The same members, each of another type.
const std::string kWrongTypes = R"({
  "id": 7, "host_name": 5, "name": ["web"], "kind": null, "version": 1.5, "health": {}, "sync": [],
  "sync_reason": 5, "desired": "r42", "applied": [41], "pending_approval": "yes", "quarantined": 1,
  "owner": {"display_name": "Team A"}, "labels": [1, {"a": "b"}], "last_seen_at": 12, "number": "12",
  "agent_kind": true, "state": -0, "from_revision": "3", "to_revision": null, "stages": {"0": {"name": "x"}},
  "current_stage": "1", "created_at": false, "approved": "yes", "validated": 0, "author": [], "base_revision": 7.5,
  "title": 18446744073709551615, "ts": {}, "teams": "a,b", "display_name": {"x": 1}, "runners": [1, 2],
  "details": "text", "seq": -9223372036854775808, "slug": "", "email": ""
})";

std::string items(const std::vector<std::string>& list) {
  std::string text;
  for (const std::string& item : list) text += (text.empty() ? "" : ",") + item;
  return "[" + text + "]";
}

struct PageSet {
  std::string name;
  std::vector<std::string> pages;
  std::string error;  // of every way of printing it
};

std::vector<PageSet> page_sets() {
  const std::string all = items({kFull, kWrongTypes, R"({"id": "only"})", R"({"kind": "a", "kind": "b"})",
                                 R"("text")", "12", "null", "[1, 2]", "true"});
  return {
      {"one page", {R"({"items": )" + all + "}"}, ""},
      {"an items that is no array, then an empty last page",
       {R"({"items": )" + all + R"(, "next_cursor": "c1"})", R"({"items": {"not": "an array"}, "next_cursor": "c2"})",
        R"({"items": [], "next_cursor": null, "total": 3})"},
       ""},
      {"a page that is no JSON", {R"({"items": )" + all + R"(, "next_cursor": "c1"})", "<html>busy</html>"}, ""},
      {"a repeated cursor",
       {R"({"items": )" + all + R"(, "next_cursor": "c1"})", R"({"items": [], "next_cursor": "c1"})"},
       "the server repeated the cursor \"c1\" while listing /api/v1/things"},
  };
}

struct NamedTable {
  std::string name;
  output::ItemTable table;
};

std::vector<NamedTable> tables() {
  return {{"agents", fleet::agent_table()},
          {"hosts", fleet::host_table()},
          {"rollouts", rollout_table()},
          {"change sets", changeset_table()},
          {"secret deliveries", secret_delivery_table()},
          {"journeys", journey::journey_table()},
          {"users", admin::user_table()},
          {"teams", admin::team_table()},
          {"audit events", admin::audit_event_table()},
          {"tenants", admin::platform_tenant_table()}};
}

struct Printed {
  std::string out;
  std::string error;
};

template <class Print>
Printed print(const std::vector<std::string>& pages, bool json, bool terminal, const api::ListingLimits& limits,
              Print how) {
  auto transport = std::make_shared<ScriptedTransport>();
  for (const std::string& page : pages) transport->script.push_back(answer(200, page));
  test_support::StringStreams s(json);
  s.output.client = transport;
  s.output.stdout_is_terminal = terminal;
  auto printed = how(s.output, limits);
  return {s.out.text(), printed ? "" : printed.error().text()};
}

void expect_same_bytes(const NamedTable& t, const std::vector<std::string>& pages, const std::string& error,
                       const api::ListingLimits& limits, const std::string& what) {
  for (const bool json : {false, true}) {
    for (const bool terminal : {false, true}) {
      const std::string where = t.name + ", " + what + (json ? ", -o json" : "") + (terminal ? ", terminal" : "");
      const Printed rows = print(pages, json, terminal, limits, [&](const record::Output& out, const api::ListingLimits& l) {
        return api::print_all_pages(out, "/api/v1/things", t.table, l);
      });
      const Printed combined =
          print(pages, json, terminal, limits, [&](const record::Output& out, const api::ListingLimits& l) -> core::Result<void> {
            auto answer = api::api_get_all(out, "/api/v1/things", l);
            if (!answer) return core::fail(std::move(answer).error());
            return output::print_listing(out, *answer, t.table);
          });
      EXPECT_EQ(rows.out, combined.out) << where;
      EXPECT_EQ(rows.error, error) << where;
      EXPECT_EQ(combined.error, error) << where;
      if (error.empty()) {
        EXPECT_FALSE(rows.out.empty()) << where;
      }
    }
  }
}

TEST(ListingTables, RowsAndTheCombinedAnswerPrintTheSameBytes) {
  for (const NamedTable& t : tables()) {
    for (const PageSet& set : page_sets()) expect_same_bytes(t, set.pages, set.error, {}, set.name);
  }
}

TEST(ListingTables, EachLimitEndsBothTheSameWay) {
  const std::string big = R"({"id": ")" + std::string(600000, 'x') + R"("})";
  const std::vector<std::string> pages = {R"({"items": [)" + big + R"(], "next_cursor": "c1"})",
                                          R"({"items": [)" + big + R"(], "next_cursor": "c2"})",
                                          R"({"items": [], "next_cursor": "c3"})"};
  for (const NamedTable& t : tables()) {
    expect_same_bytes(t, pages, "the listing of /api/v1/things is larger than 1 MiB",
                      {.max_bytes = 1u << 20, .max_pages = 10}, "the byte limit");
    expect_same_bytes(t, pages, "the listing of /api/v1/things has more than 2 pages",
                      {.max_bytes = 8u << 20, .max_pages = 2}, "the page limit");
  }
}

}  // namespace
}  // namespace kl::cmds
