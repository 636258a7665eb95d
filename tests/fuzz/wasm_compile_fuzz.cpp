// libFuzzer target over the WebAssembly engine's front end: compile() of
// arbitrary bytes must fail cleanly or give a module that survives its
// serialised form unchanged, and that runs under small limits (fuel, memory,
// call depth) without crashing: every exported function is called once with
// zero arguments.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include "kl-wasm/engine/engine.hpp"

namespace {

namespace eng = kl::wasm::engine;

std::shared_ptr<eng::Engine> make_engine() {
  eng::EngineConfig config;
  config.fuel_metering = true;
  config.epoch_interruption = true;
  config.max_call_depth = 500;
  config.max_value_stack = 1u << 16;
  auto engine = eng::Engine::create(config);
  if (!engine) std::abort();
  return *engine;
}

bool same_shape(const eng::Module& a, const eng::Module& b) {
  const auto& ia = eng::module_imports(a);
  const auto& ib = eng::module_imports(b);
  const auto& ea = eng::module_exports(a);
  const auto& eb = eng::module_exports(b);
  if (ia.size() != ib.size() || ea.size() != eb.size()) return false;
  for (std::size_t i = 0; i < ia.size(); ++i)
    if (ia[i].module != ib[i].module || ia[i].name != ib[i].name || ia[i].kind != ib[i].kind) return false;
  for (std::size_t i = 0; i < ea.size(); ++i)
    if (ea[i].name != eb[i].name || ea[i].kind != eb[i].kind) return false;
  return eng::module_digest(a) == eng::module_digest(b);
}

void run_exports(const std::shared_ptr<eng::Engine>& engine, const eng::ModulePtr& module) {
  eng::Linker linker(engine);
  if (!eng::add_wasi(linker)) std::abort();
  eng::Store store(engine);
  eng::ResourceLimits limits;
  limits.max_memory_bytes = 16u << 20;
  limits.max_table_elements = 10000;
  limits.max_instances = 4;
  limits.max_tables = 4;
  limits.max_memories = 4;
  store.set_limits(limits);
  store.set_wasi({});
  if (!store.set_fuel(20000)) std::abort();
  store.set_epoch_deadline(1u << 30);
  auto instance = linker.instantiate(store, module);
  if (!instance) return;
  for (const auto& exp : eng::module_exports(*module)) {
    if (exp.kind != eng::ExternKind::Func) continue;
    auto func = store.get_func(*instance, exp.name);
    if (!func) std::abort();
    std::vector<eng::Value> args;
    for (const auto type : store.func_type(*func).params) args.push_back(eng::Value::null_ref(type));
    (void)store.set_fuel(20000);
    (void)store.call(*func, args);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto engine = make_engine();
  const std::span<const std::uint8_t> bytes(data, size);
  auto module = eng::compile(*engine, bytes);
  if (!module) return 0;

  auto serialised = eng::serialise(*engine, **module);
  if (!serialised) std::abort();
  auto loaded = eng::deserialise(*engine, *serialised);
  if (!loaded || !same_shape(**module, **loaded)) std::abort();

  run_exports(engine, *module);
  return 0;
}
