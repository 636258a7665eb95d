#pragma once
// Whole processes timed in pairs. A benchmark that sets a kelvactl command
// beside another tool runs the two in turn, A B A B …, each from its start to
// its exit, so that a change of the machine's speed during the run moves both;
// it prints each one's median, the median of the pairs' ratios and each
// one's peak resident memory.

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kl::bench {

struct Command {
  std::string label;    // as printed
  std::string program;  // a path
  std::vector<std::string> args;
  std::string cwd = "/";
  std::map<std::string, std::string> env;  // the whole environment
  // Run before each run, untimed (a fresh target directory, say).
  std::function<void()> prepare = {};
};

// This process's own environment, for a command that runs in it.
std::map<std::string, std::string> current_environment();

struct ProcessRun {
  int status = -1;        // 128 + the signal when one ended it, -1 when it could not start
  long peak_rss_kib = 0;  // the child's peak resident memory (ru_maxrss)
  double ms = 0;          // from its start to its end
};

// Runs the command once with its input and output on /dev/null, through the
// small starter kl_bench_spawn (bench/common/spawn_measured.c) so that its
// peak counts none of this process's memory.
ProcessRun run_process_measured(const Command& command);
// Its exit status alone.
int run_process(const Command& command);

struct PairTimes {
  int runs = 0;
  double a_ms = 0;   // median
  double b_ms = 0;   // median
  double ratio = 0;  // median of a/b over the pairs
  // The highest peak resident memory of each side's timed runs, in KiB.
  long a_peak_kib = 0;
  long b_peak_kib = 0;
  std::string failure;  // why a run failed; empty when every run exited with 0
};

// One warm-up run of each, then `runs` pairs.
PairTimes time_pair(const Command& a, const Command& b, int runs);

// "<a label>  <a> ms  <peak> MiB | <b label>  <b> ms  <peak> MiB | ratio <r> (<n> pairs)",
// or the failure.
void print_pair(const Command& a, const Command& b, const PairTimes& times);

// The machine's load averages, which say how far to trust the figures.
void print_machine_load();

// The path of `name` on PATH, or nothing (empty) when it is not installed.
std::string find_program(std::string_view name);

}  // namespace kl::bench
