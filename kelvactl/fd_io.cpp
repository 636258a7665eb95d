#include "kelvactl/fd_io.hpp"

#include "kl-commands/api/fs.hpp"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace kelvactl {
namespace {

kl::core::Error os_error(int err) { return kl::core::Error(kl::api::os_error_text(err)); }

// The terminal settings to put back when the prompt is interrupted, so a
// Ctrl-C at the token prompt does not leave the terminal without echo.
termios g_saved_termios{};
int g_termios_fd = -1;

void restore_and_reraise(int sig) {
  if (g_termios_fd >= 0) ::tcsetattr(g_termios_fd, TCSAFLUSH, &g_saved_termios);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

}  // namespace

kl::core::Result<void> FdWriter::write_all(std::string_view bytes) { return kl::api::write_all_fd(fd_, bytes); }

kl::core::Result<bool> FdReader::fill() {
  if (eof_) return false;
  char chunk[65536];
  for (;;) {
    ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return kl::core::fail(os_error(errno));
    }
    if (n == 0) {
      eof_ = true;
      return false;
    }
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
}

kl::core::Result<std::string> FdReader::read_all() {
  for (;;) {
    auto more = fill();
    if (!more) return kl::core::fail(std::move(more).error());
    if (!*more) break;
  }
  return std::exchange(buffer_, {});
}

kl::core::Result<std::optional<std::string>> FdReader::read_line() {
  std::size_t scanned = 0;
  for (;;) {
    auto nl = buffer_.find('\n', scanned);
    if (nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl + 1);
      buffer_.erase(0, nl + 1);
      return std::optional<std::string>(std::move(line));
    }
    scanned = buffer_.size();
    if (scanned > max_line_) return kl::core::failf("a line of standard input is longer than {} bytes", max_line_);
    auto more = fill();
    if (!more) return kl::core::fail(std::move(more).error());
    if (!*more) {
      if (buffer_.empty()) return std::optional<std::string>{};
      return std::optional<std::string>(std::exchange(buffer_, {}));
    }
  }
}

kl::core::Result<std::string> read_hidden_line(int fd, std::string_view prompt) {
  FdWriter err(STDERR_FILENO);
  (void)err.write_all(prompt);
  termios saved{};
  const bool is_tty = ::tcgetattr(fd, &saved) == 0;
  struct sigaction restore {}, old_int {}, old_term {};
  if (is_tty) {
    g_saved_termios = saved;
    g_termios_fd = fd;
    restore.sa_handler = restore_and_reraise;
    ::sigemptyset(&restore.sa_mask);
    ::sigaction(SIGINT, &restore, &old_int);
    ::sigaction(SIGTERM, &restore, &old_term);
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    ::tcsetattr(fd, TCSAFLUSH, &quiet);
  }
  std::string line;
  char c = 0;
  constexpr std::size_t kMaxHiddenLine = 1 << 20;
  kl::core::Result<std::string> result;
  for (;;) {
    ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result = kl::core::fail(os_error(errno));
      break;
    }
    if (n == 0 || c == '\n') {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      result = std::move(line);
      break;
    }
    if (line.size() >= kMaxHiddenLine) {
      result = kl::core::failf("a line of standard input is longer than {} bytes", kMaxHiddenLine);
      break;
    }
    line += c;
  }
  if (is_tty) {
    ::tcsetattr(fd, TCSAFLUSH, &saved);
    g_termios_fd = -1;
    ::sigaction(SIGINT, &old_int, nullptr);
    ::sigaction(SIGTERM, &old_term, nullptr);
  }
  return result;
}

}  // namespace kelvactl
