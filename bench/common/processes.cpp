#include "bench/common/processes.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>

#include <fmt/format.h>

extern char** environ;

namespace kl::bench {
namespace {

double median(std::vector<double> values) {
  std::ranges::sort(values);
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// One timed run in milliseconds, or a negative value when it failed; its
// peak resident memory raises `peak_kib`.
double timed_run(const Command& c, std::string& failure, long& peak_kib) {
  if (c.prepare) c.prepare();
  const ProcessRun run = run_process_measured(c);
  if (run.status != 0) {
    failure = fmt::format("{} exited with {}", c.label, run.status);
    return -1;
  }
  peak_kib = std::max(peak_kib, run.peak_rss_kib);
  return run.ms;
}

}  // namespace

std::map<std::string, std::string> current_environment() {
  std::map<std::string, std::string> env;
  for (char** line = environ; *line; ++line) {
    const std::string_view text = *line;
    const auto equals = text.find('=');
    if (equals != std::string_view::npos) env.emplace(text.substr(0, equals), text.substr(equals + 1));
  }
  return env;
}

// posix_spawn does not copy this process's memory map as fork would, so a
// large benchmark process times its children as a shell would. The child
// starts through kl_bench_spawn, which reports its status, rusage and time on
// a pipe; without the starter the figures are taken here, and the peak then
// counts this process's memory at the start.
ProcessRun run_process_measured(const Command& c) {
  const bool starter = ::access(KL_BENCH_SPAWN, X_OK) == 0;
  std::vector<std::string> env_lines;
  for (const auto& [k, v] : c.env) env_lines.push_back(k + "=" + v);
  std::vector<char*> argv;
  if (starter) argv.push_back(const_cast<char*>(KL_BENCH_SPAWN));
  argv.push_back(const_cast<char*>(c.program.c_str()));
  for (const auto& arg : c.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& line : env_lines) envp.push_back(line.data());
  envp.push_back(nullptr);
  int report[2] = {-1, -1};
  if (starter && ::pipe2(report, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (starter) posix_spawn_file_actions_adddup2(&actions, report[1], 3);
  posix_spawn_file_actions_addchdir_np(&actions, c.cwd.c_str());
  pid_t pid = -1;
  const auto start = std::chrono::steady_clock::now();
  const int spawned = ::posix_spawn(&pid, argv.front(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (starter) ::close(report[1]);
  ProcessRun run;
  if (spawned == 0) {
    int status = 0;
    rusage usage{};
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    run = {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), usage.ru_maxrss, took.count()};
  }
  if (starter) {
    std::string text;
    char buffer[128];
    ssize_t n = 0;
    while ((n = ::read(report[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
      if (n > 0) text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(report[0]);
    long long ns = 0;
    if (std::sscanf(text.c_str(), "%d %ld %lld", &run.status, &run.peak_rss_kib, &ns) == 3) {
      run.ms = static_cast<double>(ns) / 1e6;
    } else {
      run.status = -1;
    }
  }
  return run;
}

int run_process(const Command& c) { return run_process_measured(c).status; }

PairTimes time_pair(const Command& a, const Command& b, int runs) {
  PairTimes t;
  long warm_up_peak = 0;
  if (timed_run(a, t.failure, warm_up_peak) < 0 || timed_run(b, t.failure, warm_up_peak) < 0) return t;
  std::vector<double> as, bs, ratios;
  for (int i = 0; i < runs; ++i) {
    const double x = timed_run(a, t.failure, t.a_peak_kib);
    const double y = x < 0 ? -1 : timed_run(b, t.failure, t.b_peak_kib);
    if (x < 0 || y < 0) return t;
    as.push_back(x);
    bs.push_back(y);
    ratios.push_back(x / y);
  }
  t.runs = runs;
  if (runs > 0) {
    t.a_ms = median(as);
    t.b_ms = median(bs);
    t.ratio = median(ratios);
  }
  return t;
}

void print_pair(const Command& a, const Command& b, const PairTimes& times) {
  if (!times.failure.empty()) {
    fmt::print("{:<44} failed: {}\n", a.label, times.failure);
    return;
  }
  fmt::print("{:<44} {:8.2f} ms {:7.1f} MiB | {:<40} {:8.2f} ms {:7.1f} MiB | ratio {:5.2f} ({} pairs)\n", a.label,
             times.a_ms, times.a_peak_kib / 1024.0, b.label, times.b_ms, times.b_peak_kib / 1024.0, times.ratio,
             times.runs);
}

void print_machine_load() {
  double load[3] = {0, 0, 0};
  if (::getloadavg(load, 3) == 3) {
    fmt::print("load average {:.2f} {:.2f} {:.2f} on {} processors\n", load[0], load[1], load[2],
               ::sysconf(_SC_NPROCESSORS_ONLN));
  }
}

std::string find_program(std::string_view name) {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "/usr/bin:/bin";
  while (true) {
    const auto colon = dirs.find(':');
    const std::filesystem::path candidate = std::filesystem::path(dirs.substr(0, colon)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    if (colon == std::string_view::npos) return "";
    dirs.remove_prefix(colon + 1);
  }
}

}  // namespace kl::bench
