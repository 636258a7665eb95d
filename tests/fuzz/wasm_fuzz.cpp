// libFuzzer target over the WebAssembly engine: the decoder and validator
// (no input may crash them), the serialised form (a compiled module must
// round-trip, and the same input read as a serialised module must be refused
// or loaded without crashing), and the interpreter (a valid module's exported
// functions run with zero arguments under fuel and memory limits).
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "kl-wasm/engine/engine.hpp"

namespace {

using namespace kl::wasm::engine;

std::shared_ptr<Engine> metered() {
  EngineConfig cfg;
  cfg.fuel_metering = true;
  cfg.max_call_depth = 2000;
  cfg.max_value_stack = 1u << 16;
  static std::shared_ptr<Engine> e = *Engine::create(cfg);
  return e;
}

Value zero_of(ValType t) {
  if (t == ValType::FuncRef || t == ValType::ExternRef) return Value::null_ref(t);
  return Value{t, 0, 0};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  auto engine = metered();
  (void)deserialise(*engine, bytes);
  auto module = compile(*engine, bytes);
  if (!module) return 0;
  auto serialised = serialise(*engine, **module);
  if (!serialised) std::abort();
  auto loaded = deserialise(*engine, *serialised);
  if (!loaded) std::abort();

  // Run what the module exports, with everything it imports stubbed out:
  // only modules without imports are run.
  if (!module_imports(**loaded).empty()) return 0;
  Linker linker(engine);
  Store store(engine);
  ResourceLimits limits;
  limits.max_memory_bytes = 16u << 20;
  limits.max_table_elements = 10000;
  store.set_limits(limits);
  (void)store.set_fuel(100000);
  auto instance = linker.instantiate(store, *loaded);
  if (!instance) return 0;
  for (const ExportDesc& e : module_exports(**loaded)) {
    if (e.kind != ExternKind::Func) continue;
    auto f = store.get_func(*instance, e.name);
    if (!f) std::abort();
    std::vector<Value> args;
    for (ValType t : store.func_type(*f).params) args.push_back(zero_of(t));
    (void)store.set_fuel(100000);
    (void)store.call(*f, args);
  }
  return 0;
}
