#pragma once
// The QuickJS-ng WebAssembly module built into the library.

#include <cstdint>
#include <span>

namespace kl::journey {

std::span<const std::uint8_t> quickjs_module_bytes();

}  // namespace kl::journey
