#pragma once
// A bounds-checked reader of the binary format's primitive encodings. Every
// read that would run past the end fails instead of touching memory.

#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "kl-core/error.hpp"

namespace kl::wasm::engine {

class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes, std::size_t base = 0) : bytes_(bytes), base_(base) {}

  bool at_end() const { return pos_ >= bytes_.size(); }
  std::size_t remaining() const { return bytes_.size() - pos_; }
  std::size_t pos() const { return pos_; }
  std::size_t offset() const { return base_ + pos_; }  // in the whole module

  // Set when a read failed; the first message wins.
  bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }
  void fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
    pos_ = bytes_.size();
  }

  std::uint8_t byte() {
    if (pos_ >= bytes_.size()) {
      fail("unexpected end");
      return 0;
    }
    return bytes_[pos_++];
  }

  std::span<const std::uint8_t> take(std::size_t n) {
    if (n > remaining()) {
      fail("unexpected end");
      return {};
    }
    auto s = bytes_.subspan(pos_, n);
    pos_ += n;
    return s;
  }

  // One byte is the most frequent encoding by far: read inline.
  std::uint32_t u32() {
    if (pos_ < bytes_.size() && bytes_[pos_] < 0x80) return bytes_[pos_++];
    return static_cast<std::uint32_t>(uleb(32));
  }
  std::uint64_t u64() {
    if (pos_ < bytes_.size() && bytes_[pos_] < 0x80) return bytes_[pos_++];
    return uleb(64);
  }
  std::int32_t s32() { return static_cast<std::int32_t>(signed_leb(32)); }
  std::int64_t s64() { return signed_leb(64); }
  // The signed 33-bit block type index.
  std::int64_t s33() { return signed_leb(33); }

  std::uint32_t fixed32() {
    auto s = take(4);
    std::uint32_t v = 0;
    if (s.size() == 4) std::memcpy(&v, s.data(), 4);
    return v;
  }
  std::uint64_t fixed64() {
    auto s = take(8);
    std::uint64_t v = 0;
    if (s.size() == 8) std::memcpy(&v, s.data(), 8);
    return v;
  }

  // A name: a length-prefixed UTF-8 text.
  std::string name();

 private:
  std::int64_t signed_leb(unsigned bits) {
    if (pos_ < bytes_.size() && bytes_[pos_] < 0x80) {
      // Seven bits, the highest of them the sign.
      return static_cast<std::int8_t>(static_cast<std::uint8_t>(bytes_[pos_++] << 1)) >> 1;
    }
    return sleb(bits);
  }

  std::uint64_t uleb(unsigned bits) {
    std::uint64_t result = 0;
    unsigned shift = 0;
    for (;;) {
      std::uint8_t b = byte();
      if (failed()) return 0;
      unsigned left = bits - shift;  // bits still to fill
      if (left < 7) {
        // Last byte: no continuation, and the unused bits must be zero.
        if (b & 0x80) {
          fail("integer representation too long");
          return 0;
        }
        if ((b >> left) != 0) {
          fail("integer too large");
          return 0;
        }
      }
      result |= static_cast<std::uint64_t>(b & 0x7F) << shift;
      shift += 7;
      if (!(b & 0x80)) return result;
      if (shift >= bits) {
        fail("integer representation too long");
        return 0;
      }
    }
  }

  std::int64_t sleb(unsigned bits) {
    std::uint64_t result = 0;
    unsigned shift = 0;
    std::uint8_t b = 0;
    for (;;) {
      b = byte();
      if (failed()) return 0;
      unsigned left = bits - shift;
      if (left < 7) {
        if (b & 0x80) {
          fail("integer representation too long");
          return 0;
        }
        // The unused bits must all equal the sign bit.
        int sign_and_unused = static_cast<std::int8_t>(static_cast<std::uint8_t>(b << 1)) >> left;
        if (sign_and_unused != 0 && sign_and_unused != -1) {
          fail("integer too large");
          return 0;
        }
      }
      result |= static_cast<std::uint64_t>(b & 0x7F) << shift;
      shift += 7;
      if (!(b & 0x80)) break;
      if (shift >= bits) {
        fail("integer representation too long");
        return 0;
      }
    }
    if (shift < 64 && (b & 0x40)) result |= ~std::uint64_t{0} << shift;
    return static_cast<std::int64_t>(result);
  }

  std::span<const std::uint8_t> bytes_;
  std::size_t base_ = 0;
  std::size_t pos_ = 0;
  std::string error_;
};

}  // namespace kl::wasm::engine
