// libFuzzer target over the loader of serialised modules (the ".cwasm" files
// of the compiled-module cache). An input that starts with the file's magic
// is loaded as it is: damaged, truncated or foreign bytes must be refused
// with an error. Any other input is taken as the module part of a file and
// wrapped in a valid header and checksum first, so the fuzzer reaches the
// reading of the module itself, which must check every count and index
// rather than trust them. A module that loads is serialised again and must
// load again.
//
// Built with KL_FUZZ_MAKE_SEEDS, the file is instead a tool that writes the
// module part of each module file given into the last argument's directory,
// for the seed corpus.

#include <openssl/sha.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "kl-wasm/engine/engine.hpp"

namespace {

namespace eng = kl::wasm::engine;
using Bytes = std::vector<std::uint8_t>;

constexpr char kMagic[8] = {'K', 'L', 'W', 'A', 'S', 'M', 'C', '\0'};
constexpr std::size_t kSum = 32;

// The settings of the plug-in host's engine when fuel is configured.
std::shared_ptr<eng::Engine> make_engine() {
  eng::EngineConfig config;
  config.fuel_metering = true;
  config.epoch_interruption = true;
  auto engine = eng::Engine::create(config);
  if (!engine) std::abort();
  return *engine;
}

void put_le(Bytes& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// The file layout: magic, format version 2, the engine description, the
// source digest, the module part with its length, and the SHA-256 of all that.
Bytes wrap_module_part(const eng::Engine& engine, std::span<const std::uint8_t> part) {
  Bytes out(kMagic, kMagic + sizeof kMagic);
  put_le(out, 2, 4);
  const auto& description = engine.compatibility_description();
  put_le(out, description.size(), 4);
  out.insert(out.end(), description.begin(), description.end());
  out.insert(out.end(), 32, 0);
  put_le(out, part.size(), 8);
  out.insert(out.end(), part.begin(), part.end());
  std::array<std::uint8_t, kSum> sum{};
  SHA256(out.data(), out.size(), sum.data());
  out.insert(out.end(), sum.begin(), sum.end());
  return out;
}

}  // namespace

#ifndef KL_FUZZ_MAKE_SEEDS

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto engine = make_engine();
  const std::span<const std::uint8_t> input(data, size);
  const bool whole_file = size >= sizeof kMagic && std::memcmp(data, kMagic, sizeof kMagic) == 0;
  const Bytes wrapped = whole_file ? Bytes() : wrap_module_part(*engine, input);
  auto module = eng::deserialise(*engine, whole_file ? input : std::span<const std::uint8_t>(wrapped));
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

// The bytes before the module part.
std::size_t header_size(const eng::Engine& engine) {
  return sizeof kMagic + 4 + 4 + engine.compatibility_description().size() + 32 + 8;
}

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const auto engine = make_engine();
  const std::filesystem::path out_dir(argv[argc - 1]);
  int written = 0;
  for (int i = 1; i < argc - 1; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto cwasm = eng::precompile(*engine, bytes);
    if (!cwasm || cwasm->size() < header_size(*engine) + kSum) continue;
    std::ofstream out(out_dir / (std::filesystem::path(argv[i]).stem().string() + ".part"), std::ios::binary);
    out.write(reinterpret_cast<const char*>(cwasm->data() + header_size(*engine)),
              static_cast<std::streamsize>(cwasm->size() - header_size(*engine) - kSum));
    ++written;
  }
  std::printf("wrote the module parts of %d modules\n", written);
  return 0;
}

#endif
