#pragma once
// The identity of a plug-in module: the SHA-256 digest of its exact bytes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace kl::wasm {

struct ModuleKey {
  std::array<std::uint8_t, 32> digest{};

  // 64 lowercase hexadecimal digits, first byte first.
  std::string hex() const;

  friend bool operator==(const ModuleKey&, const ModuleKey&) = default;
};

// Standard SHA-256 of the module's bytes.
ModuleKey sha256_digest(std::span<const std::uint8_t> bytes);

}  // namespace kl::wasm

template <>
struct std::hash<kl::wasm::ModuleKey> {
  std::size_t operator()(const kl::wasm::ModuleKey& key) const noexcept {
    // The digest is already uniformly distributed: its first bytes will do.
    std::size_t h = 0;
    for (std::size_t i = 0; i < sizeof h; ++i) h = (h << 8) | key.digest[i];
    return h;
  }
};
