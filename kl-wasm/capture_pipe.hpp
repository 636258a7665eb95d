#pragma once
// An in-memory output pipe of fixed capacity: a module's standard output or
// standard error. A write that does not fit is refused whole; a later write
// that fits is still taken.

#include <cstdint>
#include <span>
#include <string>

#include "kl-wasm/engine/engine.hpp"

namespace kl::wasm {

class CapturePipe final : public engine::WasiOutputPipe {
 public:
  explicit CapturePipe(std::uint64_t capacity) : capacity_(capacity) {}

  std::uint64_t capacity() const { return capacity_; }
  // How many more bytes it takes: capacity minus the bytes held.
  std::uint64_t writable() const override { return capacity_ - bytes_.size(); }
  // A full pipe reports itself closed.
  bool closed() const { return writable() == 0; }
  // Appends all of `bytes`, or refuses them whole (false) when they do not fit.
  bool write(std::span<const std::uint8_t> bytes) override;
  // The bytes held, never more than the capacity.
  const std::string& contents() const { return bytes_; }

 private:
  std::uint64_t capacity_;
  std::string bytes_;
};

}  // namespace kl::wasm
