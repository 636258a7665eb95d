// The bytes of the QuickJS-ng WebAssembly module, built in from the checked
// copy the build made (KL_QUICKJS_WASM_FILE).
#include <cstddef>
#include <cstdint>
#include <span>

#include "kl-journey/quickjs_module.hpp"

#ifndef KL_QUICKJS_WASM_FILE
#error "KL_QUICKJS_WASM_FILE names the QuickJS-ng module to build in"
#endif

asm(".section .rodata\n"
    ".balign 16\n"
    ".globl kl_journey_quickjs_wasm_begin\n"
    ".hidden kl_journey_quickjs_wasm_begin\n"
    ".globl kl_journey_quickjs_wasm_end\n"
    ".hidden kl_journey_quickjs_wasm_end\n"
    "kl_journey_quickjs_wasm_begin:\n"
    ".incbin \"" KL_QUICKJS_WASM_FILE "\"\n"
    "kl_journey_quickjs_wasm_end:\n"
    ".previous\n");

extern "C" [[gnu::visibility("hidden")]] const std::uint8_t kl_journey_quickjs_wasm_begin[];
extern "C" [[gnu::visibility("hidden")]] const std::uint8_t kl_journey_quickjs_wasm_end[];

namespace kl::journey {

std::span<const std::uint8_t> quickjs_module_bytes() {
  return {kl_journey_quickjs_wasm_begin, static_cast<std::size_t>(kl_journey_quickjs_wasm_end - kl_journey_quickjs_wasm_begin)};
}

}  // namespace kl::journey
