// libFuzzer target over the loader of serialised modules (the ".cwasm" files
// of the compiled-module cache): damaged, truncated or foreign bytes must be
// refused with an error, never by crashing or by allocating what a length
// field claims. A module that loads is serialised again and must load again.
//
// Built with KL_FUZZ_MAKE_SEEDS, the file is instead a tool that writes the
// serialised form of each module file given into the last argument's
// directory, for the seed corpus.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>

#include "kl-wasm/engine/engine.hpp"

namespace {

namespace eng = kl::wasm::engine;

// The settings of the plug-in host's engine when fuel is configured.
std::shared_ptr<eng::Engine> make_engine() {
  eng::EngineConfig config;
  config.fuel_metering = true;
  config.epoch_interruption = true;
  auto engine = eng::Engine::create(config);
  if (!engine) std::abort();
  return *engine;
}

}  // namespace

#ifndef KL_FUZZ_MAKE_SEEDS

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto engine = make_engine();
  auto module = eng::deserialise(*engine, std::span<const std::uint8_t>(data, size));
  if (!module) return 0;
  auto again = eng::serialise(*engine, **module);
  if (!again || !eng::deserialise(*engine, *again)) std::abort();
  return 0;
}

#else

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const auto engine = make_engine();
  const std::filesystem::path out_dir(argv[argc - 1]);
  int written = 0;
  for (int i = 1; i < argc - 1; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto cwasm = eng::precompile(*engine, bytes);
    if (!cwasm) continue;
    std::ofstream out(out_dir / (std::filesystem::path(argv[i]).stem().string() + ".cwasm"), std::ios::binary);
    out.write(reinterpret_cast<const char*>(cwasm->data()), static_cast<std::streamsize>(cwasm->size()));
    ++written;
  }
  std::printf("wrote %d serialised modules\n", written);
  return 0;
}

#endif
