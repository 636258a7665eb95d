// `agents` over 100,000 agents (100 pages of 1000) served by the fake server
// on the loopback: BM_AgentsListing is the paged listing alone (api_get_all,
// as the foundation benchmark measures it for hosts), BM_AgentsTable the whole
// command to its table. The table should take at most twice the listing.
// Peak resident memory of this process (fake server included) is reported as
// "max_rss_kib"; the table's bytes as "table_bytes".
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "kelvactl/http_transport.hpp"
#include "kl-commands/api/request.hpp"
#include "kl-commands/cmds/fleet/fleet.hpp"
#include "tests/fake-server/fake_server.hpp"

namespace {

using kl::core::JsonValue;
using kl::fake_server::FakeServer;
using kl::fake_server::RecordedRequest;
using kl::fake_server::Reply;

constexpr int kPages = 100;
constexpr int kPerPage = 1000;

long max_rss_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// The pages as the server sends them, made once so that the server's share of
// the time is the sending alone.
const std::vector<std::string>& pages() {
  static const std::vector<std::string> bodies = [] {
    std::vector<std::string> out;
    for (int n = 0; n < kPages; ++n) {
      JsonValue items = JsonValue::array();
      for (int i = 0; i < kPerPage; ++i) {
        const int k = n * kPerPage + i;
        items.push_back({{"id", "agent-" + std::to_string(k)},
                         {"host_name", "host-" + std::to_string(k / 2)},
                         {"kind", k % 2 == 0 ? "telegraf" : "vector"},
                         {"version", "1.30.2"},
                         {"health", k % 7 == 0 ? "degraded" : "ok"},
                         {"sync", "in_sync"},
                         {"desired", {{"revision", 42}, {"hash", "0123456789abcdef0123"}}},
                         {"served", {{"revision", 42}, {"hash", "0123456789abcdef0123"}}},
                         {"applied", {{"revision", 41}, {"hash", "fedcba9876543210fedc"}}},
                         {"pending_approval", k % 11 == 0},
                         {"quarantined", false},
                         {"last_seen_at", "2025-01-02T03:04:05.678Z"}});
      }
      JsonValue body{{"items", std::move(items)}};
      body["next_cursor"] = n + 1 < kPages ? JsonValue("p" + std::to_string(n + 1)) : JsonValue(nullptr);
      out.push_back(body.dump());
    }
    return out;
  }();
  return bodies;
}

Reply page(const RecordedRequest& r) {
  int n = 0;
  if (auto at = r.query.find("cursor=p"); at != std::string::npos) n = std::atoi(r.query.c_str() + at + 8);
  return Reply::text(200, pages().at(static_cast<std::size_t>(n)), "application/json");
}

// Counts what the command writes, keeping none of it.
class CountingWriter final : public kl::api::Writer {
 public:
  kl::core::Result<void> write_all(std::string_view bytes) override {
    count += bytes.size();
    return {};
  }
  std::size_t count = 0;
};

struct Fixture {
  FakeServer server;
  CountingWriter stdout_sink;
  CountingWriter stderr_sink;
  kl::api::Output out;

  bool start() {
    pages();
    server.on("GET", "/api/v1/agents", [](const RecordedRequest& r) { return page(r); });
    auto transport = kelvactl::HttpTransport::create({server.url(), "bench-token", std::nullopt});
    if (!transport) return false;
    out.client = std::shared_ptr<kelvactl::HttpTransport>(std::move(*transport));
    out.out = &stdout_sink;
    out.err = &stderr_sink;
    return true;
  }
};

void BM_AgentsListing(benchmark::State& state) {
  Fixture f;
  if (!f.start()) return state.SkipWithError("no transport");
  std::size_t items = 0;
  for (auto _ : state) {
    auto all = kl::api::api_get_all(f.out, "/api/v1/agents");
    if (!all) return state.SkipWithError(all.error().text().c_str());
    items = (*all)["items"].size();
    benchmark::DoNotOptimize(all);
    f.server.clear_requests();
  }
  state.counters["items"] = static_cast<double>(items);
  state.counters["max_rss_kib"] = static_cast<double>(max_rss_kib());
}
BENCHMARK(BM_AgentsListing)->Unit(benchmark::kMillisecond);

void BM_AgentsTable(benchmark::State& state) {
  Fixture f;
  if (!f.start()) return state.SkipWithError("no transport");
  const kl::grammar::AgentsArgs args;
  for (auto _ : state) {
    f.stdout_sink.count = 0;
    auto r = kl::cmds::fleet::run_agents(args, f.out);
    if (!r) return state.SkipWithError(r.error().text().c_str());
    f.server.clear_requests();
  }
  state.counters["table_bytes"] = static_cast<double>(f.stdout_sink.count);
  state.counters["max_rss_kib"] = static_cast<double>(max_rss_kib());
}
BENCHMARK(BM_AgentsTable)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
