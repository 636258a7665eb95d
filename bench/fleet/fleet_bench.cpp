// `kelvactl agents` over 100,000 agents and `kelvactl hosts` over 100,000
// hosts, 100 pages of 1000 each from the tests' fake server on the loopback,
// as whole processes timed in pairs beside one curl of the same pages. Each
// line prints both medians and peaks and the median of the pairs' ratios
// kelvactl / curl; then kelvactl's peak against the pages' bytes.
//
// Last, `hosts` over a listing that never ends, up to the 512 MiB cap of a
// listing's pages: kelvactl's peak when the cap refuses it, against those
// bytes, beside curl fetching the same pages (skipped with --no-cap).
//
//   kl_fleet_bench [--pairs=N] [--no-cap]
// KL_BENCH_KELVACTL names another kelvactl binary to time instead. Without
// curl on PATH the comparisons are skipped.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "bench/common/processes.hpp"
#include "kl-core/json.hpp"
#include "tests/fake-server/fake_server.hpp"

namespace {

namespace fs = std::filesystem;
using kl::core::JsonValue;
using kl::fake_server::FakeServer;
using kl::fake_server::RecordedRequest;
using kl::fake_server::Reply;

constexpr int kPages = 100;
constexpr int kPerPage = 1000;

JsonValue agent(int k) {
  return {{"id", "agent-" + std::to_string(k)},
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
          {"last_seen_at", "2025-01-02T03:04:05.678Z"}};
}

JsonValue host(int k) {
  return {{"id", fmt::format("4f6c0e2a-{:04x}-4d1b-9a53-{:012x}", k % 65536, k)},
          {"name", "host-" + std::to_string(k)},
          {"kind", "linux"},
          {"owner", "team-" + std::to_string(k % 17)},
          {"labels", {{"env", k % 3 == 0 ? "staging" : "prod"}, {"tier", "web"}}},
          {"agents", 2},
          {"last_seen_at", "2025-01-02T03:04:05.678Z"}};
}

// Page n of a listing whose items `item` makes; the next cursor is "p{n+1}"
// until page `last` (none ends the listing: it goes on for ever).
std::string page_body(JsonValue (*item)(int), int n, int last) {
  JsonValue items = JsonValue::array();
  for (int i = 0; i < kPerPage; ++i) items.push_back(item(n * kPerPage + i));
  JsonValue body{{"items", std::move(items)}};
  body["next_cursor"] = last < 0 || n + 1 < last ? JsonValue("p" + std::to_string(n + 1)) : JsonValue(nullptr);
  return body.dump();
}

int page_number(const RecordedRequest& r) {
  const auto at = r.query.find("cursor=p");
  return at == std::string::npos ? 0 : std::atoi(r.query.c_str() + at + 8);
}

std::string page_url(const FakeServer& server, std::string_view path, int n) {
  std::string url = server.url() + std::string(path) + "?limit=1000";
  if (n > 0) url += "&cursor=p" + std::to_string(n);
  return url;
}

// One curl process that fetches pages 0 .. pages-1 over one connection.
kl::bench::Command curl_pages(const std::string& curl, const FakeServer& server, std::string_view path, int pages,
                              const std::map<std::string, std::string>& env) {
  kl::bench::Command c{"curl of the same pages", curl, {"-sf", "-H", "authorization: Bearer bench"}, "/", env};
  for (int n = 0; n < pages; ++n) {
    c.args.insert(c.args.end(), {"-o", "/dev/null", page_url(server, path, n)});
  }
  return c;
}

double mib(double bytes) { return bytes / (1024.0 * 1024.0); }

}  // namespace

int main(int argc, char** argv) {
  int pairs = 5;
  bool cap = true;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with("--pairs=")) pairs = std::atoi(argv[i] + 8);
    if (arg == "--no-cap") cap = false;
  }
  const std::string curl = kl::bench::find_program("curl");
  if (curl.empty()) {
    fmt::print("curl is not installed: nothing to compare with\n");
    return 0;
  }
  const char* other = std::getenv("KL_BENCH_KELVACTL");
  const std::string kelvactl = other ? other : KELVACTL_BINARY;
  const fs::path home = fs::temp_directory_path() / fmt::format("kl-fleet-bench-{}", ::getpid());
  fs::create_directories(home);

  std::vector<std::string> agent_pages, host_pages;
  std::size_t agent_bytes = 0, host_bytes = 0;
  for (int n = 0; n < kPages; ++n) {
    agent_bytes += agent_pages.emplace_back(page_body(agent, n, kPages)).size();
    host_bytes += host_pages.emplace_back(page_body(host, n, kPages)).size();
  }
  FakeServer server;
  server.on("GET", "/api/v1/agents", [&](const RecordedRequest& r) {
    return Reply::text(200, agent_pages.at(static_cast<std::size_t>(page_number(r))), "application/json");
  });
  server.on("GET", "/api/v1/hosts", [&](const RecordedRequest& r) {
    return Reply::text(200, host_pages.at(static_cast<std::size_t>(page_number(r))), "application/json");
  });
  // The endless listing of the cap repeats one page's items under fresh cursors.
  const std::string endless_items = [] {
    std::string body = page_body(host, 0, -1);
    return body.substr(0, body.rfind(",\"next_cursor\""));
  }();

  const std::map<std::string, std::string> env{{"PATH", "/usr/bin:/bin"},
                                               {"HOME", home.string()},
                                               {"LANG", "C.UTF-8"},
                                               {"KELVACTL_SERVER", server.url()},
                                               {"KELVACTL_TOKEN", "bench"}};
  kl::bench::print_machine_load();
  struct Listing {
    std::string command;
    std::string path;
    std::size_t bytes;
  };
  for (const Listing& l : {Listing{"agents", "/api/v1/agents", agent_bytes}, Listing{"hosts", "/api/v1/hosts", host_bytes}}) {
    const kl::bench::Command ours{fmt::format("kelvactl {} ({} items)", l.command, kPages * kPerPage), kelvactl,
                                  {l.command}, "/", env};
    const kl::bench::Command theirs = curl_pages(curl, server, l.path, kPages, env);
    const auto times = kl::bench::time_pair(ours, theirs, pairs);
    kl::bench::print_pair(ours, theirs, times);
    if (times.failure.empty()) {
      fmt::print("{:<44} peak {:.1f} MiB = {:.2f}x the pages' {:.1f} MiB\n", "", times.a_peak_kib / 1024.0,
                 times.a_peak_kib * 1024.0 / static_cast<double>(l.bytes), mib(static_cast<double>(l.bytes)));
    }
  }

  if (cap) {
    server.on("GET", "/api/v1/hosts", [&](const RecordedRequest& r) {
      return Reply::text(200, fmt::format("{},\"next_cursor\":\"p{}\"}}", endless_items, page_number(r) + 1),
                         "application/json");
    });
    const kl::bench::Command ours{"kelvactl hosts at the 512 MiB cap", kelvactl, {"hosts"}, "/", env};
    const auto run = kl::bench::run_process_measured(ours);
    fmt::print("{:<44} exit {} | peak {:.1f} MiB = {:.2f}x the cap's 512 MiB of pages\n", ours.label, run.status,
               run.peak_rss_kib / 1024.0, run.peak_rss_kib / (512.0 * 1024.0));
    const std::size_t page_bytes = endless_items.size() + 20;
    const int cap_pages = static_cast<int>((std::size_t{512} << 20) / page_bytes) + 1;
    const kl::bench::Command theirs = curl_pages(curl, server, "/api/v1/hosts", cap_pages, env);
    const auto fetched = kl::bench::run_process_measured(theirs);
    fmt::print("{:<44} exit {} | peak {:.1f} MiB\n", fmt::format("{} ({} pages)", theirs.label, cap_pages),
               fetched.status, fetched.peak_rss_kib / 1024.0);
  }
  fs::remove_all(home);
  return 0;
}
