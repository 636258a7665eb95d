// The engine as the plug-in host uses it: a WASI command built from C, run
// with in-memory streams, limits, fuel and an epoch deadline.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "kl-wasm/engine/engine.hpp"
#include "tests/support/files.hpp"

namespace kl::wasm::engine {
namespace {

using kl::test_support::read_bytes;

class TestPipe : public WasiOutputPipe {
 public:
  explicit TestPipe(std::uint64_t capacity) : capacity_(capacity) {}
  std::uint64_t writable() const override { return capacity_ - data.size(); }
  bool write(std::span<const std::uint8_t> bytes) override {
    if (bytes.size() > writable()) return false;
    data.append(bytes.begin(), bytes.end());
    return true;
  }
  std::string data;

 private:
  std::uint64_t capacity_;
};

class FixedClock : public WasiWallClock {
 public:
  WasiTimestamp now() override { return {1700000000, 123456789}; }
};

class CountingRandom : public WasiRandom {
 public:
  void fill(std::span<std::uint8_t> out) override {
    for (auto& b : out) b = static_cast<std::uint8_t>(next_++ % 32);
  }

 private:
  std::uint32_t next_ = 0;
};

struct Outcome {
  Result<std::vector<Value>> result;
  std::string out, err;
};

class WasiRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { probe_ = read_bytes(KL_WASM_PROBE); }

  Outcome run(const std::string& what, EngineConfig config = {}, std::string input = "",
              std::optional<std::uint64_t> fuel = std::nullopt, std::uint64_t ticks = 0,
              std::uint64_t memory_limit = 512u << 20) {
    auto engine = *Engine::create(config);
    Linker linker(engine);
    EXPECT_TRUE(add_wasi(linker).has_value());
    auto module = compile(*engine, probe_);
    EXPECT_TRUE(module.has_value()) << module.error().text();
    auto pre = linker.instantiate_pre(*module);
    EXPECT_TRUE(pre.has_value()) << pre.error().text();
    Store store(engine);
    ResourceLimits limits;
    limits.max_memory_bytes = memory_limit;
    limits.max_instances = 1;
    limits.max_tables = 4;
    limits.max_memories = 1;
    store.set_limits(limits);
    auto out = std::make_shared<TestPipe>(1 << 20);
    auto err = std::make_shared<TestPipe>(64);
    WasiConfig wasi;
    wasi.args = {"module", what};
    wasi.stdin_bytes.assign(input.begin(), input.end());
    wasi.stdout_pipe = out;
    wasi.stderr_pipe = err;
    wasi.wall_clock = std::make_shared<FixedClock>();
    wasi.random = std::make_shared<CountingRandom>();
    store.set_wasi(std::move(wasi));
    if (fuel) {
      EXPECT_TRUE(store.set_fuel(*fuel).has_value());
    }
    if (ticks) store.set_epoch_deadline(ticks);
    std::atomic<bool> stop{false};
    std::thread ticker([&] {
      while (!stop) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        engine->increment_epoch();
      }
    });
    Outcome o{kl::core::fail("not run"), "", ""};
    auto inst = (*pre)->instantiate(store);
    if (!inst) {
      o.result = std::unexpected(inst.error());
    } else {
      auto start = store.get_func(*inst, "_start");
      EXPECT_TRUE(start.has_value());
      o.result = store.call(*start, {});
    }
    stop = true;
    ticker.join();
    o.out = out->data;
    o.err = err->data;
    return o;
  }

  static std::vector<std::uint8_t> probe_;
};
std::vector<std::uint8_t> WasiRun::probe_;

TEST_F(WasiRun, StdinArgumentsAndStdout) {
  auto o = run("echo", {}, "hello request");
  ASSERT_TRUE(o.result.has_value()) << o.result.error().text();
  EXPECT_EQ(o.out, "hello request|argc=2 argv0=module\n");
  auto empty = run("echo", {}, "");
  ASSERT_TRUE(empty.result.has_value());
  EXPECT_EQ(empty.out, "|argc=2 argv0=module\n");
}

TEST_F(WasiRun, FixedClockAndRandom) {
  auto c = run("clock");
  ASSERT_TRUE(c.result.has_value()) << c.result.error().text();
  EXPECT_EQ(c.out, "1700000000.123456789\n");
  auto r = run("random");
  ASSERT_TRUE(r.result.has_value());
  EXPECT_EQ(r.out,
            "000102030405060708090a0b0c0d0e0f10111213 "
            "1415161718191a1b1c1d1e1f0001020304050607\n");
}

TEST_F(WasiRun, ProcExitCarriesTheCode) {
  auto o = run("exit");
  ASSERT_FALSE(o.result.has_value());
  const ProcExit* e = proc_exit_of(o.result.error());
  ASSERT_NE(e, nullptr) << o.result.error().text();
  EXPECT_EQ(e->code, 7);
  EXPECT_EQ(o.err, "leaving");
  auto ok = run("nothing");  // main returns 2
  ASSERT_FALSE(ok.result.has_value());
  ASSERT_NE(proc_exit_of(ok.result.error()), nullptr);
  EXPECT_EQ(proc_exit_of(ok.result.error())->code, 2);
}

TEST_F(WasiRun, TrapsAreTold) {
  auto o = run("trap");
  ASSERT_FALSE(o.result.has_value());
  ASSERT_NE(trap_of(o.result.error()), nullptr);
  EXPECT_EQ(trap_of(o.result.error())->code, TrapCode::Unreachable);
}

TEST_F(WasiRun, EpochDeadlineInterruptsLoops) {
  EngineConfig cfg;
  cfg.epoch_interruption = true;
  auto start = std::chrono::steady_clock::now();
  auto o = run("loop", cfg, "", std::nullopt, 20);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(o.result.has_value());
  ASSERT_NE(trap_of(o.result.error()), nullptr);
  EXPECT_EQ(trap_of(o.result.error())->code, TrapCode::Interrupt);
  EXPECT_LT(took, std::chrono::seconds(5));
}

TEST_F(WasiRun, FuelRunsOut) {
  EngineConfig cfg;
  cfg.fuel_metering = true;
  auto o = run("loop", cfg, "", 1'000'000);
  ASSERT_FALSE(o.result.has_value());
  ASSERT_NE(trap_of(o.result.error()), nullptr);
  EXPECT_EQ(trap_of(o.result.error())->code, TrapCode::OutOfFuel);
  auto enough = run("echo", cfg, "x", 10'000'000);
  EXPECT_TRUE(enough.result.has_value()) << enough.result.error().text();
  Store store(*Engine::create({}));
  EXPECT_FALSE(store.set_fuel(1).has_value());
}

TEST_F(WasiRun, MemoryLimitRefusesGrowth) {
  auto o = run("grow", {}, "", std::nullopt, 0, 64u << 20);
  ASSERT_TRUE(o.result.has_value()) << o.result.error().text();
  EXPECT_EQ(o.out, "-1 small ok\n");
  // The module's initial memory does not fit a tiny limit at all.
  auto tiny = run("echo", {}, "", std::nullopt, 0, 65536);
  ASSERT_FALSE(tiny.result.has_value());
  ASSERT_NE(trap_of(tiny.result.error()), nullptr);
  EXPECT_EQ(trap_of(tiny.result.error())->code, TrapCode::Instantiation);
}

TEST_F(WasiRun, PollSleepsAndNoFilesExist) {
  auto s = run("sleep");
  ASSERT_TRUE(s.result.has_value()) << s.result.error().text();
  EXPECT_EQ(s.out, "slept\n");
  auto f = run("files");
  ASSERT_TRUE(f.result.has_value());
  EXPECT_EQ(f.out.rfind("open=-1 errno=", 0), 0u) << f.out;
}

TEST_F(WasiRun, FullPipeRefusesWholeWrites) {
  auto o = run("flood");
  ASSERT_TRUE(o.result.has_value()) << o.result.error().text();
  EXPECT_EQ(o.out.size(), 100'000u);
  auto small = std::make_shared<TestPipe>(2500);
  EXPECT_TRUE(small->write(std::vector<std::uint8_t>(2000, 1)));
  EXPECT_FALSE(small->write(std::vector<std::uint8_t>(1000, 1)));
}

TEST(Engine, OnePreparedModuleRunsOnSeveralThreads) {
  const std::vector<std::uint8_t> probe = read_bytes(KL_WASM_PROBE);
  EngineConfig cfg;
  cfg.epoch_interruption = true;
  auto engine = *Engine::create(cfg);
  Linker linker(engine);
  ASSERT_TRUE(add_wasi(linker).has_value());
  auto pre = *linker.instantiate_pre(*compile(*engine, probe));
  std::vector<std::string> outputs(6);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < outputs.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 5; ++round) {
        Store store(engine);
        auto out = std::make_shared<TestPipe>(1 << 16);
        WasiConfig wasi;
        wasi.args = {"module", "echo"};
        std::string input = "thread " + std::to_string(t);
        wasi.stdin_bytes.assign(input.begin(), input.end());
        wasi.stdout_pipe = out;
        store.set_wasi(std::move(wasi));
        store.set_epoch_deadline(100000);
        auto inst = pre->instantiate(store);
        if (!inst) return;
        auto r = store.call(*store.get_func(*inst, "_start"), {});
        if (r) outputs[t] = out->data;
        engine->increment_epoch();
      }
    });
  }
  for (auto& th : threads) th.join();
  for (std::size_t t = 0; t < outputs.size(); ++t)
    EXPECT_EQ(outputs[t], "thread " + std::to_string(t) + "|argc=2 argv0=module\n");
}

// A module importing every function of wasi_snapshot_preview1 with its
// signature links against add_wasi.
TEST(Engine, EveryWasiPreview1FunctionIsDefined) {
  struct Import {
    const char* name;
    const char* params;  // i: i32, l: i64
    bool result;
  };
  const Import all[] = {
      {"args_get", "ii", true}, {"args_sizes_get", "ii", true}, {"environ_get", "ii", true},
      {"environ_sizes_get", "ii", true}, {"clock_res_get", "ii", true}, {"clock_time_get", "ili", true},
      {"fd_advise", "illi", true}, {"fd_allocate", "ill", true}, {"fd_close", "i", true},
      {"fd_datasync", "i", true}, {"fd_fdstat_get", "ii", true}, {"fd_fdstat_set_flags", "ii", true},
      {"fd_fdstat_set_rights", "ill", true}, {"fd_filestat_get", "ii", true}, {"fd_filestat_set_size", "il", true},
      {"fd_filestat_set_times", "illi", true}, {"fd_pread", "iiili", true}, {"fd_prestat_get", "ii", true},
      {"fd_prestat_dir_name", "iii", true}, {"fd_pwrite", "iiili", true}, {"fd_read", "iiii", true},
      {"fd_readdir", "iiili", true}, {"fd_renumber", "ii", true}, {"fd_seek", "ilii", true},
      {"fd_sync", "i", true}, {"fd_tell", "ii", true}, {"fd_write", "iiii", true},
      {"path_create_directory", "iii", true}, {"path_filestat_get", "iiiii", true},
      {"path_filestat_set_times", "iiiilli", true}, {"path_link", "iiiiiii", true},
      {"path_open", "iiiiillii", true}, {"path_readlink", "iiiiii", true}, {"path_remove_directory", "iii", true},
      {"path_rename", "iiiiii", true}, {"path_symlink", "iiiii", true}, {"path_unlink_file", "iii", true},
      {"poll_oneoff", "iiii", true}, {"proc_exit", "i", false}, {"proc_raise", "i", true},
      {"sched_yield", "", true}, {"random_get", "ii", true}, {"sock_accept", "iii", true},
      {"sock_recv", "iiiiii", true}, {"sock_send", "iiiii", true}, {"sock_shutdown", "ii", true},
  };
  std::vector<std::uint8_t> types, imports;
  auto leb = [](std::vector<std::uint8_t>& out, std::uint32_t v) {
    do {
      std::uint8_t b = v & 0x7F;
      v >>= 7;
      out.push_back(static_cast<std::uint8_t>(b | (v ? 0x80 : 0)));
    } while (v);
  };
  leb(types, std::size(all));
  leb(imports, std::size(all));
  std::uint32_t index = 0;
  for (const Import& i : all) {
    types.push_back(0x60);
    leb(types, static_cast<std::uint32_t>(std::strlen(i.params)));
    for (const char* p = i.params; *p; ++p) types.push_back(*p == 'i' ? 0x7F : 0x7E);
    leb(types, i.result ? 1 : 0);
    if (i.result) types.push_back(0x7F);
    std::string module = "wasi_snapshot_preview1";
    leb(imports, static_cast<std::uint32_t>(module.size()));
    imports.insert(imports.end(), module.begin(), module.end());
    leb(imports, static_cast<std::uint32_t>(std::strlen(i.name)));
    imports.insert(imports.end(), i.name, i.name + std::strlen(i.name));
    imports.push_back(0x00);
    leb(imports, index++);
  }
  std::vector<std::uint8_t> wasm = {0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00};
  for (auto [id, body] : {std::pair{std::uint8_t{1}, &types}, std::pair{std::uint8_t{2}, &imports}}) {
    wasm.push_back(id);
    leb(wasm, static_cast<std::uint32_t>(body->size()));
    wasm.insert(wasm.end(), body->begin(), body->end());
  }
  auto engine = *Engine::create({});
  auto m = compile(*engine, wasm);
  ASSERT_TRUE(m.has_value()) << m.error().text();
  Linker linker(engine);
  ASSERT_TRUE(add_wasi(linker).has_value());
  auto pre = linker.instantiate_pre(*m);
  EXPECT_TRUE(pre.has_value()) << pre.error().text();
}

TEST(Engine, ForeignFunctionReferencesAreRefused) {
  auto engine = *Engine::create({});
  Store store(engine);
  Value bogus{ValType::FuncRef, 0x1234, 0};
  EXPECT_FALSE(store.create_global(GlobalType{ValType::FuncRef, false}, bogus).has_value());
  EXPECT_FALSE(store.create_table(TableType{ValType::FuncRef, Limits{1, std::nullopt}}, bogus).has_value());
  EXPECT_TRUE(store.create_global(GlobalType{ValType::FuncRef, false}, Value::null_ref(ValType::FuncRef)).has_value());
}

TEST(Engine, UnknownImportIsALinkError) {
  auto engine = *Engine::create({});
  // (module (import "env" "f" (func)))
  std::vector<std::uint8_t> wasm = {0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00, 0x01, 0x04, 0x01, 0x60,
                                    0x00, 0x00, 0x02, 0x09, 0x01, 0x03, 'e',  'n',  'v',  0x01, 'f',  0x00, 0x00};
  auto m = compile(*engine, wasm);
  ASSERT_TRUE(m.has_value()) << m.error().text();
  Linker linker(engine);
  ASSERT_TRUE(add_wasi(linker).has_value());
  auto pre = linker.instantiate_pre(*m);
  ASSERT_FALSE(pre.has_value());
  EXPECT_EQ(pre.error().message(), "unknown import \"env\" \"f\"");
}

TEST(Engine, UnknownSimdOperatorIsRefused) {
  auto engine = *Engine::create({});
  // (module (func)) whose body holds the unassigned operator 0xfd 0x9a.
  std::vector<std::uint8_t> wasm = {0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00, 0x01, 0x04, 0x01, 0x60, 0x00,
                                    0x00, 0x03, 0x02, 0x01, 0x00, 0x0a, 0x07, 0x01, 0x05, 0x00, 0xfd, 0x9a, 0x01, 0x0b};
  auto m = compile(*engine, wasm);
  ASSERT_FALSE(m.has_value());
  EXPECT_NE(m.error().message().find("illegal opcode 0xfd 154"), std::string::npos) << m.error().message();
}

TEST(Engine, HostGrowsAMemoryWithinItsMaximumAndTheStoreLimit) {
  auto engine = *Engine::create({});
  Store store(engine);
  ResourceLimits limits;
  limits.max_memory_bytes = 4 * 65536;
  store.set_limits(limits);
  auto memory = store.create_memory(MemoryType{Limits{1, 3}});
  ASSERT_TRUE(memory.has_value()) << memory.error().text();
  store.memory_data(*memory)[0] = 7;
  EXPECT_EQ(store.memory_grow(*memory, 1), std::optional<std::uint64_t>(1));
  EXPECT_EQ(store.memory_grow(*memory, 2), std::nullopt);  // beyond the maximum of 3 pages
  EXPECT_EQ(store.memory_grow(*memory, 0), std::optional<std::uint64_t>(2));
  auto big = store.create_memory(MemoryType{Limits{1, std::nullopt}});
  ASSERT_TRUE(big.has_value());
  EXPECT_EQ(store.memory_grow(*big, 4), std::nullopt);  // beyond the store's 4 pages
  EXPECT_EQ(store.memory_grow(*big, 3), std::optional<std::uint64_t>(1));
  const auto data = store.memory_data(*memory);
  ASSERT_EQ(data.size(), 2u * 65536);
  EXPECT_EQ(data[0], 7);
  EXPECT_EQ(data[65536], 0);
}

}  // namespace
}  // namespace kl::wasm::engine
