#pragma once
// The operand and control stacks of function-body validation. The translator
// drives them instruction by instruction; they also keep the stack height in
// slots, which the translator needs for its branch adjustments.

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "kl-wasm/engine/internal.hpp"

namespace kl::wasm::engine {

// A vector for the stacks and buffers of translation, which push for nearly
// every instruction: its push is an inline compare and store, the storage
// grows out of line and is kept when it is cleared.
template <class T>
class Stack {
 public:
  std::size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }
  T* begin() { return items_.data(); }
  T* end() { return items_.data() + n_; }
  const T* begin() const { return items_.data(); }
  const T* end() const { return items_.data() + n_; }
  T& operator[](std::size_t i) { return items_[i]; }
  const T& operator[](std::size_t i) const { return items_[i]; }
  T& back() { return items_[n_ - 1]; }
  const T& back() const { return items_[n_ - 1]; }
  [[gnu::always_inline]] void push_back(const T& x) {
    if (n_ == items_.size()) [[unlikely]] grow(n_ + 1);
    items_[n_++] = x;
  }
  void pop_back() { --n_; }
  void resize(std::size_t n) {
    if (n > items_.size()) grow(n);
    for (std::size_t i = n_; i < n; ++i) items_[i] = T{};
    n_ = n;
  }
  void clear() { n_ = 0; }
  void reserve(std::size_t n) {
    if (n > items_.size()) items_.resize(n);
  }
  // The items as a vector; the stack is left empty.
  std::vector<T> release() {
    items_.resize(n_);
    n_ = 0;
    return std::move(items_);
  }

 private:
  [[gnu::noinline]] void grow(std::size_t need) { items_.resize(std::max(need, items_.size() * 2 + 16)); }
  std::vector<T> items_;
  std::size_t n_ = 0;
};

// Operand type while validating: a value type, or Unknown below an
// unconditional branch (the stack is then polymorphic).
inline constexpr ValType kUnknown = static_cast<ValType>(0);

enum class BlockKind : std::uint8_t { Func, Block, Loop, If, Else };

// A block's types: views of the module's function types, or of kOneType
// for a single result, which outlive the validation.
using Types = std::span<const ValType>;

// The types of a block type of one value.
inline Types one_type(ValType t) {
  static constexpr ValType kOneType[] = {ValType::I32,  ValType::I64,     ValType::F32,      ValType::F64,
                                         ValType::V128, ValType::FuncRef, ValType::ExternRef};
  for (const ValType& k : kOneType)
    if (k == t) return Types(&k, 1);
  return {};
}

struct CtrlFrame {
  BlockKind kind = BlockKind::Block;
  Types params;
  Types results;
  std::size_t height = 0;       // operand count at entry, below the params
  std::uint32_t slot_base = 0;  // slot height at entry, below the params
  bool unreachable = false;     // polymorphic after a branch
  bool dead = false;            // entered in unreachable code: no code is emitted
  // Translation state.
  std::uint32_t loop_target = 0;          // Loop: the word where the loop starts
  // The words to patch with the end address, chained: each holds the
  // position of the one before it until patched, the first holds kNoFixup.
  std::uint32_t fixups = kNoFixup;
  static constexpr std::uint32_t kNoFixup = UINT32_MAX;
  std::uint32_t else_fixup = UINT32_MAX;  // If: the target word of the branch past the then arm

  Types label_types() const { return kind == BlockKind::Loop ? params : results; }
};

class FuncValidator {
 public:
  Stack<ValType> vals;
  std::vector<CtrlFrame> ctrls;
  std::uint32_t slots = 0;      // current operand height in slots
  std::uint32_t max_slots = 0;  // highest it reached
  std::string error;

  void reset() {
    vals.clear();
    ctrls.clear();
    slots = 0;
    max_slots = 0;
    error.clear();
    live_ = true;
    height_ = 0;
  }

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

  // The common case inline: the value is there and of the type expected.
  [[gnu::always_inline]] ValType pop(ValType expected) {
    if (vals.size() > height_ && vals.back() == expected) {
      vals.pop_back();
      slots -= slots_of(expected);
      return expected;
    }
    return pop_checked(expected);
  }
  ValType pop_checked(ValType expected) {
    ValType actual = pop();
    if (actual != expected && actual != kUnknown && expected != kUnknown) {
      fail(std::string("type mismatch: expected ") + std::string(val_type_name(expected)) + ", found " +
           std::string(val_type_name(actual)));
    }
    return actual == kUnknown ? expected : actual;
  }

  void pop_values(Types types) {
    for (auto it = types.rbegin(); it != types.rend(); ++it) pop(*it);
  }
  void push_values(Types types) {
    for (ValType t : types) push(t);
  }
  // Checks that the top values have `types`, as pop_values would, without
  // popping them.
  void check_values(Types types) {
    const CtrlFrame& f = ctrls.back();
    std::size_t at = vals.size();
    for (auto it = types.rbegin(); it != types.rend(); ++it) {
      if (at == f.height) {
        if (!f.unreachable) fail("type mismatch: operand stack underflow");
        return;
      }
      ValType actual = vals[--at];
      if (actual != *it && actual != kUnknown) fail("type mismatch in br_table");
    }
  }

  void push_ctrl(BlockKind kind, Types params, Types results) {
    CtrlFrame f;
    f.kind = kind;
    f.height = vals.size();
    f.slot_base = slots;
    f.dead = !ctrls.empty() && (ctrls.back().unreachable || ctrls.back().dead);
    f.params = params;
    f.results = results;
    live_ = !f.dead;
    height_ = f.height;
    ctrls.push_back(f);
    push_values(params);
  }

  // Pops the frame's results and the frame; the caller keeps what it needs.
  CtrlFrame pop_ctrl() {
    CtrlFrame& f = ctrls.back();
    pop_values(f.results);
    if (vals.size() != f.height) fail("type mismatch: values remaining on the stack at the end of a block");
    CtrlFrame out = ctrls.back();
    ctrls.pop_back();
    live_ = !ctrls.empty() && !ctrls.back().unreachable && !ctrls.back().dead;
    height_ = ctrls.empty() ? 0 : ctrls.back().height;
    reset_slots(out);
    return out;
  }

  // Below an unconditional branch: drop the operands of the current frame.
  void set_unreachable() {
    CtrlFrame& f = ctrls.back();
    vals.resize(f.height);
    f.unreachable = true;
    live_ = false;
    slots = f.slot_base;
  }
  // The else arm of the innermost frame starts reachable again.
  void reopen() {
    ctrls.back().unreachable = false;
    live_ = !ctrls.back().dead;
  }

  // Whether code is being emitted at this point.
  bool live() const { return live_; }

  static std::uint32_t slot_count(Types types) {
    std::uint32_t n = 0;
    for (ValType t : types) n += slots_of(t);
    return n;
  }

 private:
  bool live_ = true;        // the innermost frame's code is reachable and emitted
  std::size_t height_ = 0;  // the innermost frame's height
  void reset_slots(const CtrlFrame& f) { slots = f.slot_base; }
};

// Checks a constant expression of the given type: value type, global.get of
// an imported immutable global only, ref.func of an existing function.
bool validate_const_expr(const Module& m, const ConstExpr& e, ValType expected, std::string& error);

}  // namespace kl::wasm::engine
