#include "tests/e2e/child.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace kl::e2e {

namespace {

// A pseudo-terminal with the usual settings, both ends closed on exec: [0]
// the master, [1] the terminal; `columns` wide unless 0.
void open_pty(int fds[2], unsigned short columns = 0) {
  winsize size{};
  size.ws_col = columns;
  size.ws_row = columns != 0 ? 24 : 0;
  if (::openpty(&fds[0], &fds[1], nullptr, nullptr, &size) != 0) std::abort();
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
}

// A pipe-like pair whose write end is a raw pseudo-terminal: [0] the master
// to read, [1] the terminal the child writes to.
void open_terminal(int fds[2], unsigned short columns) {
  open_pty(fds, columns);
  termios raw{};
  if (::tcgetattr(fds[1], &raw) != 0) std::abort();
  ::cfmakeraw(&raw);
  if (::tcsetattr(fds[1], TCSANOW, &raw) != 0) std::abort();
}

// Whatever the terminal's master has to read now, without waiting.
std::string drain(int master) {
  ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
  std::string text;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(master, buf, sizeof buf);
    if (n > 0) {
      text.append(buf, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return text;
    }
  }
}

}  // namespace

termios InputTerminal::settings() const {
  termios t{};
  if (::tcgetattr(terminal_, &t) != 0) std::abort();
  return t;
}

bool InputTerminal::wait_for_echo_off(std::chrono::milliseconds limit) const {
  const auto until = std::chrono::steady_clock::now() + limit;
  while ((settings().c_lflag & ECHO) != 0) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void InputTerminal::type(std::string_view bytes) const {
  while (!bytes.empty()) {
    ssize_t n = ::write(master_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) std::abort();
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void InputTerminal::send_signal(int signal) const { ::kill(child_, signal); }

std::map<std::string, std::string> child_environment(const std::filesystem::path& root,
                                                     const std::string& server_url) {
  std::map<std::string, std::string> env = {{"HOME", (root / "home").string()},
                                            {"XDG_CONFIG_HOME", (root / "config").string()},
                                            {"XDG_CACHE_HOME", (root / "cache").string()},
                                            {"PATH", "/usr/bin:/bin"},
                                            {"LANG", "C.UTF-8"}};
  if (!server_url.empty()) {
    env["KELVACTL_SERVER"] = server_url;
    env["KELVACTL_TOKEN"] = "tok";
  }
  return env;
}

ChildResult run_child(const std::string& program, const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& env, const std::string& stdin_text,
                      const std::string& cwd, Terminals terminals, const DriveInput& drive) {
  int in[2], out[2], err[2];
  // A terminal on standard input: [0] the master the test types into, [1]
  // the terminal the child reads, which the test keeps open too to watch its
  // settings.
  int input_master = -1, input_terminal = -1;
  termios input_before{};
  if (terminals.in) {
    int input[2];
    open_pty(input);
    input_master = input[0];
    input_terminal = input[1];
    if (::tcgetattr(input_terminal, &input_before) != 0) std::abort();
    in[0] = input_terminal;
    in[1] = -1;
  } else if (::pipe2(in, O_CLOEXEC)) {
    std::abort();
  }
  if (terminals.out) {
    open_terminal(out, terminals.columns);
  } else if (::pipe2(out, O_CLOEXEC)) {
    std::abort();
  }
  if (terminals.err) {
    open_terminal(err, terminals.columns);
  } else if (::pipe2(err, O_CLOEXEC)) {
    std::abort();
  }
  std::vector<std::string> env_lines;
  for (const auto& [k, v] : env) env_lines.push_back(k + "=" + v);
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env_lines) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = ::fork();
  if (pid < 0) std::abort();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  if (terminals.in) {
    if (drive) drive(InputTerminal(input_master, input_terminal, pid));
  } else {
    ::close(in[0]);
    // Standard input is written in full before reading: the inputs of the
    // tests are small, far below a pipe's buffer.
    std::size_t done = 0;
    ::signal(SIGPIPE, SIG_IGN);
    while (done < stdin_text.size()) {
      ssize_t n = ::write(in[1], stdin_text.data() + done, stdin_text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::close(in[1]);
  }

  ChildResult r;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&r.out, &r.err};
  int open_count = 2;
  while (open_count > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[65536];
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        // A terminal's master reads EIO once the child's last copy of the
        // terminal is closed: the end of its output.
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (terminals.in) {
    InputTerminalState state;
    state.before = input_before;
    if (::tcgetattr(input_terminal, &state.after) != 0) std::abort();
    state.echo = drain(input_master);
    r.input_terminal = std::move(state);
    ::close(input_master);
    ::close(input_terminal);
  }
  return r;
}

}  // namespace kl::e2e
