// The MIB modules of one or more folders (the fixture folder unless told)
// read by `kelvactl mib` beside net-snmp reading the same folders
// (`snmptranslate -M DIR[:DIR…] -m ALL -Tp`), both as whole processes timed in
// pairs; then the same with a folder of generated modules added, a
// collection several times larger; then the parser alone in memory: all
// modules together, each alone and one by one. The process lines print the
// medians, the peaks and the ratio kelvactl / snmptranslate (below 1:
// kelvactl is faster); the last line compares the in-memory parse of all
// modules with the first snmptranslate process.
//
//   kl_mib_bench [--mib-dir=DIR[:DIR…]]… [--generated=N] [--pairs=N] [benchmark options]
// --generated gives the number of generated modules (300; 0 leaves the
// larger collection out). KL_MIB_DIR, with folders separated by ":", stands
// for --mib-dir; KL_BENCH_KELVACTL names another kelvactl binary to time
// instead.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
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
#include "bench/mib/generated_modules.hpp"

namespace {

namespace fs = std::filesystem;
using kl::mib::MibSource;

std::vector<std::string> g_mib_dirs;

// Adds the folders of a "-M"-style list.
void add_mib_dirs(std::string_view list) {
  while (true) {
    const auto colon = list.find(':');
    if (!list.substr(0, colon).empty()) g_mib_dirs.emplace_back(list.substr(0, colon));
    if (colon == std::string_view::npos) break;
    list.remove_prefix(colon + 1);
  }
}

// The files of each folder, sorted within it, folder after folder.
std::vector<fs::path> mib_files(const std::vector<std::string>& dirs) {
  std::vector<fs::path> all;
  for (const auto& dir : dirs) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
      if (entry.is_regular_file()) files.push_back(entry.path());
    }
    std::ranges::sort(files);
    all.insert(all.end(), files.begin(), files.end());
  }
  return all;
}

std::vector<MibSource> load_sources() {
  std::vector<MibSource> sources;
  for (const auto& f : mib_files(g_mib_dirs)) {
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

// A folder of generated modules, removed with this.
class GeneratedFolder {
 public:
  explicit GeneratedFolder(int count) {
    std::string pattern = (fs::temp_directory_path() / "kl-mib-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return;
    path_ = pattern;
    for (int k = 1; k <= count; ++k) {
      const auto module = kl::bench::generated_mib_module(k);
      std::ofstream(path_ / module.file_name, std::ios::binary) << module.text;
    }
  }
  ~GeneratedFolder() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  GeneratedFolder(const GeneratedFolder&) = delete;
  GeneratedFolder& operator=(const GeneratedFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// net-snmp loads every module of the folders and prints its tree; kelvactl
// reads every file of them and prints its table of objects. An empty
// configuration keeps net-snmp from loading anything else. Gives the median
// time of snmptranslate, or nothing when the pairs did not run.
std::optional<double> compare_processes(const std::vector<std::string>& dirs, int pairs) {
  static const std::string snmptranslate = kl::bench::find_program("snmptranslate");
  if (snmptranslate.empty()) {
    std::cout << "snmptranslate (Debian package snmp) is not installed\n";
    return std::nullopt;
  }
  std::vector<std::string> mib_args{"mib"};
  std::size_t bytes = 0;
  for (const auto& f : mib_files(dirs)) {
    mib_args.push_back(f.string());
    std::error_code ec;
    bytes += fs::file_size(f, ec);
  }
  std::string joined;
  for (const auto& dir : dirs) joined += (joined.empty() ? "" : ":") + dir;
  const char* other = std::getenv("KL_BENCH_KELVACTL");
  std::map<std::string, std::string> env{{"PATH", "/usr/bin:/bin"}, {"HOME", "/nonexistent"},
                                         {"LANG", "C.UTF-8"}, {"SNMPCONFPATH", "/nonexistent"}};
  const kl::bench::Command ours{fmt::format("kelvactl mib ({} files, {:.1f} MB)", mib_args.size() - 1, bytes / 1e6),
                                other ? other : KELVACTL_BINARY, mib_args, "/", env};
  const kl::bench::Command theirs{"snmptranslate -M DIR -m ALL -Tp", snmptranslate,
                                  {"-M", joined, "-m", "ALL", "-Tp"}, "/", env};
  std::cout << "\n" << joined << "\n";
  kl::bench::print_machine_load();
  const auto times = kl::bench::time_pair(ours, theirs, pairs);
  kl::bench::print_pair(ours, theirs, times);
  if (!times.failure.empty() || times.b_ms <= 0) return std::nullopt;
  return times.b_ms;
}

}  // namespace

int main(int argc, char** argv) {
  int pairs = 20;
  int generated = 300;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a.starts_with("--mib-dir=")) {
      add_mib_dirs(a.substr(10));
    } else if (a.starts_with("--pairs=")) {
      pairs = std::atoi(argv[i] + 8);
    } else if (a.starts_with("--generated=")) {
      generated = std::atoi(argv[i] + 12);
    } else {
      args.push_back(argv[i]);
    }
  }
  if (const char* dirs = std::getenv("KL_MIB_DIR")) add_mib_dirs(dirs);
  if (g_mib_dirs.empty()) g_mib_dirs.emplace_back(KL_MIB_FIXTURE_DIR);

  // The processes run first: a child's peak memory counts this process's
  // own peak until then, as the child shares its memory until it executes
  // the program.
  const auto snmptranslate_ms = compare_processes(g_mib_dirs, pairs);
  if (generated > 0) {
    const GeneratedFolder folder(generated);
    if (folder.path().empty()) {
      std::cout << "no temporary folder for the generated modules\n";
    } else {
      auto dirs = g_mib_dirs;
      dirs.push_back(folder.path().string());
      compare_processes(dirs, pairs);
    }
  }
  std::cout << '\n';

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
  const auto parse_all_ms = reporter.time_ms("parse_all");
  if (parse_all_ms && snmptranslate_ms) {
    std::cout << fmt::format("{:<44} {:8.2f} ms | {:<40} {:8.2f} ms | ratio {:5.2f}\n", "parse_all, in memory",
                             *parse_all_ms, "the first snmptranslate process", *snmptranslate_ms,
                             *parse_all_ms / *snmptranslate_ms);
  }
  benchmark::Shutdown();
  return 0;
}
