// Importing Chrome recorder exports as Journey documents: each recording of
// the fixtures, and a generated recording of 2,000 steps (navigations,
// clicks with four alternative selectors, fills, key presses), reported as
// recorder steps per second.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "kl-journey/import.hpp"

namespace {

using kl::core::JsonValue;

// Null when the fixtures folder is missing.
JsonValue read_recording(const std::string& name) {
  std::ifstream in(std::filesystem::path(KL_FIXTURES_DIR) / "chrome-recorder" / name, std::ios::binary);
  if (!in) return nullptr;
  std::stringstream text;
  text << in.rdbuf();
  return JsonValue::parse(text.str());
}

JsonValue generated_recording(int pages) {
  JsonValue steps = JsonValue::array();
  steps.push_back({{"type", "setViewport"}, {"width", 1280}, {"height", 800}});
  for (int i = 0; i < pages; ++i) {
    const std::string n = std::to_string(i);
    const std::string url = "https://shop" + std::to_string(i % 7) + ".example/page/" + n + "?ref=bench";
    steps.push_back({{"type", "navigate"},
                     {"url", url},
                     {"assertedEvents", {{{"type", "navigation"}, {"url", url}, {"title", "Page " + n}}}}});
    steps.push_back({{"type", "click"},
                     {"target", "main"},
                     {"selectors",
                      {{"aria/Item " + n + "[role=\"link\"]"}, {"#item-" + n}, {"xpath///*[@id=\"item-" + n + "\"]"},
                       {"text/Item " + n}}},
                     {"offsetX", 10.5},
                     {"offsetY", 3}});
    steps.push_back({{"type", "change"}, {"value", "query " + n}, {"selectors", {{"aria/Search"}, {"#q"}}}});
    steps.push_back({{"type", "keyDown"}, {"key", "Enter"}});
    steps.push_back({{"type", "keyUp"}, {"key", "Enter"}});
  }
  return {{"title", "generated"}, {"steps", steps}};
}

void import_once(benchmark::State& state, const JsonValue& recording) {
  const kl::journey::ChromeImportOptions options{"bench", "web", std::nullopt, std::nullopt};
  for (auto _ : state) {
    auto imported = kl::journey::import_chrome_recording(options, recording);
    if (!imported) state.SkipWithError(imported.error().text().c_str());
    benchmark::DoNotOptimize(imported);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(recording["steps"].size()));
}

void BM_ImportFixture(benchmark::State& state, const char* name) {
  const JsonValue recording = read_recording(name);
  if (recording.is_null()) {
    state.SkipWithError("the fixtures folder is missing (set KL_FIXTURES_DIR)");
    return;
  }
  import_once(state, recording);
}
BENCHMARK_CAPTURE(BM_ImportFixture, navigate_only, "navigate-only.json");
BENCHMARK_CAPTURE(BM_ImportFixture, navigation_clicks, "navigation-clicks.json");
BENCHMARK_CAPTURE(BM_ImportFixture, form_change_keys, "form-change-keys.json");

void BM_ImportGenerated(benchmark::State& state) { import_once(state, generated_recording(400)); }
BENCHMARK(BM_ImportGenerated)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
