// The code shapes the translator folds and fuses (data/shapes.wat), run as
// compiled, with fuel and epoch checks, and after a serialisation round trip.
#include <gtest/gtest.h>

#include <optional>

#include "kl-wasm/engine/engine.hpp"
#include "tests/support/files.hpp"

namespace kl::wasm::engine {
namespace {

std::vector<std::uint8_t> shapes() { return kl::test_support::read_bytes(KL_WASM_SHAPES); }

Value i32(std::int64_t v) { return Value::i32(static_cast<std::int32_t>(v)); }
Value i64(std::int64_t v) { return Value::i64(v); }

struct Case {
  const char* func;
  std::vector<Value> args;
  std::vector<Value> results;  // empty: traps with `trap`
  std::optional<TrapCode> trap = std::nullopt;
};

// In order: some cases read memory that earlier ones wrote.
const std::vector<Case> kCases = {
    {"store_i64_immediates", {}, {i64(-2), i64(0x1234567890)}},
    {"store_narrow_immediates", {}, {i32(0x2345FFAB)}},
    {"load_added_address", {i32(-4)}, {i32(77)}},
    {"load_added_address", {i32(0xFFFF0000)}, {}, TrapCode::MemoryOutOfBounds},
    {"store_added_address", {i32(0), i32(55)}, {i32(55)}},
    {"store_added_address", {i32(-8), i32(66)}, {i32(55)}},
    {"load_added_address", {i32(-4)}, {i32(77)}},
    {"shl_add", {i32(3), i32(100)}, {i32(11), i32(112)}},
    {"shl_add", {i32(0x80000001), i32(1)}, {i32(7), i32(5)}},
    {"high_half", {i64(0x123456789ABCDEF0)}, {i32(0x12345678), i32(0x1234567)}},
    {"bit_test", {i32(0)}, {i32(111)}},
    {"bit_test", {i32(7)}, {i32(0)}},
    {"bit_test", {i32(5)}, {i32(100)}},
    {"bit_test", {i32(2)}, {i32(11)}},
    {"table_index", {i32(2)}, {i32(10)}},
    {"table_index", {i32(3)}, {i32(11)}},
    {"table_index", {i32(4)}, {i32(12)}},
    {"table_index", {i32(5)}, {i32(13)}},
    {"table_index", {i32(0)}, {i32(13)}},
    {"table_index", {i32(1)}, {i32(13)}},
    {"table_carry", {i32(0)}, {i32(1008)}},
    {"table_carry", {i32(1)}, {i32(8)}},
    {"table_carry", {i32(2)}, {i32(1008)}},
    {"stack_frame", {}, {i32(4096), i32(5)}},
    {"fib", {i32(0)}, {i32(0)}},
    {"fib", {i32(1)}, {i32(1)}},
    {"fib", {i32(20)}, {i32(6765)}},
    {"pending_reads", {i32(5)}, {i32(99)}},
    {"pending_across_block", {i32(3), i32(1)}, {i32(9)}},
    {"pending_across_block", {i32(3), i32(0)}, {i32(150)}},
    {"constant_left", {i32(3)}, {i32(7), i32(1), i32(8), i32(33)}},
    {"constant_left", {i32(-1)}, {i32(11), i32(0), i32(0x80000000), i32(0)}},
    {"compare_branches", {i32(1), i32(2)}, {i32(3)}},
    {"compare_branches", {i32(-1), i32(2)}, {i32(2)}},
    {"compare_branches", {i32(-10), i32(0)}, {i32(0)}},
    {"carry_down", {i32(1)}, {i32(43)}},
    {"carry_down", {i32(0)}, {i32(41)}},
    {"return_two", {i32(1)}, {i32(9), i64(-3)}},
    {"return_two", {i32(0)}, {i32(1), i64(2)}},
    {"calls", {i32(5)}, {i32(109)}},
    {"call_indirect", {i32(0), i32(10)}, {i32(17)}},
    {"call_indirect", {i32(1), i32(10)}, {i32(3)}},
    {"call_indirect", {i32(2), i32(10)}, {}, TrapCode::UndefinedElement},
    {"select_constants", {i32(1)}, {i32(3), i64(7)}},
    {"select_constants", {i32(0)}, {i32(4), i64(-1)}},
    {"copy_words", {i32(5)}, {i64(0x400000004)}},
};

void run_cases(const std::shared_ptr<Engine>& engine, const ModulePtr& module) {
  Linker linker(engine);
  auto pre = linker.instantiate_pre(module);
  ASSERT_TRUE(pre.has_value()) << pre.error().text();
  Store store(engine);
  if (engine->config().fuel_metering) {
    ASSERT_TRUE(store.set_fuel(1'000'000'000).has_value());
  }
  store.set_epoch_deadline(1'000'000);
  auto inst = (*pre)->instantiate(store);
  ASSERT_TRUE(inst.has_value()) << inst.error().text();
  for (const Case& c : kCases) {
    auto f = store.get_func(*inst, c.func);
    ASSERT_TRUE(f.has_value()) << c.func;
    auto r = store.call(*f, c.args);
    if (c.trap) {
      ASSERT_FALSE(r.has_value()) << c.func;
      ASSERT_NE(trap_of(r.error()), nullptr) << c.func << ": " << r.error().text();
      EXPECT_EQ(trap_of(r.error())->code, *c.trap) << c.func;
      continue;
    }
    ASSERT_TRUE(r.has_value()) << c.func << ": " << r.error().text();
    EXPECT_EQ(*r, c.results) << c.func << " with " << (c.args.empty() ? 0 : c.args[0].bits);
  }
}

TEST(Translate, FoldedAndFusedShapesKeepTheirMeaning) {
  auto engine = *Engine::create({});
  auto module = compile(*engine, shapes());
  ASSERT_TRUE(module.has_value()) << module.error().text();
  run_cases(engine, *module);
}

TEST(Translate, ShapesWithFuelAndEpochChecks) {
  EngineConfig config;
  config.fuel_metering = true;
  config.epoch_interruption = true;
  auto engine = *Engine::create(config);
  auto module = compile(*engine, shapes());
  ASSERT_TRUE(module.has_value()) << module.error().text();
  run_cases(engine, *module);
}

TEST(Translate, ShapesAfterASerialisationRoundTrip) {
  auto engine = *Engine::create({});
  auto bytes = precompile(*engine, shapes());
  ASSERT_TRUE(bytes.has_value()) << bytes.error().text();
  auto module = deserialise(*engine, *bytes);
  ASSERT_TRUE(module.has_value()) << module.error().text();
  run_cases(engine, *module);
}

}  // namespace
}  // namespace kl::wasm::engine
