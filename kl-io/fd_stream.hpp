#pragma once
// The process's standard streams as the program's writer and reader.

#include <string>

#include "kl-io/stream.hpp"

namespace kl::io {

// Writes every byte to a file descriptor, looping over partial writes and
// EINTR. SIGPIPE must be ignored by the process so a closed pipe is an error
// ("Broken pipe") rather than the end of the process.
class FdWriter final : public kl::io::Writer {
 public:
  explicit FdWriter(int fd) : fd_(fd) {}
  kl::core::Result<void> write_all(std::string_view bytes) override;

 private:
  int fd_;
};

// Reads standard input. A line longer than `max_line` bytes is an error rather
// than a read that only ends when memory does (`kelvactl login < /dev/zero`).
class FdReader final : public kl::io::Reader {
 public:
  static constexpr std::size_t kMaxLine = std::size_t{16} << 20;
  explicit FdReader(int fd, std::size_t max_line = kMaxLine) : fd_(fd), max_line_(max_line) {}
  kl::core::Result<std::string> read_all() override;
  // read_all with echo off while reading from a terminal (read_hidden_line's
  // terminal handling).
  kl::core::Result<std::string> read_all_hidden() override;
  kl::core::Result<std::optional<std::string>> read_line() override;

 private:
  // Reads one more chunk into the buffer; false at end of input.
  kl::core::Result<bool> fill();
  int fd_;
  std::size_t max_line_;
  std::string buffer_;
  bool eof_ = false;
};

// The width in columns of the terminal on `fd`; 0 when `fd` is no terminal
// or the terminal does not know its width.
std::size_t terminal_columns(int fd);

// Reads one line from the terminal on `fd` with echo turned off, after
// writing `prompt` to standard error; the line ending is removed.
kl::core::Result<std::string> read_hidden_line(int fd, std::string_view prompt);

}  // namespace kl::io
