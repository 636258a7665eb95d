// kelvactl: the command-line client of the Kelvane management API.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <new>
#include <string>

#include "kelvactl/fd_io.hpp"
#include "kelvactl/run.hpp"

int main(int argc, char** argv) {
  // A closed pipe on standard output is a write error, not the end of the process.
  ::signal(SIGPIPE, SIG_IGN);
  // The process holds API and enrollment tokens: no core file of a crash, and
  // no other process of the user may read its memory through ptrace.
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);

  kelvactl::Process p;
  for (int i = 1; i < argc; ++i) p.args.emplace_back(argv[i]);
  std::error_code ec;
  p.cwd = std::filesystem::current_path(ec);
  if (ec) p.cwd = ".";
  p.env = [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    if (!v || !*v) return std::nullopt;
    return std::string(v);
  };
  kelvactl::FdWriter out(STDOUT_FILENO), err(STDERR_FILENO);
  kelvactl::FdReader in(STDIN_FILENO);
  p.out = &out;
  p.err = &err;
  p.in = &in;
  p.stdin_is_terminal = ::isatty(STDIN_FILENO) == 1;
  p.stdout_is_terminal = ::isatty(STDOUT_FILENO) == 1;
  p.stderr_is_terminal = ::isatty(STDERR_FILENO) == 1;
  p.stdout_columns = kelvactl::terminal_columns(STDOUT_FILENO);
  p.stderr_columns = kelvactl::terminal_columns(STDERR_FILENO);
  p.read_hidden = [](std::string_view prompt) { return kelvactl::read_hidden_line(STDIN_FILENO, prompt); };
  // Errors travel as values; what still arrives here (memory running out while
  // reading a huge input) ends the run with one line rather than an abort.
  try {
    return kelvactl::run_cli(p);
  } catch (const std::bad_alloc&) {
    (void)err.write_all("error: out of memory\n");
  } catch (const std::exception& e) {
    (void)err.write_all(std::string("error: ") + e.what() + "\n");
  }
  return 1;
}
