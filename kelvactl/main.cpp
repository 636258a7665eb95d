// kelvactl: the command-line client of the Kelvane management API.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <new>
#include <string>

#include "kelvactl/run.hpp"
#include "kl-io/fd_stream.hpp"

namespace {

// Fills descriptor `fd` when it is closed, and gives whether it was. A
// standard descriptor the program was started without is filled first of
// all, before anything opens a file or a socket that would take its number:
// a token written to "standard output" must not reach libcurl's socket pair.
// It gets the access opposite to its use, so every read of 0 and every write
// to 1 or 2 fails (EBADF) instead of reading or writing anything.
bool fill_if_closed(int fd) {
  if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) return false;
  int filler = ::open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
  if (filler < 0) {
    int ends[2];
    if (::pipe(ends) != 0) return true;  // nothing else to do: the number stays free
    // The write end stands in for input, the read end for output.
    const int kept = fd == STDIN_FILENO ? ends[1] : ends[0];
    ::close(fd == STDIN_FILENO ? ends[0] : ends[1]);
    filler = kept;
  }
  // The lowest free number is this one once the lower ones are open, but
  // nothing depends on that.
  if (filler != fd) {
    ::dup2(filler, fd);
    ::close(filler);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  bool closed[3] = {};
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) closed[fd] = fill_if_closed(fd);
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
  kl::io::FdWriter out(STDOUT_FILENO), err(STDERR_FILENO);
  kl::io::FdReader in(STDIN_FILENO);
  p.out = &out;
  p.err = &err;
  p.in = &in;
  p.stdin_is_terminal = ::isatty(STDIN_FILENO) == 1;
  p.stdout_is_terminal = ::isatty(STDOUT_FILENO) == 1;
  p.stderr_is_terminal = ::isatty(STDERR_FILENO) == 1;
  p.stdout_closed = closed[STDOUT_FILENO];
  p.stdout_columns = kl::io::terminal_columns(STDOUT_FILENO);
  p.stderr_columns = kl::io::terminal_columns(STDERR_FILENO);
  p.read_hidden = [](std::string_view prompt) { return kl::io::read_hidden_line(STDIN_FILENO, prompt); };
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
