// The serialised form: a round trip works, and damaged, truncated or foreign
// bytes are refused without crashing.
#include <gtest/gtest.h>


#include "kl-wasm/engine/engine.hpp"
#include "tests/support/files.hpp"

namespace kl::wasm::engine {
namespace {

std::vector<std::uint8_t> probe() { return kl::test_support::read_bytes(KL_WASM_PROBE); }

TEST(Serialise, RoundTripRunsTheSameCode) {
  auto engine = *Engine::create({});
  auto bytes = precompile(*engine, probe());
  ASSERT_TRUE(bytes.has_value()) << bytes.error().text();
  auto m = deserialise(*engine, *bytes);
  ASSERT_TRUE(m.has_value()) << m.error().text();
  EXPECT_EQ(module_imports(**m).size(), module_imports(**compile(*engine, probe())).size());
  // Serialising the loaded module gives the same bytes again.
  EXPECT_EQ(module_digest(**m), module_digest(**compile(*engine, probe())));
  auto again = serialise(*engine, **m);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *bytes);

  Linker linker(engine);
  ASSERT_TRUE(add_wasi(linker).has_value());
  auto pre = linker.instantiate_pre(*m);
  ASSERT_TRUE(pre.has_value()) << pre.error().text();
  Store store(engine);
  WasiConfig wasi;
  wasi.args = {"module", "nothing"};
  store.set_wasi(std::move(wasi));
  auto inst = (*pre)->instantiate(store);
  ASSERT_TRUE(inst.has_value()) << inst.error().text();
  auto r = store.call(*store.get_func(*inst, "_start"), {});
  ASSERT_FALSE(r.has_value());
  ASSERT_NE(proc_exit_of(r.error()), nullptr);
  EXPECT_EQ(proc_exit_of(r.error())->code, 2);
}

TEST(Serialise, TruncatedBytesAreRefused) {
  auto engine = *Engine::create({});
  auto bytes = *precompile(*engine, probe());
  // Every prefix is refused; stepping keeps the test quick.
  for (std::size_t n = 0; n < bytes.size(); n += (n < 256 ? 1 : 997)) {
    std::span<const std::uint8_t> prefix(bytes.data(), n);
    EXPECT_FALSE(deserialise(*engine, prefix).has_value()) << n;
  }
}

TEST(Serialise, DamagedBytesAreRefused) {
  auto engine = *Engine::create({});
  auto bytes = *precompile(*engine, probe());
  for (std::size_t at : {std::size_t{0}, std::size_t{9}, std::size_t{20}, bytes.size() / 2, bytes.size() - 1}) {
    auto copy = bytes;
    copy[at] ^= 0x40;
    EXPECT_FALSE(deserialise(*engine, copy).has_value()) << at;
  }
  std::vector<std::uint8_t> noise(4096);
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<std::uint8_t>(i * 131 + 7);
  EXPECT_FALSE(deserialise(*engine, noise).has_value());
  EXPECT_FALSE(deserialise(*engine, probe()).has_value());  // a plain module is not a compiled one
}

TEST(Serialise, ForeignEngineIsRefused) {
  auto plain = *Engine::create({});
  EngineConfig metered;
  metered.fuel_metering = true;
  auto fuel = *Engine::create(metered);
  EXPECT_NE(plain->compatibility_description(), fuel->compatibility_description());
  auto bytes = *precompile(*plain, probe());
  auto m = deserialise(*fuel, bytes);
  ASSERT_FALSE(m.has_value());
  EXPECT_EQ(m.error().message(), "compiled module: made by an engine with other settings");
  // Equal settings are compatible across engines.
  EXPECT_TRUE(deserialise(**Engine::create({}), bytes).has_value());
  // A module compiled by one engine does not link in another.
  Linker linker(fuel);
  EXPECT_FALSE(linker.instantiate_pre(*compile(*plain, probe())).has_value());
}

}  // namespace
}  // namespace kl::wasm::engine
