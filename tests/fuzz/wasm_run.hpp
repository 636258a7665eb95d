#pragma once
// The engine settings and the bounded run shared by the WebAssembly fuzz
// targets: a module is instantiated against WASI and every exported function
// is called once with zero arguments under small fuel, memory and call-depth
// limits, with a fixed clock, arguments, standard input and bounded output
// streams. The outcome of the run is kept as text so that two runs of the same
// code (for example before and after its serialised form) can be compared.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "kl-wasm/engine/engine.hpp"

namespace kl::fuzz {

namespace eng = kl::wasm::engine;

// With `epoch_checks` off the translated code has no epoch checks in it;
// since the deadline is never reached, runs of both kinds must agree.
inline std::shared_ptr<eng::Engine> make_run_engine(bool epoch_checks = true) {
  eng::EngineConfig config;
  config.fuel_metering = true;
  config.epoch_interruption = epoch_checks;
  config.max_call_depth = 500;
  config.max_value_stack = 1u << 16;
  auto engine = eng::Engine::create(config);
  if (!engine) std::abort();
  return *engine;
}

// A wall clock that never moves, so runs repeat exactly.
class StillClock final : public eng::WasiWallClock {
 public:
  eng::WasiTimestamp now() override { return {1'700'000'000, 0}; }
};

// Standard output and error of a run, kept up to a small capacity.
class BufferPipe final : public eng::WasiOutputPipe {
 public:
  std::uint64_t writable() const override { return kCapacity - bytes.size(); }
  bool write(std::span<const std::uint8_t> data) override {
    if (data.size() > writable()) return false;
    bytes.append(reinterpret_cast<const char*>(data.data()), data.size());
    return true;
  }
  static constexpr std::uint64_t kCapacity = 4096;
  std::string bytes;
};

inline std::string outcome_text(const eng::Result<std::vector<eng::Value>>& result) {
  if (!result) return "error: " + result.error().message();
  std::string text;
  for (const auto& v : result.value()) {
    text += std::to_string(static_cast<int>(v.type)) + ":" + std::to_string(v.bits) + ":" +
            std::to_string(v.high) + " ";
  }
  return text;
}

// One line per call (or the instantiation failure). A function's results
// that are references are opaque handles of the store, so only whether they
// are null is kept.
inline std::vector<std::string> run_exports(const std::shared_ptr<eng::Engine>& engine,
                                            const eng::ModulePtr& module) {
  std::vector<std::string> outcomes;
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
  eng::WasiConfig wasi;
  wasi.wall_clock = std::make_shared<StillClock>();
  wasi.args = {"plugin", "--fuzz"};
  wasi.stdin_bytes = {'{', '"', 'a', '"', ':', '1', '}', '\n'};
  const auto out_pipe = std::make_shared<BufferPipe>();
  const auto err_pipe = std::make_shared<BufferPipe>();
  wasi.stdout_pipe = out_pipe;
  wasi.stderr_pipe = err_pipe;
  store.set_wasi(std::move(wasi));
  if (!store.set_fuel(20000)) std::abort();
  store.set_epoch_deadline(1u << 30);
  auto instance = linker.instantiate(store, module);
  if (!instance) {
    outcomes.push_back("instantiate: " + instance.error().message());
    return outcomes;
  }
  for (const auto& exp : eng::module_exports(*module)) {
    if (exp.kind != eng::ExternKind::Func) continue;
    auto func = store.get_func(*instance, exp.name);
    if (!func) std::abort();
    std::vector<eng::Value> args;
    for (const auto type : store.func_type(*func).params) args.push_back(eng::Value::null_ref(type));
    (void)store.set_fuel(20000);
    auto result = store.call(*func, args);
    if (result) {
      for (auto& v : *result)
        if (v.type == eng::ValType::FuncRef) v.bits = v.bits != 0;
    }
    outcomes.push_back(exp.name + " -> " + outcome_text(result));
  }
  outcomes.push_back("stdout: " + out_pipe->bytes);
  outcomes.push_back("stderr: " + err_pipe->bytes);
  return outcomes;
}

}  // namespace kl::fuzz
