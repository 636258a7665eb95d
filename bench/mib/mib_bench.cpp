// The fixture MIB modules read by `kelvactl mib` beside net-snmp reading the
// same folder (`snmptranslate -M DIR -m ALL -Tp`), both as whole processes
// timed in pairs; then the parser alone in memory: all modules together, each
// alone and one by one. The last lines print the medians and the ratios
// kelvactl / snmptranslate (below 1: kelvactl is faster), the second one for
// the in-memory parse of all modules.
//
//   kl_mib_bench [--mib-dir=DIR] [--pairs=N] [benchmark options]
// KL_BENCH_KELVACTL names another kelvactl binary to time instead.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "kl-mib/parser.hpp"
#include "bench/common/processes.hpp"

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

// Console output as usual; remembers the real time per run.
class TimesReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (!run.error_occurred) times_ms_[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::optional<double> time_ms(const std::string& name) const {
    auto it = times_ms_.find(name);
    if (it == times_ms_.end()) return std::nullopt;
    return it->second;
  }

 private:
  std::map<std::string, double> times_ms_;
};

// net-snmp loads every module of the folder and prints its tree; kelvactl
// reads every file of it and prints its table of objects. An empty
// configuration keeps net-snmp from loading anything else.
void compare_processes(int pairs, std::optional<double> parse_all_ms) {
  const std::string snmptranslate = kl::bench::find_program("snmptranslate");
  if (snmptranslate.empty()) {
    std::cout << "snmptranslate (Debian package snmp) is not installed\n";
    return;
  }
  std::vector<std::string> files;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(g_mib_dir, ec)) {
    if (entry.is_regular_file()) files.push_back(entry.path().string());
  }
  std::ranges::sort(files);
  const char* other = std::getenv("KL_BENCH_KELVACTL");
  std::map<std::string, std::string> env{{"PATH", "/usr/bin:/bin"}, {"HOME", "/nonexistent"},
                                         {"LANG", "C.UTF-8"}, {"SNMPCONFPATH", "/nonexistent"}};
  std::vector<std::string> mib_args{"mib"};
  mib_args.insert(mib_args.end(), files.begin(), files.end());
  const kl::bench::Command ours{"kelvactl mib (" + std::to_string(files.size()) + " files)",
                                other ? other : KELVACTL_BINARY, mib_args, "/", env};
  const kl::bench::Command theirs{"snmptranslate -M DIR -m ALL -Tp", snmptranslate,
                                  {"-M", g_mib_dir, "-m", "ALL", "-Tp"}, "/", env};
  std::cout << '\n';
  kl::bench::print_machine_load();
  const auto times = kl::bench::time_pair(ours, theirs, pairs);
  kl::bench::print_pair(ours, theirs, times);
  if (parse_all_ms && times.failure.empty() && times.b_ms > 0) {
    std::cout << fmt::format("{:<44} {:8.2f} ms | {:<40} {:8.2f} ms | ratio {:5.2f}\n", "parse_all, in memory",
                             *parse_all_ms, "the same snmptranslate process", times.b_ms,
                             *parse_all_ms / times.b_ms);
  }
}

}  // namespace

int main(int argc, char** argv) {
  int pairs = 20;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a.starts_with("--mib-dir=")) {
      g_mib_dir = std::string(a.substr(10));
    } else if (a.starts_with("--pairs=")) {
      pairs = std::atoi(argv[i] + 8);
    } else {
      args.push_back(argv[i]);
    }
  }
  if (const char* dir = std::getenv("KL_MIB_DIR")) g_mib_dir = dir;
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());

  benchmark::RegisterBenchmark("parse_all", parse_all)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("parse_each_alone", parse_each_alone)->Unit(benchmark::kMillisecond);
  for (const auto& s : sources()) {
    benchmark::RegisterBenchmark(("parse_module/" + s.origin).c_str(), parse_one, &s)
        ->Unit(benchmark::kMicrosecond);
  }
  TimesReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  compare_processes(pairs, reporter.time_ms("parse_all"));
  benchmark::Shutdown();
  return 0;
}
