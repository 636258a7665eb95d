#include "kl-io/fd_stream.hpp"

#include "kl-io/fs.hpp"

#include <openssl/crypto.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace kl::io {
namespace {

// The terminal settings to put back when hidden input is interrupted, so a
// Ctrl-C at a token or secret prompt does not leave the terminal without echo.
termios g_saved_termios{};
int g_termios_fd = -1;

void restore_and_reraise(int sig) {
  if (g_termios_fd >= 0) ::tcsetattr(g_termios_fd, TCSAFLUSH, &g_saved_termios);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

// Echo off on a terminal for as long as the object lives: ECHO off and
// ECHONL on (the line feed that ends a line still shows), ICANON kept so
// the line editing and Ctrl-D work as usual. The settings come back when it
// is destroyed, and on SIGINT and SIGTERM before the signal is raised again.
// On anything but a terminal it does nothing.
class EchoOff {
 public:
  explicit EchoOff(int fd) : fd_(fd), active_(::tcgetattr(fd, &saved_) == 0) {
    if (!active_) return;
    g_saved_termios = saved_;
    g_termios_fd = fd;
    struct sigaction restore {};
    restore.sa_handler = restore_and_reraise;
    ::sigemptyset(&restore.sa_mask);
    ::sigaction(SIGINT, &restore, &old_int_);
    ::sigaction(SIGTERM, &restore, &old_term_);
    termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    ::tcsetattr(fd, TCSAFLUSH, &quiet);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;
  ~EchoOff() {
    if (!active_) return;
    ::tcsetattr(fd_, TCSAFLUSH, &saved_);
    g_termios_fd = -1;
    ::sigaction(SIGINT, &old_int_, nullptr);
    ::sigaction(SIGTERM, &old_term_, nullptr);
  }

 private:
  int fd_;
  termios saved_{};
  bool active_;
  struct sigaction old_int_ {}, old_term_ {};
};

}  // namespace

kl::core::Result<void> FdWriter::write_all(std::string_view bytes) { return kl::io::write_all_fd(fd_, bytes); }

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
    // The chunk may hold a secret typed or piped in: no copy stays behind on
    // the stack.
    OPENSSL_cleanse(chunk, static_cast<std::size_t>(n));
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

kl::core::Result<std::string> FdReader::read_all_hidden() {
  EchoOff quiet(fd_);
  return read_all();
}

kl::core::Result<std::string> read_hidden_line(int fd, std::string_view prompt) {
  FdWriter err(STDERR_FILENO);
  (void)err.write_all(prompt);
  EchoOff quiet(fd);
  std::string line;
  char c = 0;
  constexpr std::size_t kMaxHiddenLine = 1 << 20;
  for (;;) {
    ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return kl::core::fail(os_error(errno));
    if (n == 0 || c == '\n') {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    if (line.size() >= kMaxHiddenLine) {
      return kl::core::failf("a line of standard input is longer than {} bytes", kMaxHiddenLine);
    }
    line += c;
  }
}

std::size_t terminal_columns(int fd) {
  winsize size{};
  if (::isatty(fd) != 1 || ::ioctl(fd, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

}  // namespace kl::io
