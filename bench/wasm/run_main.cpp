// A small runner of this engine for the benchmark's whole-process timings:
// runs a WASI command as the plug-in host does (epoch interruption on, fuel
// off), its standard input read from this process's and its output written
// to this process's standard output and error. The exit status is the
// module's own, 70 after a trap.
//
//   kl_wasm_run <module.wasm> [args…]
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "kl-wasm/engine/engine.hpp"
#include "tests/support/files.hpp"

namespace {

using namespace kl::wasm::engine;

class FilePipe final : public WasiOutputPipe {
 public:
  explicit FilePipe(std::FILE* f) : f_(f) {}
  std::uint64_t writable() const override { return std::uint64_t{1} << 40; }
  bool write(std::span<const std::uint8_t> bytes) override {
    return std::fwrite(bytes.data(), 1, bytes.size(), f_) == bytes.size();
  }

 private:
  std::FILE* f_;
};

std::vector<std::uint8_t> read_stdin() {
  std::vector<std::uint8_t> bytes;
  std::uint8_t buf[65536];
  for (ssize_t n; (n = ::read(STDIN_FILENO, buf, sizeof buf)) > 0;) bytes.insert(bytes.end(), buf, buf + n);
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <module.wasm> [args...]\n", argv[0]);
    return 2;
  }
  const std::vector<std::uint8_t> wasm = kl::test_support::read_bytes(argv[1]);
  if (wasm.empty()) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 2;
  }
  EngineConfig config;
  config.epoch_interruption = true;
  auto engine = *Engine::create(config);
  Linker linker(engine);
  (void)add_wasi(linker);
  auto module = compile(*engine, wasm);
  if (!module) {
    std::fprintf(stderr, "compile: %s\n", module.error().text().c_str());
    return 2;
  }
  Store store(engine);
  WasiConfig wasi;
  wasi.args = {"module"};
  for (int i = 2; i < argc; ++i) wasi.args.emplace_back(argv[i]);
  wasi.stdin_bytes = read_stdin();
  wasi.stdout_pipe = std::make_shared<FilePipe>(stdout);
  wasi.stderr_pipe = std::make_shared<FilePipe>(stderr);
  store.set_wasi(std::move(wasi));
  store.set_epoch_deadline(1'000'000);
  auto instance = linker.instantiate(store, *module);
  if (!instance) {
    std::fprintf(stderr, "instantiate: %s\n", instance.error().text().c_str());
    return 2;
  }
  auto start = store.get_func(*instance, "_start");
  if (!start) {
    std::fprintf(stderr, "%s\n", start.error().text().c_str());
    return 2;
  }
  auto r = store.call(*start, {});
  std::fflush(stdout);
  if (r) return 0;
  if (const ProcExit* e = proc_exit_of(r.error())) return e->code;
  std::fprintf(stderr, "run: %s\n", r.error().text().c_str());
  return 70;
}
