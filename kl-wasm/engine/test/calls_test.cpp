// Calls and returns (data/calls.wat, which calls into data/other.wat): the
// locals a call must zero, the call-depth and value-stack limits, the epoch
// check of calls, fuel, and calls into another instance; each as compiled,
// with fuel and epoch checks, and after a serialisation round trip where the
// code differs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "kl-wasm/engine/engine.hpp"
#include "tests/support/files.hpp"

namespace kl::wasm::engine {
namespace {

Value i32(std::int64_t v) { return Value::i32(static_cast<std::int32_t>(v)); }

enum class Form { Compiled, WithChecks, Reloaded };

EngineConfig config_for(Form form) {
  EngineConfig config;
  if (form == Form::WithChecks) {
    config.fuel_metering = true;
    config.epoch_interruption = true;
  }
  return config;
}

// calls.wasm instantiated in a store of its own, linked to other.wasm and to
// a host "tick" that moves the engine's epoch on.
class CallsModule {
 public:
  explicit CallsModule(EngineConfig config, Form form = Form::Compiled)
      : engine_(*Engine::create(config)), store_(std::make_unique<Store>(engine_)) {
    Linker linker(engine_);
    auto other = linker.instantiate(*store_, *compile(*engine_, kl::test_support::read_bytes(KL_WASM_OTHER)));
    EXPECT_TRUE(other.has_value()) << other.error().text();
    EXPECT_TRUE(linker.define_instance(*store_, "other", *other).has_value());
    auto engine = engine_;
    EXPECT_TRUE(linker
                    .define_func("host", "tick", FuncType{},
                                 [engine](Caller&, std::span<const Value>, std::span<Value>) -> Result<void> {
                                   engine->increment_epoch();
                                   return {};
                                 })
                    .has_value());
    auto module = compile(*engine_, kl::test_support::read_bytes(KL_WASM_CALLS));
    EXPECT_TRUE(module.has_value()) << module.error().text();
    if (form == Form::Reloaded) {
      auto bytes = serialise(*engine_, **module);
      EXPECT_TRUE(bytes.has_value());
      module = deserialise(*engine_, *bytes);
      EXPECT_TRUE(module.has_value()) << module.error().text();
    }
    if (config.fuel_metering) {
      EXPECT_TRUE(store_->set_fuel(1'000'000'000).has_value());
    }
    store_->set_epoch_deadline(1'000'000);
    auto inst = linker.instantiate(*store_, *module);
    EXPECT_TRUE(inst.has_value()) << inst.error().text();
    instance_ = *inst;
  }

  Result<std::vector<Value>> call(const char* name, std::vector<Value> args = {}) {
    auto f = store_->get_func(instance_, name);
    if (!f) return std::unexpected(f.error());
    return store_->call(*f, args);
  }
  Value global(const char* name) {
    auto g = store_->get_export(instance_, name);
    EXPECT_TRUE(g.has_value()) << name;
    return g ? store_->global_get(Global{g->index}) : Value{};
  }
  Store& store() { return *store_; }
  Engine& engine() { return *engine_; }

 private:
  std::shared_ptr<Engine> engine_;
  std::unique_ptr<Store> store_;
  Instance instance_;
};

TrapCode trap_code(const Result<std::vector<Value>>& r) {
  if (r || !trap_of(r.error())) return TrapCode::Host;
  return trap_of(r.error())->code;
}

// Each function reads a local where a path may reach the read without the
// write, after a call that left -1 in every slot below.
TEST(Calls, LocalsThatMayBeReadFirstAreZero) {
  struct Case {
    const char* func;
    std::vector<Value> args;
    Value result;
  };
  const std::vector<Case> cases = {
      {"t_after_block", {i32(1)}, i32(0)},      {"t_after_block", {i32(0)}, i32(7)},
      {"t_after_then", {i32(0)}, i32(0)},       {"t_after_then", {i32(1)}, i32(5)},
      {"t_after_else", {i32(1)}, i32(0)},       {"t_after_else", {i32(0)}, i32(6)},
      {"t_loop_sum", {i32(5)}, i32(10)},        {"t_after_nested", {i32(1)}, i32(0)},
      {"t_after_nested", {i32(0)}, i32(8)},     {"t_after_table", {i32(1)}, i32(0)},
      {"t_after_table", {i32(7)}, i32(0)},      {"t_after_table", {i32(0)}, i32(9)},
      {"t_written_first", {i32(1)}, i32(41)},   {"t_written_first", {i32(0)}, i32(1)},
      {"t_wide_locals", {}, Value::i64(0)},
  };
  for (Form form : {Form::Compiled, Form::WithChecks, Form::Reloaded}) {
    CallsModule m(config_for(form), form);
    for (const Case& c : cases) {
      auto r = m.call(c.func, c.args);
      ASSERT_TRUE(r.has_value()) << c.func << ": " << r.error().text();
      EXPECT_EQ(*r, std::vector<Value>{c.result}) << c.func << "(" << (c.args.empty() ? 0 : c.args[0].bits)
                                                  << ") in form " << static_cast<int>(form);
    }
  }
}

// A call at the depth limit runs; one more traps, and the store runs again.
TEST(Calls, DeepRecursionTrapsAtTheCallDepthLimit) {
  EngineConfig config;
  config.max_call_depth = 50;
  CallsModule m(config);
  EXPECT_EQ(m.call("depth", {i32(49)}).value(), std::vector<Value>{i32(49)});  // 50 frames
  EXPECT_EQ(trap_code(m.call("depth", {i32(50)})), TrapCode::StackExhausted);
  EXPECT_EQ(trap_code(m.call("depth", {i32(100000)})), TrapCode::StackExhausted);
  EXPECT_EQ(m.call("depth", {i32(49)}).value(), std::vector<Value>{i32(49)});
}

// Large frames exhaust the value stack well within the depth limit.
TEST(Calls, LargeFramesTrapAtTheValueStackLimit) {
  EngineConfig config;
  config.max_call_depth = 100;
  config.max_value_stack = 64 * 20;
  CallsModule m(config);
  EXPECT_EQ(m.call("big", {i32(10)}).value(), std::vector<Value>{i32(0)});
  EXPECT_EQ(trap_code(m.call("big", {i32(50)})), TrapCode::StackExhausted);
  EXPECT_EQ(m.call("big", {i32(10)}).value(), std::vector<Value>{i32(0)});
}

// Calls check the epoch deadline: code without loops cannot run past it.
TEST(Calls, TheEpochDeadlineStopsCodeWithoutLoops) {
  EngineConfig config;
  config.epoch_interruption = true;
  {
    CallsModule m(config);
    m.store().set_epoch_deadline(1);
    EXPECT_EQ(trap_code(m.call("tick_then_call")), TrapCode::Interrupt);
    // The call after the tick trapped before its callee ran.
    EXPECT_EQ(m.global("count"), i32(1));
  }
  CallsModule m(config);
  m.store().set_epoch_deadline(2);
  std::atomic<bool> stop{false};
  std::thread ticker([&] {
    while (!stop) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      m.engine().increment_epoch();
    }
  });
  auto r = m.call("fib", {i32(45)});
  stop = true;
  ticker.join();
  EXPECT_EQ(trap_code(r), TrapCode::Interrupt);
}

// Fuel counts the instructions of the binary, calls and returns included:
// the exact amounts of runs with and without loops, and one unit less runs
// out.
TEST(Calls, FuelCountsEveryCallAsBefore) {
  EngineConfig config;
  config.fuel_metering = true;
  CallsModule m(config);
  struct Case {
    const char* func;
    std::int32_t arg;
    std::uint64_t fuel;
  };
  for (const Case& c : {Case{"fib", 10, 2832}, Case{"depth", 30, 341}, Case{"t_loop_sum", 100, 1601}}) {
    ASSERT_TRUE(m.store().set_fuel(1'000'000).has_value());
    ASSERT_TRUE(m.call(c.func, {i32(c.arg)}).has_value()) << c.func;
    EXPECT_EQ(1'000'000 - *m.store().get_fuel(), c.fuel) << c.func;
    ASSERT_TRUE(m.store().set_fuel(c.fuel).has_value());
    EXPECT_TRUE(m.call(c.func, {i32(c.arg)}).has_value()) << c.func;
    ASSERT_TRUE(m.store().set_fuel(c.fuel - 1).has_value());
    EXPECT_EQ(trap_code(m.call(c.func, {i32(c.arg)})), TrapCode::OutOfFuel) << c.func;
  }
}

TEST(Calls, CallsIntoAnotherInstanceReturnToTheCallersMemory) {
  for (Form form : {Form::Compiled, Form::WithChecks, Form::Reloaded}) {
    CallsModule m(config_for(form), form);
    EXPECT_EQ(m.call("cross").value(), (std::vector<Value>{i32(11), i32(22)}));
    EXPECT_EQ(m.call("cross_indirect").value(), (std::vector<Value>{i32(11), i32(22)}));
  }
}

}  // namespace
}  // namespace kl::wasm::engine
