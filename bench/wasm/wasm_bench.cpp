// Runs CPU-bound WASI commands built from C in this engine, the same C code
// natively, and the same modules in Node's WebAssembly, and prints the times
// and the ratios engine/native and engine/Node.
//
//   kl_wasm_bench <dir with the .wasm files> <node script> [runs]
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "kl-wasm/engine/engine.hpp"

extern "C" int kernel_hash_main(void);
extern "C" int kernel_sort_main(void);
extern "C" int kernel_json_main(void);

namespace {

using namespace kl::wasm::engine;
using Clock = std::chrono::steady_clock;

class Sink : public WasiOutputPipe {
 public:
  std::uint64_t writable() const override { return 1 << 20; }
  bool write(std::span<const std::uint8_t>) override { return true; }
};

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

std::vector<std::uint8_t> read_file(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Best time of `runs` runs of the module's _start, compilation excluded.
double engine_ms(const std::vector<std::uint8_t>& wasm, int runs, double& compile_ms) {
  // The plug-in host's settings: epoch interruption on, fuel metering off.
  EngineConfig config;
  config.epoch_interruption = true;
  auto engine = *Engine::create(config);
  Linker linker(engine);
  (void)add_wasi(linker);
  auto t0 = Clock::now();
  auto module = compile(*engine, wasm);
  compile_ms = ms_since(t0);
  if (!module) {
    std::fprintf(stderr, "compile: %s\n", module.error().text().c_str());
    return -1;
  }
  auto pre = linker.instantiate_pre(*module);
  if (!pre) return -1;
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    Store store(engine);
    WasiConfig wasi;
    wasi.args = {"module"};
    wasi.stdout_pipe = std::make_shared<Sink>();
    wasi.stderr_pipe = std::make_shared<Sink>();
    store.set_wasi(std::move(wasi));
    store.set_epoch_deadline(1'000'000);
    auto inst = (*pre)->instantiate(store);
    if (!inst) return -1;
    auto start = store.get_func(*inst, "_start");
    auto t = Clock::now();
    auto r = store.call(*start, {});
    double ms = ms_since(t);
    if (!r && !(proc_exit_of(r.error()) && proc_exit_of(r.error())->code == 0)) {
      std::fprintf(stderr, "run: %s\n", r.error().text().c_str());
      return -1;
    }
    best = std::min(best, ms);
  }
  return best;
}

double native_ms(int (*kernel)(void), int runs) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    std::FILE* saved = stdout;
    auto t = Clock::now();
    kernel();
    best = std::min(best, ms_since(t));
    (void)saved;
  }
  return best;
}

double node_ms(const std::string& script, const std::string& wasm, int runs) {
  std::string cmd = "node '" + script + "' '" + wasm + "' " + std::to_string(runs) + " 2>/dev/null";
  std::unique_ptr<FILE, int (*)(FILE*)> p(popen(cmd.c_str(), "r"), pclose);
  if (!p) return -1;
  char line[256];
  double last = -1;
  while (std::fgets(line, sizeof line, p.get())) {
    char* end = nullptr;
    double v = std::strtod(line, &end);
    if (end != line && (*end == '\n' || *end == 0)) last = v;
  }
  return last;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <wasm dir> <node script> [runs]\n", argv[0]);
    return 2;
  }
  std::string dir = argv[1], script = argv[2];
  int runs = argc > 3 ? std::atoi(argv[3]) : 3;
  struct Kernel {
    const char* name;
    int (*native)(void);
  } kernels[] = {{"hash", kernel_hash_main}, {"sort", kernel_sort_main}, {"json", kernel_json_main}};
  std::vector<std::string> lines;
  for (const Kernel& k : kernels) {
    std::string path = dir + "/" + k.name + ".wasm";
    double compile_ms = 0;
    double e = engine_ms(read_file(path), runs, compile_ms);
    std::fflush(stdout);
    double n = native_ms(k.native, runs);
    double js = node_ms(script, path, runs);
    char buf[256];
    std::snprintf(buf, sizeof buf, "%-6s %10.1f %10.1f %10.1f %10.1f %12.1fx %10.1fx", k.name, compile_ms, n, e, js,
                  n > 0 ? e / n : 0.0, js > 0 ? e / js : 0.0);
    lines.emplace_back(buf);
  }
  std::printf("\n%-6s %10s %10s %10s %10s %13s %11s\n", "kernel", "compile ms", "native ms", "engine ms", "node ms",
              "engine/native", "engine/node");
  for (const auto& l : lines) std::printf("%s\n", l.c_str());
  return 0;
}
