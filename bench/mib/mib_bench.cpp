// Parsing the fixture MIB modules, all together and each alone, next to
// net-snmp reading the same folder (`snmptranslate -Tp -m ALL`).
//
//   kl_mib_bench [--mib-dir=DIR] [benchmark options]

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "kl-mib/parser.hpp"
#include "kl-mib/test/run_program.hpp"

namespace {

namespace fs = std::filesystem;
using kl::mib::MibSource;

std::string g_mib_dir = KL_MIB_FIXTURE_DIR;

std::vector<MibSource> load_sources() {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(g_mib_dir, ec)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::ranges::sort(files);
  std::vector<MibSource> sources;
  for (const auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    sources.push_back({f.filename().string(), text.str()});
  }
  return sources;
}

const std::vector<MibSource>& sources() {
  static const std::vector<MibSource> all = load_sources();
  return all;
}

void parse_all(benchmark::State& state) {
  std::size_t bytes = 0;
  for (const auto& s : sources()) bytes += s.text.size();
  for (auto _ : state) {
    auto result = kl::mib::parse_mib_module(sources());
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void parse_each_alone(benchmark::State& state) {
  for (auto _ : state) {
    for (const auto& s : sources()) {
      auto result = kl::mib::parse_mib_module({s});
      benchmark::DoNotOptimize(result);
    }
  }
}

void parse_one(benchmark::State& state, const MibSource* source) {
  for (auto _ : state) {
    auto result = kl::mib::parse_mib_module({*source});
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source->text.size()));
}

// net-snmp loads every module of the folder and prints its tree. A process
// start is included; run it with an empty configuration so that nothing else
// is loaded.
void snmptranslate_all(benchmark::State& state) {
  const std::vector<std::string> argv{"snmptranslate", "-M", g_mib_dir, "-m", "ALL", "-Tp"};
  for (auto _ : state) {
    auto [out, status] = kl::mib::test::run_program(argv);
    if (status != 0) {
      state.SkipWithError("snmptranslate failed or is not installed");
      break;
    }
    benchmark::DoNotOptimize(out);
  }
}

// Console output as usual; remembers the real time per run for the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (!run.error_occurred) times_[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void print_ratio() const {
    auto theirs = times_.find("snmptranslate_all");
    auto ours = times_.find("parse_all");
    if (theirs == times_.end() || ours == times_.end() || ours->second <= 0) return;
    std::cout << "\nsnmptranslate -Tp -m ALL / parse_all: " << theirs->second / ours->second
              << " (above 1: the parser is faster)\n";
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a.starts_with("--mib-dir=")) {
      g_mib_dir = std::string(a.substr(10));
    } else {
      args.push_back(argv[i]);
    }
  }
  if (const char* dir = std::getenv("KL_MIB_DIR")) g_mib_dir = dir;
  setenv("SNMPCONFPATH", "/nonexistent", 1);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());

  benchmark::RegisterBenchmark("parse_all", parse_all)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("parse_each_alone", parse_each_alone)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("snmptranslate_all", snmptranslate_all)->Unit(benchmark::kMillisecond);
  for (const auto& s : sources()) {
    benchmark::RegisterBenchmark(("parse_module/" + s.origin).c_str(), parse_one, &s)
        ->Unit(benchmark::kMicrosecond);
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratio();
  benchmark::Shutdown();
  return 0;
}
