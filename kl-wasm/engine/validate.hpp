#pragma once
// The operand and control stacks of function-body validation. The translator
// drives them instruction by instruction; they also keep the stack height in
// slots, which the translator needs for its branch adjustments.

#include <string>
#include <vector>

#include "kl-wasm/engine/internal.hpp"

namespace kl::wasm::engine {

// Operand type while validating: a value type, or Unknown below an
// unconditional branch (the stack is then polymorphic).
inline constexpr ValType kUnknown = static_cast<ValType>(0);

enum class BlockKind : std::uint8_t { Func, Block, Loop, If, Else };

struct CtrlFrame {
  BlockKind kind = BlockKind::Block;
  std::vector<ValType> params;
  std::vector<ValType> results;
  std::size_t height = 0;       // operand count at entry, below the params
  std::uint32_t slot_base = 0;  // slot height at entry, below the params
  bool unreachable = false;     // polymorphic after a branch
  bool dead = false;            // entered in unreachable code: no code is emitted
  // Translation state.
  std::uint32_t loop_target = 0;          // Loop: the word where the loop starts
  std::vector<std::uint32_t> fixups;      // words to patch with the end address
  std::uint32_t else_fixup = UINT32_MAX;  // If: the target word of the branch past the then arm

  const std::vector<ValType>& label_types() const { return kind == BlockKind::Loop ? params : results; }
};

class FuncValidator {
 public:
  std::vector<ValType> vals;
  std::vector<CtrlFrame> ctrls;
  std::uint32_t slots = 0;      // current operand height in slots
  std::uint32_t max_slots = 0;  // highest it reached
  std::string error;

  bool failed() const { return !error.empty(); }
  void fail(std::string message) {
    if (error.empty()) error = std::move(message);
  }

  void push(ValType t) {
    vals.push_back(t);
    slots += t == kUnknown ? 1 : slots_of(t);
    if (slots > max_slots) max_slots = slots;
  }

  ValType pop() {
    CtrlFrame& f = ctrls.back();
    if (vals.size() == f.height) {
      if (f.unreachable) return kUnknown;
      fail("type mismatch: operand stack underflow");
      return kUnknown;
    }
    ValType t = vals.back();
    vals.pop_back();
    slots -= t == kUnknown ? 1 : slots_of(t);
    return t;
  }

  ValType pop(ValType expected) {
    ValType actual = pop();
    if (actual != expected && actual != kUnknown && expected != kUnknown) {
      fail(std::string("type mismatch: expected ") + std::string(val_type_name(expected)) + ", found " +
           std::string(val_type_name(actual)));
    }
    return actual == kUnknown ? expected : actual;
  }

  void pop_values(const std::vector<ValType>& types) {
    for (auto it = types.rbegin(); it != types.rend(); ++it) pop(*it);
  }
  void push_values(const std::vector<ValType>& types) {
    for (ValType t : types) push(t);
  }

  void push_ctrl(BlockKind kind, std::vector<ValType> params, std::vector<ValType> results) {
    CtrlFrame f;
    f.kind = kind;
    f.height = vals.size();
    f.slot_base = slots;
    f.dead = !ctrls.empty() && (ctrls.back().unreachable || ctrls.back().dead);
    f.params = std::move(params);
    f.results = std::move(results);
    ctrls.push_back(std::move(f));
    push_values(ctrls.back().params);
  }

  // Pops the frame's results and the frame; the caller keeps what it needs.
  CtrlFrame pop_ctrl() {
    CtrlFrame& f = ctrls.back();
    pop_values(f.results);
    if (vals.size() != f.height) fail("type mismatch: values remaining on the stack at the end of a block");
    CtrlFrame out = std::move(ctrls.back());
    ctrls.pop_back();
    reset_slots(out);
    return out;
  }

  // Below an unconditional branch: drop the operands of the current frame.
  void set_unreachable() {
    CtrlFrame& f = ctrls.back();
    vals.resize(f.height);
    f.unreachable = true;
    slots = f.slot_base;
  }

  // Whether code is being emitted at this point.
  bool live() const { return !ctrls.back().unreachable && !ctrls.back().dead; }

  static std::uint32_t slot_count(const std::vector<ValType>& types) {
    std::uint32_t n = 0;
    for (ValType t : types) n += slots_of(t);
    return n;
  }

 private:
  void reset_slots(const CtrlFrame& f) { slots = f.slot_base; }
};

// Checks a constant expression of the given type: value type, global.get of
// an imported immutable global only, ref.func of an existing function.
bool validate_const_expr(const Module& m, const ConstExpr& e, ValType expected, std::string& error);

}  // namespace kl::wasm::engine
