// Start-up time of `kelvactl --version`, and a listing of 100 pages through
// api_get_all, the HTTP transport and the fake server on the loopback.
// Peak resident memory is reported as counters: "child_max_rss_kib" for the
// binary, "max_rss_kib" for this process (which includes the fake server).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>
#include <map>

#include "kelvactl/http_transport.hpp"
#include "kl-commands/api/request.hpp"
#include "tests/e2e/child.hpp"
#include "tests/fake-server/fake_server.hpp"

namespace {

using kl::fake_server::FakeServer;
using kl::fake_server::RecordedRequest;
using kl::fake_server::Reply;

long max_rss_kib(int who) {
  rusage u{};
  getrusage(who, &u);
  return u.ru_maxrss;
}

void BM_VersionStartup(benchmark::State& state) {
  const std::map<std::string, std::string> env{{"HOME", "/nonexistent"}, {"PATH", "/usr/bin:/bin"}};
  for (auto _ : state) {
    auto r = kl::e2e::run_child(KELVACTL_BINARY, {"--version"}, env, "", "/");
    if (r.exit_code != 0) state.SkipWithError("kelvactl --version failed");
    benchmark::DoNotOptimize(r.out);
  }
  state.counters["child_max_rss_kib"] = static_cast<double>(max_rss_kib(RUSAGE_CHILDREN));
}
BENCHMARK(BM_VersionStartup)->Unit(benchmark::kMillisecond);

// Page n (0-based) of 100: `items_per_page` host objects and the cursor of page n+1.
Reply page(const RecordedRequest& r, int items_per_page) {
  int n = 0;
  if (auto at = r.query.find("cursor=p"); at != std::string::npos) n = std::atoi(r.query.c_str() + at + 8);
  kl::core::JsonValue items = kl::core::JsonValue::array();
  for (int i = 0; i < items_per_page; ++i) {
    const std::string name = "host-" + std::to_string(n * items_per_page + i);
    items.push_back({{"id", name}, {"name", name}, {"labels", {{"stage", "prod"}, {"zone", "eu-1"}}}});
  }
  kl::core::JsonValue body{{"items", items}};
  body["next_cursor"] = n + 1 < 100 ? kl::core::JsonValue("p" + std::to_string(n + 1)) : kl::core::JsonValue(nullptr);
  return Reply::json(200, body);
}

void BM_GetAll100Pages(benchmark::State& state) {
  const int per_page = static_cast<int>(state.range(0));
  FakeServer server;
  server.on("GET", "/api/v1/hosts", [per_page](const RecordedRequest& r) { return page(r, per_page); });
  auto transport = kelvactl::HttpTransport::create({server.url(), "bench-token", std::nullopt});
  if (!transport) {
    state.SkipWithError("no transport");
    return;
  }
  kl::record::Output out;
  out.client = std::shared_ptr<kelvactl::HttpTransport>(std::move(*transport));
  std::size_t items = 0;
  for (auto _ : state) {
    auto all = kl::api::api_get_all(out, "/api/v1/hosts");
    if (!all) {
      state.SkipWithError(all.error().text().c_str());
      return;
    }
    items = (*all)["items"].size();
    benchmark::DoNotOptimize(all);
    server.clear_requests();
  }
  state.counters["items"] = static_cast<double>(items);
  state.counters["max_rss_kib"] = static_cast<double>(max_rss_kib(RUSAGE_SELF));
}
BENCHMARK(BM_GetAll100Pages)->Arg(10)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
