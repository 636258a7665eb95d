#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "kl-wasm/module_cache.hpp"
#include "kl-wasm/plugin_run.hpp"
#include "kl-wasm/runtime.hpp"
#include "kl-wasm/test/test_support.hpp"

namespace kl::wasm {
namespace {

using test::plugin;
using ::testing::HasSubstr;

std::unique_ptr<PluginRuntime> make_runtime(RuntimeConfig config = {}) {
  auto runtime = plugin_runtime_new(std::move(config));
  EXPECT_TRUE(runtime.has_value()) << plugin_error_display(runtime.error());
  return runtime ? std::move(*runtime) : nullptr;
}

OffsetDateTime time_of(const char* text) {
  auto t = parse_default_time(text);
  EXPECT_TRUE(t.has_value()) << text;
  return t ? *t : OffsetDateTime{};
}

// Runs a test plug-in once on a fresh runtime.
PluginResult<std::string> run(const std::string& name, std::string_view request, RuntimeConfig config = {},
                              const char* time = "2024-01-02T03:04:05Z") {
  auto runtime = make_runtime(std::move(config));
  const std::vector<std::uint8_t> module = plugin(name);
  return plugin_run(*runtime, ModuleSource::bytes(module), request, time_of(time));
}

std::string display(const PluginResult<std::string>& r) {
  return r ? "success: " + r->substr(0, 200) : plugin_error_display(r.error());
}

TEST(PluginRun, AnswerIsTheCapturedStandardOutput) {
  auto out = run("echo", R"({"abi":1,"events":[1,2,3]})");
  ASSERT_TRUE(out.has_value()) << display(out);
  EXPECT_EQ(*out, R"({"abi":1,"events":[1,2,3]})");
}

TEST(PluginRun, AnEmptyRequestIsAnEndedStandardInput) {
  auto out = run("echo", "");
  ASSERT_TRUE(out.has_value()) << display(out);
  EXPECT_EQ(*out, "");
}

TEST(PluginRun, ARequestOfExactlyTheLimitRunsAndOneMoreByteDoesNot) {
  RuntimeConfig config;
  config.request_limit = 1000;
  auto runtime = make_runtime(config);
  const std::vector<std::uint8_t> module = plugin("echo");
  const std::string request(1000, 'r');
  auto fits = plugin_run(*runtime, ModuleSource::bytes(module), request, OffsetDateTime{});
  ASSERT_TRUE(fits.has_value()) << display(fits);
  EXPECT_EQ(*fits, request);
  auto over = plugin_run(*runtime, ModuleSource::bytes(module), request + "r", OffsetDateTime{});
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(display(over), "invalid request: request larger than 1000 bytes");
}

TEST(PluginRun, ExitCodesDecideTheOutcome) {
  auto zero = run("exit_code", R"({"code":0})");
  ASSERT_TRUE(zero.has_value()) << display(zero);
  EXPECT_EQ(*zero, R"({"exited":0})");

  auto three = run("exit_code", R"({"code":3})");
  ASSERT_FALSE(three.has_value());
  const auto* exit = three.error().get<PluginError::Exit>();
  ASSERT_NE(exit, nullptr) << display(three);
  EXPECT_EQ(exit->code, 3);
  EXPECT_EQ(exit->stderr, "exiting with 3\n");
  EXPECT_EQ(display(three), "the module exited with code 3: exiting with 3\n");
}

TEST(PluginRun, ATrapKeepsTheEngineTextAndStandardError) {
  auto out = run("trap", "{}");
  ASSERT_FALSE(out.has_value());
  const auto* trap = out.error().get<PluginError::Trap>();
  ASSERT_NE(trap, nullptr) << display(out);
  EXPECT_THAT(trap->message, HasSubstr("unreachable"));
  EXPECT_EQ(trap->stderr, "about to trap\n");
  EXPECT_EQ(display(out), "the module trapped: " + trap->message + "; stderr: about to trap\n");
}

TEST(PluginRun, WithoutAProperStartFunctionTheRunTraps) {
  for (const char* name : {"no_start", "start_with_params"}) {
    auto out = run(name, "{}");
    ASSERT_FALSE(out.has_value()) << name;
    const auto* trap = out.error().get<PluginError::Trap>();
    ASSERT_NE(trap, nullptr) << name << ": " << display(out);
    EXPECT_EQ(trap->stderr, "") << name;
    EXPECT_THAT(trap->message, HasSubstr("_start")) << name;
  }
}

TEST(PluginRun, AModuleThatNeverReturnsTimesOutAfterFiveSeconds) {
  const auto start = std::chrono::steady_clock::now();
  auto out = run("loop", "{}");
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_FALSE(out.has_value());
  ASSERT_NE(out.error().get<PluginError::Timeout>(), nullptr) << display(out);
  EXPECT_EQ(display(out), "the module ran longer than 5s");
  // The deadline never fires early. How late it fires depends on when a busy
  // machine schedules the epoch ticker, so the upper bound only catches a run
  // that the deadline did not stop.
  EXPECT_GE(seconds, 4.9);
  EXPECT_LT(seconds, 60.0);
}

TEST(PluginRun, TheTimeoutIsTheRuntimes) {
  RuntimeConfig config;
  config.timeout = Duration{0, 250'000'000};
  auto out = run("loop", "{}", config);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(display(out), "the module ran longer than 250ms");
}

TEST(PluginRun, FuelRunsOut) {
  RuntimeConfig config;
  config.fuel = 1'000'000;
  auto out = run("loop", "{}", config);
  ASSERT_FALSE(out.has_value());
  ASSERT_NE(out.error().get<PluginError::OutOfFuel>(), nullptr) << display(out);
  EXPECT_EQ(display(out), "the module ran out of fuel");

  // Enough fuel for a short run.
  config.fuel = 100'000'000;
  auto echo = run("echo", "hello", config);
  ASSERT_TRUE(echo.has_value()) << display(echo);
  EXPECT_EQ(*echo, "hello");
}

TEST(PluginRun, MemoryGrowthPastTheLimitIsRefusedAndTheModuleGoesOn) {
  RuntimeConfig config;
  config.memory_limit = 64 * 65536;  // 4 MiB
  struct Case {
    const char* request;
    const char* answer;
  };
  // The module starts with 2 pages.
  const Case cases[] = {
      {R"({"pages":62})", R"({"before":2,"grow":2,"after":64})"},
      {R"({"pages":63})", R"({"before":2,"grow":-1,"after":2})"},
  };
  for (const Case& c : cases) {
    auto out = run("grow", c.request, config);
    ASSERT_TRUE(out.has_value()) << display(out);
    EXPECT_EQ(*out, c.answer);
  }
  // Past 512 MiB with the default limit, directly and through malloc.
  auto out = run("grow", R"({"pages":8191})");
  ASSERT_TRUE(out.has_value()) << display(out);
  EXPECT_EQ(*out, R"({"before":2,"grow":-1,"after":2})");
  auto big = run("grow", R"({"malloc":600000000})");
  ASSERT_TRUE(big.has_value()) << display(big);
  EXPECT_EQ(*big, R"({"allocated":false})");
  auto small = run("grow", R"({"malloc":6000000})");
  ASSERT_TRUE(small.has_value()) << display(small);
  EXPECT_EQ(*small, R"({"allocated":true})");
}

TEST(PluginRun, AnInitialMemoryAboveTheLimitFailsInstantiationAsTrap) {
  auto out = run("huge_memory", "{}");
  ASSERT_FALSE(out.has_value());
  const auto* trap = out.error().get<PluginError::Trap>();
  ASSERT_NE(trap, nullptr) << display(out);
  EXPECT_EQ(trap->stderr, "");
}

TEST(PluginRun, AWriteThatDoesNotFitIsRefusedWholeAndALaterOneThatFitsIsKept) {
  RuntimeConfig config;
  config.stdout_limit = 1000;
  auto out = run("flood", "[[1,600],[1,600],[1,400],[1,1],[0,0]]", config);
  ASSERT_TRUE(out.has_value()) << display(out);
  EXPECT_EQ(*out, std::string(600, 'a') + std::string(400, 'c'));
}

TEST(PluginRun, StandardOutputHoldsThirtyTwoMebibytes) {
  auto out = run("flood", "[[1,33554432],[1,1],[0,0]]");
  ASSERT_TRUE(out.has_value()) << display(out);
  EXPECT_EQ(out->size(), 33'554'432u);
  EXPECT_EQ(out->find_first_not_of('a'), std::string::npos);
}

TEST(PluginRun, StandardErrorKeepsAtMostSixtyFourKibibytes) {
  auto out = run("flood", "[[2,60000],[2,10000],[2,5536],[2,1],[0,7]]");
  ASSERT_FALSE(out.has_value());
  const auto* exit = out.error().get<PluginError::Exit>();
  ASSERT_NE(exit, nullptr) << display(out);
  EXPECT_EQ(exit->code, 7);
  EXPECT_EQ(exit->stderr, std::string(60000, 'a') + std::string(5536, 'c'));
}

TEST(PluginRun, TheModuleSeesOnlyWhatTheHostGivesIt) {
  auto out = run("observe", "12345", {}, "2024-01-02T04:04:05.123456789+01:00");
  ASSERT_TRUE(out.has_value()) << display(out);
  EXPECT_EQ(*out,
            R"({"argc":1,"argv0":"module","envc":0,"request_len":5,)"
            R"("wall":[1704164645,123456789],"resolution":[0,1],"monotonic_ok":true,)"
            R"("random":["000102030405060708090a0b0c0d0e0f10111213",)"
            R"("1415161718191a1b1c1d1e1f0001020304050607"],"file_opened":false})");
}

TEST(PluginRun, ADefaultTimeBefore1970ReadsAsZero) {
  auto out = run("observe", "", {}, "1969-07-20T20:17:40Z");
  ASSERT_TRUE(out.has_value()) << display(out);
  EXPECT_THAT(*out, HasSubstr(R"("wall":[0,0])"));
}

TEST(PluginRun, NothingOfARunSurvivesIntoTheNext) {
  auto runtime = make_runtime();
  const std::vector<std::uint8_t> module = plugin("observe");
  auto first = plugin_run(*runtime, ModuleSource::bytes(module), "a", time_of("2024-01-02T03:04:05Z"));
  auto second = plugin_run(*runtime, ModuleSource::bytes(module), "a", time_of("2024-01-02T03:04:05Z"));
  ASSERT_TRUE(first.has_value()) << display(first);
  ASSERT_TRUE(second.has_value()) << display(second);
  EXPECT_EQ(*first, *second);  // same clock reading, random bytes from the start
}

TEST(PluginRun, AModuleInTheCacheRunsByItsKey) {
  auto runtime = make_runtime();
  const std::vector<std::uint8_t> module = plugin("echo");
  auto key = module_cache_load(*runtime, module);
  ASSERT_TRUE(key.has_value()) << plugin_error_display(key.error());
  auto out = plugin_run(*runtime, ModuleSource::key(*key), "by key", OffsetDateTime{});
  ASSERT_TRUE(out.has_value()) << display(out);
  EXPECT_EQ(*out, "by key");
}

TEST(PluginRun, FailuresToPrepareTheModuleEndTheRunUnchanged) {
  test::TempDir tmp;
  RuntimeConfig config;
  config.module_cache_dir = tmp.path();
  auto runtime = make_runtime(config);
  const std::vector<std::uint8_t> junk = {0, 'a', 's', 'm', 9, 9, 9, 9};
  const std::vector<std::uint8_t> foreign = plugin("foreign_import");
  const std::vector<std::uint8_t> echo = plugin("echo");
  // A directory where the compiled echo module belongs.
  std::filesystem::create_directory(tmp.path() / compiled_file_name(sha256_digest(echo),
                                                                    engine_fingerprint(*runtime->engine)));
  ModuleKey unknown;
  unknown.digest.fill(7);

  auto compile = plugin_run(*runtime, ModuleSource::bytes(junk), "", OffsetDateTime{});
  auto instantiate = plugin_run(*runtime, ModuleSource::bytes(foreign), "", OffsetDateTime{});
  auto cache = plugin_run(*runtime, ModuleSource::bytes(echo), "", OffsetDateTime{});
  auto not_loaded = plugin_run(*runtime, ModuleSource::key(unknown), "", OffsetDateTime{});
  ASSERT_FALSE(compile || instantiate || cache || not_loaded);
  EXPECT_NE(compile.error().get<PluginError::Compile>(), nullptr) << display(compile);
  EXPECT_NE(instantiate.error().get<PluginError::Instantiate>(), nullptr) << display(instantiate);
  EXPECT_NE(cache.error().get<PluginError::Cache>(), nullptr) << display(cache);
  EXPECT_EQ(display(not_loaded), "module " + unknown.hex() + " is not loaded");
}

TEST(PluginRun, SeveralThreadsRunOnePreparedModuleAtOnce) {
  auto runtime = make_runtime();
  const std::vector<std::uint8_t> module = plugin("echo");
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        const std::string request = "thread " + std::to_string(t) + " run " + std::to_string(i);
        auto out = plugin_run(*runtime, ModuleSource::bytes(module), request, OffsetDateTime{});
        if (out && *out == request) ++good;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 80);
}

TEST(PluginRun, EvictionDuringARunLeavesTheRunAlone) {
  RuntimeConfig config;
  config.cache_capacity = 1;
  config.timeout = Duration{0, 300'000'000};
  auto runtime = make_runtime(config);
  const std::vector<std::uint8_t> loop = plugin("loop");
  std::optional<PluginResult<std::string>> looped;
  std::thread runner([&] { looped = plugin_run(*runtime, ModuleSource::bytes(loop), "", OffsetDateTime{}); });
  // Wait until the loop module is in, then push it out while it runs.
  const ModuleKey loop_key = sha256_digest(loop);
  ASSERT_TRUE(test::eventually([&] { return module_cache_contains(*runtime, loop_key); }));
  auto echo = plugin_run(*runtime, ModuleSource::bytes(plugin("echo")), "x", OffsetDateTime{});
  ASSERT_TRUE(echo.has_value()) << display(echo);
  EXPECT_FALSE(module_cache_contains(*runtime, loop_key));
  runner.join();
  ASSERT_TRUE(looped.has_value());
  EXPECT_EQ(display(*looped), "the module ran longer than 300ms");
}

}  // namespace
}  // namespace kl::wasm
