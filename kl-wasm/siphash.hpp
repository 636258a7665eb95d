#pragma once
// SipHash-1-3: one compression and three finalisation rounds. The compiled-module
// cache keys its files with it (both keys 0), so its output must never change.

#include <cstdint>
#include <span>

namespace kl::wasm {

std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, std::span<const std::uint8_t> data);

}  // namespace kl::wasm
