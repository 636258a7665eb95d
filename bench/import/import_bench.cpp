// Importing the 242 Telegraf plugin samples and the Vector examples, as
// layers per second, with the process's peak resident memory: the
// conversions of the texts in memory, and the whole import command's work
// (listing and reading the files, converting, validating and writing every
// layer into a working copy).
//
//   kl_import_bench [benchmark options]

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "kl-commands/cmds/tools/import.hpp"
#include "kl-io/stream.hpp"
#include "kl-vector/telegraf.hpp"
#include "kl-vector/vector.hpp"

namespace {

namespace fs = std::filesystem;
using kl::importer::ImportOptions;

const fs::path kFixtures = KL_FIXTURES_DIR;

std::vector<std::pair<std::string, std::string>> load(const fs::path& dir) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    out.emplace_back(f.filename().string(), std::string(std::istreambuf_iterator<char>(in), {}));
  }
  return out;
}

void report(benchmark::State& state, std::size_t layers_per_iteration) {
  state.counters["layers/s"] = benchmark::Counter(static_cast<double>(state.iterations() * layers_per_iteration),
                                                  benchmark::Counter::kIsRate);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_ConvertTelegrafSamples(benchmark::State& state) {
  const auto files = load(kFixtures / "telegraf");
  const ImportOptions options;
  for (auto _ : state) {
    for (const auto& [name, text] : files) {
      auto layer = kl::importer::telegraf_file_to_layer(name, text, options);
      if (!layer) state.SkipWithError(layer.error().text().c_str());
      benchmark::DoNotOptimize(layer);
    }
  }
  report(state, files.size());
}
BENCHMARK(BM_ConvertTelegrafSamples)->Unit(benchmark::kMillisecond);

void BM_ConvertVectorExamples(benchmark::State& state) {
  const auto files = load(kFixtures / "vector");
  const ImportOptions options;
  for (auto _ : state) {
    for (const auto& [name, text] : files) {
      auto config = kl::importer::read_vector_config_file(name, text);
      if (!config) state.SkipWithError(config.error().text().c_str());
      auto layer = kl::importer::vector_config_to_layer(name, *config, options);
      if (!layer) state.SkipWithError(layer.error().text().c_str());
      benchmark::DoNotOptimize(layer);
    }
  }
  report(state, files.size());
}
BENCHMARK(BM_ConvertVectorExamples)->Unit(benchmark::kMillisecond);

// The import command's own steps on the fixture folders, into a fresh
// working copy below the system's temporary directory.
void BM_ImportCommandOnFixtures(benchmark::State& state) {
  const fs::path root = fs::temp_directory_path() / ("kl-import-bench-" + std::to_string(::getpid()));
  fs::create_directories(root / ".kelvane");
  std::ofstream(root / ".kelvane/base.json") << "{\"revision\": 1}\n";
  kl::io::StringWriter out;
  kl::io::StringWriter err;
  kl::record::Output output;
  output.out = &out;
  output.err = &err;
  kl::cmds::WorkingCopy copy;
  copy.root = root;
  const std::vector<std::pair<fs::path, bool>> inputs{{kFixtures / "telegraf", true},
                                                      {kFixtures / "vector", false},
                                                      {kFixtures / "vector/namespacing", false}};
  std::size_t layers = 0;
  for (auto _ : state) {
    layers = 0;
    for (const auto& [dir, telegraf] : inputs) {
      ImportOptions options;
      options.prefix = "layers/" + dir.filename().string();
      auto imported = telegraf ? kl::cmds::tools::import_telegraf_dir(dir, options)
                               : kl::cmds::tools::import_vector_path(dir, options);
      if (!imported) {
        state.SkipWithError(imported.error().text().c_str());
        break;
      }
      if (auto r = kl::cmds::tools::print_import_summary(output, copy, *imported); !r) {
        state.SkipWithError(r.error().text().c_str());
        break;
      }
      layers += imported->size();
    }
  }
  report(state, layers);
  std::error_code ec;
  fs::remove_all(root, ec);
}
// Real time: the layer files are flushed to disk, which costs no CPU time.
BENCHMARK(BM_ImportCommandOnFixtures)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
