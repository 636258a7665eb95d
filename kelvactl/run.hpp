#pragma once
// The top-level run: parses the command line, carries out login and context
// itself, builds the API client and the run record for every other command,
// reports errors and gives the process's exit code.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kelvactl/config.hpp"
#include "kelvactl/http_transport.hpp"
#include "kl-commands/record/output.hpp"
#include "kl-io/stream.hpp"

namespace kelvactl {

// What the run takes from the process; tests fill it with strings.
struct Process {
  std::vector<std::string> args;  // after the program name
  std::filesystem::path cwd;      // "." when the current directory cannot be read
  EnvLookup env;
  kl::io::Writer* out = nullptr;
  kl::io::Writer* err = nullptr;
  kl::io::Reader* in = nullptr;
  bool stdin_is_terminal = false;
  bool stdout_is_terminal = false;
  bool stderr_is_terminal = false;
  // Standard output was closed when the process started (it now stands on a
  // descriptor that fails every write).
  bool stdout_closed = false;
  // The widths of the terminals on standard output and error; 0 when the
  // stream is no terminal or its width is unknown.
  std::size_t stdout_columns = 0;
  std::size_t stderr_columns = 0;
  // Reads a line without echo after a prompt (the token at login on a terminal).
  std::function<kl::core::Result<std::string>(std::string_view prompt)> read_hidden;
  // Test seams: pauses between retries and polls, and the poll interval.
  std::function<void(std::chrono::milliseconds)> sleep;
  std::chrono::milliseconds poll_interval{2000};
};

// "kelvactl" under XDG_CACHE_HOME (when absolute), else under "$HOME/.cache";
// without either, ".cache/kelvactl" below the working directory.
std::filesystem::path cache_dir(const EnvLookup& env, const std::filesystem::path& cwd);

// The process's exit code.
int run_cli(const Process& process);

// The error as the run prints it: under -o json an API error's body first on
// standard output, then "error: " and the chain on standard error with one
// line per diagnostic, indented by two spaces.
void report_error(const kl::record::Output& out, const kl::core::Error& error);

}  // namespace kelvactl
