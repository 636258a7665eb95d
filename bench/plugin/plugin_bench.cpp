// vector-vrl over 10,000 events with the VRL test plug-in, process start
// included on every side:
//   cold   kelvactl with an empty cache: the download, the compile, the run
//   warm   kelvactl again: a 304, the compiled file, the run
//   node   the same module on the same request bytes under Node's node:wasi
// Prints the median and best of each and the warm/Node ratio. When Node
// cannot run the module, kelvactl's figures still come first, then
// "node failed (N): …", and the exit status is 1.
//   kl_plugin_bench [runs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "kl-core/json.hpp"
#include "kl-wasm/module_key.hpp"
#include "kl-wasm/vrl_messages.hpp"
#include "tests/e2e/child.hpp"
#include "tests/fake-server/fake_server.hpp"
#include "tests/support/files.hpp"

namespace {

namespace fs = std::filesystem;
using kl::fake_server::FakeServer;
using kl::fake_server::RecordedRequest;
using kl::fake_server::Reply;

constexpr int kEvents = 10'000;
constexpr const char* kTime = "2024-05-06T07:08:09Z";

struct Figures {
  double median = 0;
  double best = 0;
};

Figures figures(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms.front()};
}

template <class F>
double timed_ms(F run) {
  const auto t0 = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  kl::test_support::TempDir tmp;
  const fs::path work = tmp.path() / "work";
  fs::create_directories(work);

  const std::string module = kl::test_support::read_file(fs::path(KL_TEST_PLUGIN_DIR) / "vrl_answer.wasm");
  if (module.empty()) {
    std::fprintf(stderr, "missing the test plug-in vrl_answer.wasm in %s\n", KL_TEST_PLUGIN_DIR);
    return 1;
  }

  // The events as JSON lines, and the request kelvactl writes for them.
  kl::wasm::VrlRequest request;
  request.program = ".status_class = floor(.status / 100)\n";
  request.default_time = kTime;
  std::string lines;
  for (int i = 0; i < kEvents; ++i) {
    kl::core::JsonValue event = {{"message", fmt::format("GET /api/items/{} from 10.0.{}.{}", i, i / 256, i % 256)},
                                 {"level", i % 10 == 0 ? "warn" : "info"},
                                 {"status", 200 + (i % 5)},
                                 {"duration_ms", 1.5 + i % 100},
                                 {"tags", {"edge", "eu-1"}}};
    lines += event.dump() + "\n";
    request.events.push_back(std::move(event));
  }
  kl::test_support::write_file(work / "events.json", lines);
  kl::test_support::write_file(work / "remap.vrl", request.program);
  const std::string request_bytes = kl::wasm::write_vrl_request(request);
  kl::test_support::write_file(work / "request.json", request_bytes);

  FakeServer server;
  const std::string digest =
      kl::wasm::sha256_digest({reinterpret_cast<const std::uint8_t*>(module.data()), module.size()}).hex();
  server.on("GET", "/api/v1/catalog/vector/0.40.1/wasm/vrl", [&](const RecordedRequest& r) {
    const std::string* etag = r.header("if-none-match");
    if (etag && *etag == "\"" + digest + "\"") return Reply::text(304, "");
    return Reply::text(200, module, "application/wasm");
  });

  std::map<std::string, std::string> env = kl::e2e::child_environment(tmp.path(), server.url());
  const std::vector<std::string> args = {"vector-vrl", "--version", "0.40.1", "--program", "remap.vrl",
                                         "--time", kTime, "events.json"};
  std::size_t answer_lines = 0;
  bool failed = false;
  auto kelvactl = [&](const fs::path& cache) {
    env["XDG_CACHE_HOME"] = cache.string();
    auto r = kl::e2e::run_child(KELVACTL_BINARY, args, env, "", work.string());
    if (r.exit_code != 0) {
      std::fprintf(stderr, "kelvactl failed (%d): %s\n", r.exit_code, r.err.c_str());
      failed = true;
    }
    answer_lines = static_cast<std::size_t>(std::count(r.out.begin(), r.out.end(), '\n'));
  };

  std::vector<double> cold, warm, node;
  for (int i = 0; i < runs; ++i) {
    cold.push_back(timed_ms([&] { kelvactl(tmp.path() / fmt::format("cold-cache-{}", i)); }));
  }
  const fs::path warm_cache = tmp.path() / "warm-cache";
  kelvactl(warm_cache);
  for (int i = 0; i < runs; ++i) warm.push_back(timed_ms([&] { kelvactl(warm_cache); }));

  if (failed) return 1;
  if (answer_lines != kEvents + 1) {
    std::fprintf(stderr, "kelvactl printed %zu lines, expected %d\n", answer_lines, kEvents + 1);
    return 1;
  }

  const std::map<std::string, std::string> node_env = {{"PATH", "/usr/bin:/bin"}, {"HOME", env["HOME"]}};
  const std::vector<std::string> node_args = {"--no-warnings", KL_NODE_SCRIPT,
                                              (fs::path(KL_TEST_PLUGIN_DIR) / "vrl_answer.wasm").string(),
                                              (work / "request.json").string(), (work / "answer.json").string()};
  std::string node_failure;
  for (int i = 0; i < runs && node_failure.empty(); ++i) {
    node.push_back(timed_ms([&] {
      auto r = kl::e2e::run_child("/usr/bin/node", node_args, node_env, "", work.string());
      if (r.exit_code != 0) node_failure = fmt::format("node failed ({}): {}", r.exit_code, r.err);
    }));
  }

  const Figures c = figures(cold), w = figures(warm);
  std::printf("vector-vrl over %d events: request %zu bytes, %d runs each\n", kEvents, request_bytes.size(), runs);
  std::printf("  %-38s %9s %9s\n", "", "median ms", "best ms");
  std::printf("  %-38s %9.1f %9.1f\n", "kelvactl cold (download, compile, run)", c.median, c.best);
  std::printf("  %-38s %9.1f %9.1f\n", "kelvactl warm (304, compiled file, run)", w.median, w.best);
  if (!node_failure.empty()) {
    std::fflush(stdout);
    if (!node_failure.ends_with('\n')) node_failure += '\n';
    std::fputs(node_failure.c_str(), stderr);
    return 1;
  }
  const Figures n = figures(node);
  const std::size_t answer_bytes = kl::test_support::read_file(work / "answer.json").size();
  std::printf("  %-38s %9.1f %9.1f\n", "node:wasi (same module and request)", n.median, n.best);
  std::printf("  node's answer: %zu bytes\n", answer_bytes);
  std::printf("  warm / node: %.2fx (median), %.2fx (best); target: within 15x\n", w.median / n.median,
              w.best / n.best);
  return 0;
}
