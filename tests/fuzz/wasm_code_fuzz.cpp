// libFuzzer target over the WebAssembly validator, translator, interpreter
// and WASI functions: the input is the code of one function, placed into a
// fixed module with WASI imports, a table, a memory, globals, a passive data
// segment and a helper function, so most of what the fuzzer tries reaches
// validation of real instruction sequences, and the host functions get
// whatever pointers and lengths the code makes up. A function that validates is run, from its compiled
// from its loaded serialised form and as translated without epoch checks,
// and all runs must agree.
//
// Input: one byte choosing the function's type, then its instructions (the
// final "end" is added).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>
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

void put_name(Bytes& out, std::string_view name) {
  put_leb(out, static_cast<std::uint32_t>(name.size()));
  out.insert(out.end(), name.begin(), name.end());
}

constexpr std::uint8_t I32 = 0x7F, I64 = 0x7E, F32 = 0x7D, F64 = 0x7C;

struct Type {
  std::vector<std::uint8_t> params, results;
};

// Types 0 to 3 are those the fuzzed function may have; the rest are the
// signatures of the imported WASI functions.
const std::vector<Type> kTypes = {
    {{}, {I32}},                                      // 0
    {{I32, I32}, {I32}},                              // 1
    {{}, {}},                                         // 2
    {{I64, F32, F64}, {I64, F64}},                    // 3
    {{I32, I32, I32, I32}, {I32}},                    // 4
    {{I32, I64, I32}, {I32}},                         // 5
    {{I32, I32, I32}, {I32}},                         // 6
    {{I32}, {}},                                      // 7
    {{I32, I64, I32, I32}, {I32}},                    // 8
    {{I32}, {I32}},                                   // 9
    {{I32, I32, I32, I32, I32, I64, I64, I32, I32}, {I32}},  // 10
    {{I32, I32, I32, I64, I32}, {I32}},               // 11
};

struct Import {
  std::string_view name;
  std::uint8_t type;
};

// WASI functions the code can call with whatever pointers and lengths it
// makes up: function indices 0 to 17, so the fuzzed function is 18 and the
// helper 19. poll_oneoff is left out: its clock subscriptions sleep until the
// epoch deadline, which nothing advances here.
const std::vector<Import> kImports = {
    {"fd_write", 4},         {"fd_read", 4},        {"random_get", 1},      {"clock_time_get", 5},
    {"args_sizes_get", 1},   {"args_get", 1},       {"environ_sizes_get", 1}, {"environ_get", 1},
    {"fd_fdstat_get", 1},    {"fd_prestat_get", 1}, {"fd_prestat_dir_name", 6}, {"proc_exit", 7},
    {"fd_seek", 8},          {"sched_yield", 0},    {"fd_close", 9},        {"path_open", 10},
    {"fd_readdir", 11},      {"fd_pwrite", 11},
};
constexpr std::uint8_t kFuzzed = 18, kHelper = 19;

Bytes make_module(std::uint8_t type, std::span<const std::uint8_t> code) {
  Bytes m = {0x00, 0x61, 0x73, 0x6D, 0x01, 0x00, 0x00, 0x00};
  Bytes types;
  put_leb(types, static_cast<std::uint32_t>(kTypes.size()));
  for (const auto& t : kTypes) {
    types.push_back(0x60);
    put_leb(types, static_cast<std::uint32_t>(t.params.size()));
    types.insert(types.end(), t.params.begin(), t.params.end());
    put_leb(types, static_cast<std::uint32_t>(t.results.size()));
    types.insert(types.end(), t.results.begin(), t.results.end());
  }
  put_section(m, 1, types);
  Bytes imports;
  put_leb(imports, static_cast<std::uint32_t>(kImports.size()));
  for (const auto& i : kImports) {
    put_name(imports, "wasi_snapshot_preview1");
    put_name(imports, i.name);
    imports.push_back(0x00);
    imports.push_back(i.type);
  }
  put_section(m, 2, imports);
  put_section(m, 3, {0x02, static_cast<std::uint8_t>(type % 4), 0x01});       // the fuzzed function, the helper
  put_section(m, 4, {0x01, 0x70, 0x01, 0x02, 0x08});                         // funcref table 2..8
  put_section(m, 5, {0x01, 0x01, 0x01, 0x02});                               // memory 1..2 pages
  put_section(m, 6, {0x02, I32, 0x01, 0x41, 0x00, 0x0B, I64, 0x01, 0x42, 0x07, 0x0B});  // mut i32, mut i64
  put_section(m, 7, {0x02, 0x01, 'f', 0x00, kFuzzed, 0x06, 'm', 'e', 'm', 'o', 'r', 'y', 0x02, 0x00});
  put_section(m, 9, {0x01, 0x00, 0x41, 0x00, 0x0B, 0x02, kFuzzed, kHelper});  // table[0..2)
  put_section(m, 12, {0x01});                                                // one data segment
  Bytes f0 = {0x02, 0x02, I32, 0x01, I64};                                   // locals: 2 i32, 1 i64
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
