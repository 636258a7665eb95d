// Runs CPU-bound WASI commands in this engine, the same C code natively, and
// the same modules in Node's WebAssembly, and prints the times and the
// ratios engine/native and engine/Node. The workloads: three small kernels
// (hash, sort, a JSON-like parser) and real code, QuickJS evaluating a
// JavaScript script. Each run's output is compared between the three.
//
// Then the real code as whole processes timed in pairs: a runner of this
// engine (kl_wasm_run) against `node` running the same module, and against
// wasm3 when KL_BENCH_WASM3 names a wasm3 binary; and the compile time of
// the QuickJS module in this engine against the engine of an earlier commit
// (each process compiles it --compiles times).
//
//   kl_wasm_bench <wasm dir> <node script> <workload.js> [--runs N] [--scale N]
//                 [--only NAME] [--engine-only] [--pairs N] [--compiles N]
//
// --scale multiplies the script's work; --only runs one workload;
// --engine-only leaves out native code, Node and the processes (for
// profiling the engine); --pairs 0 leaves out the processes.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>

#include "bench/common/processes.hpp"
#include "kl-wasm/capture_pipe.hpp"
#include "kl-wasm/engine/engine.hpp"
#include "tests/support/files.hpp"

extern "C" int kernel_hash_main(void);
extern "C" int kernel_sort_main(void);
extern "C" int kernel_json_main(void);
extern "C" int quickjs_bench_run(const char* script, std::size_t len, double scale, std::FILE* out);

namespace {

using namespace kl::wasm::engine;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

struct Workload {
  std::string name;
  std::vector<std::uint8_t> wasm;
  std::vector<std::string> args;     // after the program name
  std::vector<std::uint8_t> input;   // standard input
  std::string input_path;            // the same, for Node
  int (*native_main)() = nullptr;    // a kernel, or
  bool quickjs = false;              // the interpreter, called in-process
  double scale = 1;
};

struct Timing {
  double ms = -1;
  std::string output;
};

// Best time of `runs` runs of the module's _start, compilation excluded.
Timing engine_run(const Workload& w, int runs, double& compile_ms) {
  // The plug-in host's settings: epoch interruption on, fuel metering off.
  EngineConfig config;
  config.epoch_interruption = true;
  auto engine = *Engine::create(config);
  Linker linker(engine);
  (void)add_wasi(linker);
  auto t0 = Clock::now();
  auto module = compile(*engine, w.wasm);
  compile_ms = ms_since(t0);
  if (!module) {
    std::fprintf(stderr, "%s: compile: %s\n", w.name.c_str(), module.error().text().c_str());
    return {};
  }
  auto pre = linker.instantiate_pre(*module);
  if (!pre) return {};
  Timing best{1e300, {}};
  for (int i = 0; i < runs; ++i) {
    Store store(engine);
    auto out = std::make_shared<kl::wasm::CapturePipe>(1 << 20);
    auto err = std::make_shared<kl::wasm::CapturePipe>(1 << 20);
    WasiConfig wasi;
    wasi.args = {"module"};
    wasi.args.insert(wasi.args.end(), w.args.begin(), w.args.end());
    wasi.stdin_bytes = w.input;
    wasi.stdout_pipe = out;
    wasi.stderr_pipe = err;
    store.set_wasi(std::move(wasi));
    store.set_epoch_deadline(1'000'000);
    auto inst = (*pre)->instantiate(store);
    if (!inst) return {};
    auto start = store.get_func(*inst, "_start");
    auto t = Clock::now();
    auto r = store.call(*start, {});
    double ms = ms_since(t);
    if (!r && !(proc_exit_of(r.error()) && proc_exit_of(r.error())->code == 0)) {
      std::fprintf(stderr, "%s: run: %s\n%s", w.name.c_str(), r.error().text().c_str(), err->contents().c_str());
      return {};
    }
    if (ms < best.ms) best = {ms, out->contents()};
  }
  return best;
}

// Runs `body` with the process's standard output going to a temporary file
// and hands back what it wrote.
template <class F>
std::string capture_stdout(F body) {
  std::fflush(stdout);
  std::FILE* tmp = std::tmpfile();
  int saved = dup(STDOUT_FILENO);
  dup2(fileno(tmp), STDOUT_FILENO);
  body();
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  std::string text;
  std::rewind(tmp);
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, tmp)) > 0;) text.append(buf, n);
  std::fclose(tmp);
  return text;
}

Timing native_run(const Workload& w, int runs) {
  Timing best{1e300, {}};
  for (int i = 0; i < runs; ++i) {
    double ms = 0;
    std::string out = capture_stdout([&] {
      auto t = Clock::now();
      if (w.quickjs) {
        quickjs_bench_run(reinterpret_cast<const char*>(w.input.data()), w.input.size(), w.scale, stdout);
      } else {
        w.native_main();
      }
      ms = ms_since(t);
    });
    if (ms < best.ms) best = {ms, out};
  }
  return best;
}

std::string shell_quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Node prints the module's output, then the best time as the last line.
Timing node_run(const std::string& script, const std::string& wasm_path, const Workload& w, int runs) {
  std::string cmd = "node " + shell_quote(script) + " " + shell_quote(wasm_path) + " " + std::to_string(runs);
  if (!w.input_path.empty()) {
    cmd += " " + shell_quote(w.input_path);
    for (const auto& a : w.args) cmd += " " + shell_quote(a);
  }
  cmd += " 2>/dev/null";
  std::unique_ptr<FILE, int (*)(FILE*)> p(popen(cmd.c_str(), "r"), pclose);
  if (!p) return {};
  std::string all;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p.get())) > 0;) all.append(buf, n);
  std::size_t end = all.size() && all.back() == '\n' ? all.size() - 1 : all.size();
  std::size_t start = all.rfind('\n', end ? end - 1 : 0);
  start = start == std::string::npos ? 0 : start + 1;
  char* stop = nullptr;
  std::string last = all.substr(start, end - start);
  double v = std::strtod(last.c_str(), &stop);
  if (last.empty() || *stop != 0) return {};
  return {v, all.substr(0, start)};
}

// A command whose standard input is the file `input` (run_process gives
// its children /dev/null), through the shell, as for every command compared.
kl::bench::Command with_input(std::string label, const std::string& input, const std::vector<std::string>& argv) {
  kl::bench::Command c;
  c.label = std::move(label);
  c.program = "/bin/sh";
  c.args = {"-c", "exec \"$0\" \"$@\" < " + shell_quote(input)};
  c.args.insert(c.args.end(), argv.begin(), argv.end());
  c.env = kl::bench::current_environment();
  return c;
}

// The children run in "/": every path they get is absolute.
void time_processes(const std::string& dir, const std::string& node_script_path, const std::string& js_path,
                    const std::string& scale, int pairs, int compiles) {
  const std::string wasm = std::filesystem::absolute(dir + "/quickjs.wasm").string();
  const std::string node_script = std::filesystem::absolute(node_script_path).string();
  const std::string js = std::filesystem::absolute(js_path).string();
  fmt::print("\nquickjs as whole processes (scale {}, {} pairs after a warm-up each):\n", scale, pairs);
  kl::bench::print_machine_load();
  const auto engine = with_input("kl_wasm_run quickjs.wasm", js, {KL_WASM_RUNNER, wasm, scale});
  const std::string node = kl::bench::find_program("node");
  if (node.empty()) {
    fmt::print("node: skipped (not installed)\n");
  } else {
    const kl::bench::Command n{"node quickjs.wasm", node, {node_script, wasm, "1", js, scale}, "/",
                               kl::bench::current_environment()};
    kl::bench::print_pair(engine, n, kl::bench::time_pair(engine, n, pairs));
  }
  const char* wasm3 = std::getenv("KL_BENCH_WASM3");
  if (!wasm3 || !*wasm3) {
    fmt::print("wasm3: skipped (KL_BENCH_WASM3 names no wasm3 binary)\n");
  } else {
    const auto w = with_input("wasm3 quickjs.wasm", js, {wasm3, wasm, scale});
    kl::bench::print_pair(engine, w, kl::bench::time_pair(engine, w, pairs));
  }
  const std::string times = std::to_string(compiles);
  const kl::bench::Command now{"compile quickjs.wasm x" + times, KL_WASM_COMPILER, {wasm, times}, "/", {}};
  if (std::string(KL_WASM_OLD_COMPILER).empty()) {
    fmt::print("compile: the engine of {} is not built (its commit is missing)\n", KL_WASM_OLD_COMMIT);
    return;
  }
  const kl::bench::Command old{"the engine of " KL_WASM_OLD_COMMIT, KL_WASM_OLD_COMPILER, {wasm, times}, "/", {}};
  kl::bench::print_pair(now, old, kl::bench::time_pair(now, old, pairs * 2));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: %s <wasm dir> <node script> <workload.js> [--runs N] [--scale N] [--only NAME] "
                 "[--engine-only] [--pairs N] [--compiles N]\n",
                 argv[0]);
    return 2;
  }
  std::string dir = argv[1], script = argv[2], js = argv[3];
  int runs = 3;
  std::string scale = "1";
  std::string only;
  bool engine_only = false;
  int pairs = 5, compiles = 20;
  for (int i = 4; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--runs" && i + 1 < argc) {
      runs = std::atoi(argv[++i]);
    } else if (a == "--scale" && i + 1 < argc) {
      scale = argv[++i];
    } else if (a == "--only" && i + 1 < argc) {
      only = argv[++i];
    } else if (a == "--pairs" && i + 1 < argc) {
      pairs = std::atoi(argv[++i]);
    } else if (a == "--compiles" && i + 1 < argc) {
      compiles = std::atoi(argv[++i]);
    } else if (a == "--engine-only") {
      engine_only = true;
    } else {
      std::fprintf(stderr, "unknown argument %s\n", a.c_str());
      return 2;
    }
  }

  std::vector<Workload> workloads;
  struct Kernel {
    const char* name;
    int (*native)(void);
  } kernels[] = {{"hash", kernel_hash_main}, {"sort", kernel_sort_main}, {"json", kernel_json_main}};
  for (const Kernel& k : kernels) {
    Workload w;
    w.name = k.name;
    w.native_main = k.native;
    workloads.push_back(std::move(w));
  }
  Workload q;
  q.name = "quickjs";
  q.quickjs = true;
  q.scale = std::atof(scale.c_str());
  q.args = {scale};
  q.input = kl::test_support::read_bytes(js);
  q.input_path = js;
  if (q.input.empty()) {
    std::fprintf(stderr, "cannot read %s\n", js.c_str());
    return 1;
  }
  workloads.push_back(std::move(q));

  bool mismatch = false;
  std::vector<std::string> lines;
  for (Workload& w : workloads) {
    if (!only.empty() && w.name != only) continue;
    std::string path = dir + "/" + w.name + ".wasm";
    w.wasm = kl::test_support::read_bytes(path);
    if (w.wasm.empty()) {
      std::fprintf(stderr, "cannot read %s\n", path.c_str());
      return 1;
    }
    double compile_ms = 0;
    // The real code's figures come from the processes below; one run here
    // checks its output.
    const int n_runs = w.quickjs && !engine_only && pairs > 0 ? 1 : runs;
    Timing e = engine_run(w, n_runs, compile_ms);
    if (e.ms < 0) return 1;
    Timing n, js_time;
    if (!engine_only) {
      n = native_run(w, n_runs);
      js_time = node_run(script, path, w, n_runs);
      if (e.output != n.output || e.output != js_time.output) {
        std::fprintf(stderr, "%s: the outputs differ\n  engine: %s  native: %s  node: %s", w.name.c_str(),
                     e.output.c_str(), n.output.c_str(), js_time.output.c_str());
        mismatch = true;
      }
    }
    std::printf("%s: %s", w.name.c_str(), e.output.c_str());
    char buf[256];
    std::snprintf(buf, sizeof buf, "%-8s %10.1f %10.1f %10.1f %10.1f %12.1fx %10.1fx", w.name.c_str(), compile_ms,
                  n.ms, e.ms, js_time.ms, n.ms > 0 ? e.ms / n.ms : 0.0, js_time.ms > 0 ? e.ms / js_time.ms : 0.0);
    lines.emplace_back(buf);
  }
  std::printf("\n%-8s %10s %10s %10s %10s %13s %11s\n", "workload", "compile ms", "native ms", "engine ms", "node ms",
              "engine/native", "engine/node");
  for (const auto& l : lines) std::printf("%s\n", l.c_str());
  std::fflush(stdout);
  if (!engine_only && pairs > 0 && (only.empty() || only == "quickjs"))
    time_processes(dir, script, js, scale, pairs, compiles);
  return mismatch ? 1 : 0;
}
