// libFuzzer target over the WebAssembly validator, translator and
// interpreter: the input is the code of one function, placed into a fixed
// module with a table, a memory, globals, a passive data segment and a helper
// function, so most of what the fuzzer tries reaches validation of real
// instruction sequences. A function that validates is run, from its compiled
// from its loaded serialised form and as translated without epoch checks,
// and all runs must agree.
//
// Input: one byte choosing the function's type, then its instructions (the
// final "end" is added).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "kl-wasm/engine/engine.hpp"
#include "tests/fuzz/wasm_run.hpp"

namespace {

namespace eng = kl::wasm::engine;
using Bytes = std::vector<std::uint8_t>;

void put_leb(Bytes& out, std::uint32_t v) {
  do {
    std::uint8_t b = v & 0x7F;
    v >>= 7;
    if (v != 0) b |= 0x80;
    out.push_back(b);
  } while (v != 0);
}

void put_section(Bytes& out, std::uint8_t id, const Bytes& content) {
  out.push_back(id);
  put_leb(out, static_cast<std::uint32_t>(content.size()));
  out.insert(out.end(), content.begin(), content.end());
}

// Types: 0 [] -> [i32], 1 [i32 i32] -> [i32], 2 [] -> [], 3 [i64 f32 f64] -> [i64 f64].
const Bytes kTypes = {0x04, 0x60, 0x00, 0x01, 0x7F, 0x60, 0x02, 0x7F, 0x7F, 0x01, 0x7F,
                      0x60, 0x00, 0x00, 0x60, 0x03, 0x7E, 0x7D, 0x7C, 0x02, 0x7E, 0x7C};

Bytes make_module(std::uint8_t type, std::span<const std::uint8_t> code) {
  Bytes m = {0x00, 0x61, 0x73, 0x6D, 0x01, 0x00, 0x00, 0x00};
  put_section(m, 1, kTypes);
  put_section(m, 3, {0x02, static_cast<std::uint8_t>(type % 4), 0x01});       // functions 0 and 1
  put_section(m, 4, {0x01, 0x70, 0x01, 0x02, 0x08});                         // funcref table 2..8
  put_section(m, 5, {0x01, 0x01, 0x01, 0x02});                               // memory 1..2 pages
  put_section(m, 6, {0x02, 0x7F, 0x01, 0x41, 0x00, 0x0B, 0x7E, 0x01, 0x42, 0x07, 0x0B});  // mut i32, mut i64
  put_section(m, 7, {0x02, 0x01, 'f', 0x00, 0x00, 0x03, 'm', 'e', 'm', 0x02, 0x00});
  put_section(m, 9, {0x01, 0x00, 0x41, 0x00, 0x0B, 0x02, 0x00, 0x01});      // table[0..2) = f0, f1
  put_section(m, 12, {0x01});                                                // one data segment
  Bytes f0 = {0x02, 0x02, 0x7F, 0x01, 0x7E};                                 // locals: 2 i32, 1 i64
  f0.insert(f0.end(), code.begin(), code.end());
  f0.push_back(0x0B);
  const Bytes f1 = {0x00, 0x20, 0x00, 0x20, 0x01, 0x6A, 0x0B};               // local0 + local1
  Bytes codes = {0x02};
  put_leb(codes, static_cast<std::uint32_t>(f0.size()));
  codes.insert(codes.end(), f0.begin(), f0.end());
  put_leb(codes, static_cast<std::uint32_t>(f1.size()));
  codes.insert(codes.end(), f1.begin(), f1.end());
  put_section(m, 10, codes);
  put_section(m, 11, {0x01, 0x01, 0x05, 'h', 'e', 'l', 'l', 'o'});          // passive "hello"
  return m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto engine = kl::fuzz::make_run_engine();
  static const auto plain_engine = kl::fuzz::make_run_engine(false);
  if (size == 0) return 0;
  const Bytes bytes = make_module(data[0], std::span<const std::uint8_t>(data + 1, size - 1));
  auto module = eng::compile(*engine, bytes);
  if (!module) return 0;
  auto serialised = eng::serialise(*engine, **module);
  if (!serialised) std::abort();
  auto loaded = eng::deserialise(*engine, *serialised);
  if (!loaded) std::abort();
  const auto outcomes = kl::fuzz::run_exports(engine, *module);
  if (kl::fuzz::run_exports(engine, *loaded) != outcomes) std::abort();
  // The same code translated without epoch checks runs the same way.
  auto plain = eng::compile(*plain_engine, bytes);
  if (!plain || kl::fuzz::run_exports(plain_engine, *plain) != outcomes) std::abort();
  return 0;
}
