#pragma once
// Byte streams the commands write to and read from. The process wires them to
// file descriptors; tests wire them to strings.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kl-core/error.hpp"

namespace kl::io {

class Writer {
 public:
  virtual ~Writer() = default;
  // Writes every byte or fails with the operating system's error text.
  virtual core::Result<void> write_all(std::string_view bytes) = 0;
};

class Reader {
 public:
  virtual ~Reader() = default;
  // Reads everything up to end of input.
  virtual core::Result<std::string> read_all() = 0;
  // As read_all, with the terminal's echo turned off while reading when the
  // input is a terminal (a secret typed there stays off the screen and out
  // of its scrollback). A reader that is never a terminal reads as read_all.
  virtual core::Result<std::string> read_all_hidden() { return read_all(); }
  // Reads one line including its "\n" (without one at end of input);
  // nothing at end of input.
  virtual core::Result<std::optional<std::string>> read_line() = 0;
};

// A writer that appends to a string (tests, and views that build text first).
class StringWriter final : public Writer {
 public:
  core::Result<void> write_all(std::string_view bytes) override {
    text_.append(bytes);
    return {};
  }
  const std::string& text() const { return text_; }
  void clear() { text_.clear(); }

 private:
  std::string text_;
};

// A reader over a fixed text.
class StringReader final : public Reader {
 public:
  explicit StringReader(std::string text) : text_(std::move(text)) {}
  core::Result<std::string> read_all() override {
    std::string rest = text_.substr(pos_);
    pos_ = text_.size();
    return rest;
  }
  core::Result<std::optional<std::string>> read_line() override {
    if (pos_ >= text_.size()) return std::optional<std::string>{};
    auto nl = text_.find('\n', pos_);
    auto end = nl == std::string::npos ? text_.size() : nl + 1;
    std::string line = text_.substr(pos_, end - pos_);
    pos_ = end;
    return std::optional<std::string>(std::move(line));
  }

 private:
  std::string text_;
  std::size_t pos_ = 0;
};

}  // namespace kl::io
