// Runs the WebAssembly core test suite: each .wast file, converted to JSON
// and binary modules at build time, is one test that executes every command.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <cstring>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>

#include "kl-wasm/engine/engine.hpp"
#include "tests/support/files.hpp"
#include "tests/support/fixtures.hpp"

namespace kl::wasm::engine {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using kl::test_support::read_bytes;

std::vector<std::string> suite_names() {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(KL_WASM_SUITE_SOURCE_DIR, ec)) {
    if (e.path().extension() == ".wast") names.push_back(e.path().stem().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

class SuiteRunner {
 public:
  SuiteRunner(fs::path dir, const EngineConfig& config) : dir_(std::move(dir)) {
    engine_ = *Engine::create(config);
    store_ = std::make_unique<Store>(engine_);
    // Metered engines get budgets no test comes near.
    if (config.fuel_metering) (void)store_->set_fuel(UINT64_MAX / 2);
    store_->set_epoch_deadline(UINT64_MAX / 2);
    linker_ = std::make_unique<Linker>(engine_);
    add_spectest();
  }

  void run(const json& commands) {
    for (const json& c : commands) {
      line_ = c.value("line", 0);
      command(c);
    }
  }

  int skipped = 0;

 private:
  void add_spectest() {
    auto print = [](Caller&, std::span<const Value>, std::span<Value>) -> Result<void> { return {}; };
    auto def = [&](const char* name, FuncType t) {
      auto f = store_->create_host_func(std::move(t), print);
      ASSERT_TRUE(f.has_value());
      ASSERT_TRUE(linker_->define(*store_, "spectest", name, Extern{ExternKind::Func, f->index}).has_value());
    };
    def("print", {});
    def("print_i32", {{ValType::I32}, {}});
    def("print_i64", {{ValType::I64}, {}});
    def("print_f32", {{ValType::F32}, {}});
    def("print_f64", {{ValType::F64}, {}});
    def("print_i32_f32", {{ValType::I32, ValType::F32}, {}});
    def("print_f64_f64", {{ValType::F64, ValType::F64}, {}});
    auto global = [&](const char* name, Value v) {
      auto g = store_->create_global(GlobalType{v.type, false}, v);
      ASSERT_TRUE(linker_->define(*store_, "spectest", name, Extern{ExternKind::Global, g->index}).has_value());
    };
    global("global_i32", Value::i32(666));
    global("global_i64", Value::i64(666));
    global("global_f32", Value::f32(666.6f));
    global("global_f64", Value::f64(666.6));
    auto table = store_->create_table(TableType{ValType::FuncRef, Limits{10, 20}}, Value::null_ref(ValType::FuncRef));
    ASSERT_TRUE(table.has_value());
    ASSERT_TRUE(linker_->define(*store_, "spectest", "table", Extern{ExternKind::Table, table->index}).has_value());
    auto memory = store_->create_memory(MemoryType{Limits{1, 2}});
    ASSERT_TRUE(memory.has_value());
    ASSERT_TRUE(linker_->define(*store_, "spectest", "memory", Extern{ExternKind::Memory, memory->index}).has_value());
  }

  std::string where() const { return fmt::format("line {}", line_); }

  Result<ModulePtr> load(const json& c) { return compile(*engine_, read_bytes(dir_ / c["filename"].get<std::string>())); }

  void command(const json& c) {
    const std::string type = c["type"];
    if (type == "module") {
      auto m = load(c);
      ASSERT_TRUE(m.has_value()) << where() << ": " << m.error().text();
      auto inst = linker_->instantiate(*store_, *m);
      ASSERT_TRUE(inst.has_value()) << where() << ": " << inst.error().text();
      current_ = *inst;
      if (c.contains("name")) named_[c["name"]] = *inst;
    } else if (type == "register") {
      Instance inst = c.contains("name") ? named_.at(c["name"]) : current_;
      ASSERT_TRUE(linker_->define_instance(*store_, c["as"].get<std::string>(), inst).has_value());
    } else if (type == "assert_invalid" || type == "assert_malformed") {
      if (c.value("module_type", "binary") != "binary") {
        ++skipped;  // a text-format module: the engine reads binary modules only
        return;
      }
      auto m = load(c);
      EXPECT_FALSE(m.has_value()) << where() << ": module should be refused (" << c.value("text", "") << ")";
    } else if (type == "assert_unlinkable" || type == "assert_uninstantiable") {
      auto m = load(c);
      ASSERT_TRUE(m.has_value()) << where() << ": " << m.error().text();
      auto inst = linker_->instantiate(*store_, *m);
      EXPECT_FALSE(inst.has_value()) << where() << ": instantiation should fail (" << c.value("text", "") << ")";
      if (!inst && type == "assert_uninstantiable") {
        EXPECT_NE(trap_of(inst.error()), nullptr) << where() << ": " << inst.error().text();
      }
    } else if (type == "action") {
      auto r = action(c["action"]);
      EXPECT_TRUE(r.has_value()) << where() << ": " << r.error().text();
    } else if (type == "assert_return") {
      auto r = action(c["action"]);
      ASSERT_TRUE(r.has_value()) << where() << ": " << r.error().text();
      const json& expected = c["expected"];
      ASSERT_EQ(r->size(), expected.size()) << where();
      for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_TRUE(matches((*r)[i], expected[i])) << where() << ": result " << i << " is " << (*r)[i].bits
                                                   << ", expected " << expected[i].dump();
      }
    } else if (type == "assert_trap" || type == "assert_exhaustion") {
      auto r = action(c["action"]);
      ASSERT_FALSE(r.has_value()) << where() << ": should trap with " << c.value("text", "");
      const Trap* t = trap_of(r.error());
      ASSERT_NE(t, nullptr) << where() << ": " << r.error().text();
      std::string text = c.value("text", "");
      if (type == "assert_exhaustion") {
        EXPECT_EQ(t->code, TrapCode::StackExhausted) << where();
      } else {
        std::string got(trap_code_text(t->code));
        EXPECT_TRUE(got.rfind(text, 0) == 0 || text.rfind(got, 0) == 0)
            << where() << ": trapped with \"" << got << "\", expected \"" << text << "\"";
      }
    } else {
      ADD_FAILURE() << where() << ": unknown command " << type;
    }
  }

  // A v128 from its lanes: "lane_type" and one text per lane.
  static Value v128_of(const json& v) {
    const std::string lane = v["lane_type"];
    int size = lane == "i8" ? 1 : lane == "i16" ? 2 : (lane == "i32" || lane == "f32") ? 4 : 8;
    std::uint8_t bytes[16] = {};
    int i = 0;
    for (const json& x : v["value"]) {
      std::string t = x.get<std::string>();
      std::uint64_t bits = t.rfind("nan:", 0) == 0 ? 0 : std::stoull(t);
      std::memcpy(bytes + i * size, &bits, size);
      ++i;
    }
    Value out{ValType::V128, 0, 0};
    std::memcpy(&out.bits, bytes, 8);
    std::memcpy(&out.high, bytes + 8, 8);
    return out;
  }

  static bool float_matches(std::uint64_t bits, bool f32, const std::string& text) {
    std::uint64_t exp_mask = f32 ? 0x7F800000ull : 0x7FF0000000000000ull;
    std::uint64_t quiet = f32 ? 0x00400000ull : 0x0008000000000000ull;
    std::uint64_t mag = bits & (f32 ? 0x7FFFFFFFull : 0x7FFFFFFFFFFFFFFFull);
    if (text == "nan:canonical") return mag == (exp_mask | quiet);
    if (text == "nan:arithmetic") return (mag & (exp_mask | quiet)) == (exp_mask | quiet);
    return bits == std::stoull(text);
  }

  static bool v128_matches(const Value& got, const json& want) {
    if (got.type != ValType::V128) return false;
    const std::string lane = want["lane_type"];
    int size = lane == "i8" ? 1 : lane == "i16" ? 2 : (lane == "i32" || lane == "f32") ? 4 : 8;
    std::uint8_t bytes[16];
    std::memcpy(bytes, &got.bits, 8);
    std::memcpy(bytes + 8, &got.high, 8);
    int i = 0;
    for (const json& x : want["value"]) {
      std::uint64_t bits = 0;
      std::memcpy(&bits, bytes + i * size, size);
      std::string t = x.get<std::string>();
      if (lane == "f32" || lane == "f64") {
        if (!float_matches(bits, lane == "f32", t)) return false;
      } else {
        std::uint64_t w = std::stoull(t);
        std::uint64_t mask = size == 8 ? ~0ull : (1ull << (size * 8)) - 1;
        if ((bits & mask) != (w & mask)) return false;
      }
      ++i;
    }
    return true;
  }

  Value parse_value(const json& v) {
    const std::string type = v["type"];
    if (type == "v128") return v128_of(v);
    const std::string text = v["value"].is_string() ? v["value"].get<std::string>() : "";
    auto bits = [&] { return std::stoull(text); };
    if (type == "i32") return Value{ValType::I32, bits() & 0xFFFFFFFFull, 0};
    if (type == "i64") return Value{ValType::I64, bits(), 0};
    if (type == "f32") return Value{ValType::F32, bits(), 0};
    if (type == "f64") return Value{ValType::F64, bits(), 0};
    if (type == "externref") return text == "null" ? Value::null_ref(ValType::ExternRef) : Value::extern_ref(bits());
    if (type == "funcref") return Value::null_ref(ValType::FuncRef);
    ADD_FAILURE() << where() << ": value type " << type;
    return {};
  }

  bool matches(const Value& got, const json& want) {
    const std::string type = want["type"];
    const std::string text = want.contains("value") && want["value"].is_string() ? want["value"].get<std::string>() : "";
    if (type == "v128") return v128_matches(got, want);
    if (type == "f32" || type == "f64") {
      if (got.type != (type == "f32" ? ValType::F32 : ValType::F64)) return false;
      return float_matches(got.bits, type == "f32", text);
    }
    if (type == "funcref") {
      if (got.type != ValType::FuncRef) return false;
      return text == "null" ? got.is_null() : !got.is_null();
    }
    return got == parse_value(want);
  }

  Result<std::vector<Value>> action(const json& a) {
    Instance inst = a.contains("module") ? named_.at(a["module"]) : current_;
    const std::string field = a["field"];
    if (a["type"] == "get") {
      auto e = store_->get_export(inst, field);
      if (!e || e->kind != ExternKind::Global) return kl::core::fail("no global export " + field);
      return std::vector<Value>{store_->global_get(Global{e->index})};
    }
    auto f = store_->get_func(inst, field);
    if (!f) return std::unexpected(f.error());
    std::vector<Value> args;
    for (const json& v : a["args"]) args.push_back(parse_value(v));
    return store_->call(*f, args);
  }

  fs::path dir_;
  std::shared_ptr<Engine> engine_;
  std::unique_ptr<Store> store_;
  std::unique_ptr<Linker> linker_;
  Instance current_;
  std::map<std::string, Instance> named_;
  int line_ = 0;
};

void run_suite(const std::string& name, const EngineConfig& config) {
  fs::path dir = fs::path(KL_WASM_SUITE_JSON_DIR) / name;
  std::ifstream in(dir / (name + ".json"));
  ASSERT_TRUE(in.good()) << "missing converted suite " << (dir / (name + ".json"));
  json doc = json::parse(in, nullptr, false);
  ASSERT_FALSE(doc.is_discarded());
  SuiteRunner runner(dir, config);
  runner.run(doc["commands"]);
  if (runner.skipped)
    std::cout << name << ": skipped " << runner.skipped
              << " assertions on text-format modules (the engine reads binary modules only)\n";
}

class CoreSuite : public ::testing::TestWithParam<std::string> {};

TEST_P(CoreSuite, Passes) { run_suite(GetParam(), EngineConfig{}); }

// The same suite with the fuel and epoch checks the plug-in host compiles in.
TEST_P(CoreSuite, PassesWithFuelAndEpochChecks) {
  EngineConfig config;
  config.fuel_metering = true;
  config.epoch_interruption = true;
  run_suite(GetParam(), config);
}

// Without the fixtures folder there is no suite to instantiate.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(CoreSuite);

// The assertions on text-format modules are not run (the engine reads binary
// modules only). This test says how many, as a skip that the summary lists.
TEST(CoreSuiteCoverage, TextFormatAssertionsAreNotRun) {
  KL_REQUIRE_FIXTURES();
  const std::vector<std::string> names = suite_names();
  ASSERT_FALSE(names.empty()) << "no .wast files under " << KL_WASM_SUITE_SOURCE_DIR;
  std::size_t assertions = 0, files = 0;
  for (const std::string& name : names) {
    std::ifstream in(fs::path(KL_WASM_SUITE_JSON_DIR) / name / (name + ".json"));
    const json doc = json::parse(in, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << name;
    std::size_t here = 0;
    for (const json& c : doc["commands"]) {
      const std::string type = c.value("type", "");
      if ((type == "assert_invalid" || type == "assert_malformed") && c.value("module_type", "binary") != "binary") {
        ++here;
      }
    }
    assertions += here;
    files += here > 0;
  }
  GTEST_SKIP() << assertions << " assertions on text-format modules in " << files << " of " << names.size()
               << " files are not run: the engine reads binary modules only";
}

INSTANTIATE_TEST_SUITE_P(Wast, CoreSuite, ::testing::ValuesIn(suite_names()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           std::string n = info.param;
                           for (char& ch : n)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

}  // namespace
}  // namespace kl::wasm::engine
