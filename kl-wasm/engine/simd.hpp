#pragma once
// The 128-bit SIMD instructions (opcodes after the 0xFD prefix).

#include <cstdint>
#include <optional>

#include "kl-wasm/engine/internal.hpp"

namespace kl::wasm::engine {

enum class SimdImm : std::uint8_t { None, Lane, Shuffle, Mem, MemLane };

struct SimdSig {
  std::uint8_t npop = 0;
  ValType pops[3] = {};
  ValType push = static_cast<ValType>(0);  // 0: no result
  SimdImm imm = SimdImm::None;
  std::uint8_t lanes = 0;      // bound of a lane immediate
  std::uint8_t max_align = 0;  // of a memory operator
};

// Operand types and immediates of a SIMD operator; none for an unknown one
// (and for v128.const, which the translator handles itself).
std::optional<SimdSig> simd_signature(std::uint32_t op);
// Immediate words after the operator in the internal code (SimdOp).
std::uint32_t simd_imm_words(SimdImm imm);
// Words of immediates after SIMD operator `op` in the internal code.
std::uint32_t simd_op_imm_words(std::uint32_t op);
// Runs the operator at ip (operator word, then its immediates) on the stack
// whose top is `sp`; returns the new top. (Values, not references: the
// interpreter keeps its stack pointer in a register.)
std::uint64_t* simd_exec(const std::uint32_t* ip, std::uint64_t* sp);
// Runs a memory operator (operator, offset, lane); returns the new stack
// top, or null when the access is out of bounds.
std::uint64_t* simd_mem(const std::uint32_t* ip, std::uint8_t* mem, std::uint64_t mem_size, std::uint64_t* sp);

}  // namespace kl::wasm::engine
