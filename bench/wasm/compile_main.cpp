// Compiles a module a number of times and exits: the benchmark times it as a
// process, built once against this engine and once against a kept build of
// an earlier one, so that both compile the same bytes the same way. It uses
// only the engine's public interface, which both share.
//
//   kl_wasm_compile <module.wasm> <times>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "kl-wasm/engine/engine.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <module.wasm> <times>\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::vector<std::uint8_t> wasm{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // The plug-in host's settings: epoch interruption on, fuel metering off.
  kl::wasm::engine::EngineConfig config;
  config.epoch_interruption = true;
  auto engine = *kl::wasm::engine::Engine::create(config);
  for (int i = 0, n = std::atoi(argv[2]); i < n; ++i) {
    auto module = kl::wasm::engine::compile(*engine, wasm);
    if (!module) {
      std::fprintf(stderr, "compile: %s\n", module.error().text().c_str());
      return 1;
    }
  }
  return 0;
}
