// The journey script checker: the QuickJS-ng module's compile, a check's
// set-up (store, instance, runtime and context), and a generated 256 KiB
// script, in this engine and in Node's WebAssembly on the same module, with
// the ratio engine/Node of the script's compile.
//
//   kl_journey_bench <node_check.cjs> <emscripten-module.cjs> <work dir> [runs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "kl-journey/checker.hpp"
#include "kl-journey/quickjs_module.hpp"
#include "kl-wasm/engine/engine.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

template <class F>
double best_ms(int runs, F&& f) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    const auto t = Clock::now();
    f();
    best = std::min(best, ms_since(t));
  }
  return best;
}

// A journey script as the recorder import writes them: steps of clicks,
// fills, waits and assertions with their locators and comments.
std::string generated_script(std::size_t bytes) {
  std::string s = "// Generated journey: checkout with many steps\n";
  std::uint32_t seed = 12345;
  const auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7fff;
  };
  for (int step = 1; s.size() < bytes; ++step) {
    s += fmt::format("app.step(\"Step {:02}\", () => {{\n", step);
    const int actions = 3 + static_cast<int>(next() % 6);
    for (int a = 0; a < actions; ++a) {
      switch (next() % 6) {
        case 0:
          s += fmt::format("  app.click({{ role: \"button\", name: \"Continue {}\" }});\n", next());
          s += "  // alternatives: css \"#continue\", xpath \"//main/div[2]/button\"\n";
          break;
        case 1: s += fmt::format("  app.fill({{ label: \"Field {}\" }}, \"value {}\");\n", next(), next()); break;
        case 2: s += fmt::format("  app.waitFor({{ text: \"Loaded {}\" }}, {{ timeoutMs: 5000 }});\n", next()); break;
        case 3:
          s += fmt::format("  app.assert(app.find({{ css: \".price-{}\" }}), `price ${{\"{}\"}} missing`);\n", next(),
                           next());
          break;
        case 4: s += fmt::format("  app.navigate(\"https://shop.example.com/p/{}?ref=bench\");\n", next()); break;
        default:
          s += fmt::format("  const t{} = app.readText({{ css: \"#total\" }});\n", a);
          s += fmt::format("  if (t{} === \"\") {{ console.log(\"empty total\"); }}\n", a);
          break;
      }
    }
    s += "});\n";
  }
  return s;
}

struct NodeTimes {
  double module_ms = -1, setup_ms = -1, compile_ms = -1, first_compile_ms = -1;
  std::string outcome;
};

NodeTimes node_times(const std::string& node_script, const std::string& loader, const std::string& script_file,
                     int runs) {
  const std::string cmd =
      fmt::format("node '{}' '{}' '{}' {} 2>&1", node_script, loader, script_file, runs);
  std::unique_ptr<FILE, int (*)(FILE*)> p(popen(cmd.c_str(), "r"), pclose);
  NodeTimes t;
  if (!p) return t;
  std::string out;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p.get())) out += buf;
  std::istringstream in(out);
  if (!(in >> t.module_ms >> t.setup_ms >> t.compile_ms >> t.first_compile_ms)) {
    std::fprintf(stderr, "node: %s", out.c_str());
    return NodeTimes{};
  }
  std::getline(in >> std::ws, t.outcome);
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s <node_check.cjs> <emscripten-module.cjs> <work dir> [runs]\n", argv[0]);
    return 2;
  }
  const std::string node_script = argv[1], loader = argv[2], work_dir = argv[3];
  const int runs = argc > 4 ? std::max(1, std::atoi(argv[4])) : 5;

  namespace wasm = kl::wasm::engine;
  auto engine = *wasm::Engine::create({});
  const double module_ms = best_ms(runs, [&] {
    auto m = wasm::compile(*engine, kl::journey::quickjs_module_bytes());
    if (!m) std::fprintf(stderr, "compile: %s\n", m.error().text().c_str());
  });

  // The first check compiles the module for the process; the rest reuse it.
  const auto t_first = Clock::now();
  (void)kl::journey::check_journey_script("");
  const double first_ms = ms_since(t_first);
  const double call_ms = best_ms(runs * 4, [] { (void)kl::journey::check_journey_script(""); });

  const std::string script = generated_script(256 * 1024);
  std::vector<std::string> findings;
  const double check_ms = best_ms(runs, [&] { findings = kl::journey::check_journey_script(script); });
  const double tokenize_ms = best_ms(runs, [&] { (void)kl::journey::tokenize_journey_script(script); });
  double compile_ms = 1e300;
  double first_compile_ms = -1;
  for (int i = 0; i < runs; ++i) {
    auto context = kl::journey::ScriptContext::create();
    if (!context) {
      std::fprintf(stderr, "context: %s\n", context.error().text().c_str());
      return 1;
    }
    const auto t = Clock::now();
    auto outcome = kl::journey::compile_journey_script(*context, script);
    const double ms = ms_since(t);
    compile_ms = std::min(compile_ms, ms);
    if (i == 0) first_compile_ms = ms;
    if (!outcome) std::fprintf(stderr, "compile: %s\n", outcome.error().message.c_str());
  }

  const std::string script_file = work_dir + "/journey_bench_script.js";
  {
    std::ofstream out(script_file, std::ios::binary);
    out << script;
  }
  const NodeTimes node = node_times(node_script, loader, script_file, runs);

  std::printf("\nscript: %zu bytes, %zu findings\n", script.size(), findings.size());
  std::printf("%-34s %10s %10s\n", "", "engine ms", "node ms");
  std::printf("%-34s %10.1f %10.1f\n", "module compile", module_ms, node.module_ms);
  std::printf("%-34s %10.1f\n", "first check (with module compile)", first_ms);
  std::printf("%-34s %10.1f %10.1f\n", "per call (set-up, empty script)", call_ms, node.setup_ms);
  std::printf("%-34s %10.1f %10.1f\n", "256 KiB compile", compile_ms, node.compile_ms);
  std::printf("%-34s %10.1f %10.1f\n", "256 KiB compile, first run", first_compile_ms, node.first_compile_ms);
  std::printf("%-34s %10.1f\n", "256 KiB tokenize", tokenize_ms);
  std::printf("%-34s %10.1f %10.1f\n", "256 KiB check (set-up+compile+lint)", check_ms,
              node.setup_ms + node.compile_ms);
  if (node.compile_ms > 0) {
    std::printf("ratio engine/node, 256 KiB compile: %.1fx (target <= 12x)\n", compile_ms / node.compile_ms);
    std::printf("ratio engine/node, whole check:     %.1fx\n", check_ms / (node.setup_ms + node.compile_ms));
  }
  if (node.outcome != "ok") std::printf("node outcome: %s\n", node.outcome.c_str());
  return 0;
}
