// Translation of function bodies into the internal code, validating each
// instruction as it goes: branch targets are resolved to word offsets, stack
// adjustments of branches are computed from the static stack heights, and
// fuel and epoch checks are placed at function entries and loop headers.
#include <openssl/evp.h>

#include "kl-wasm/engine/internal.hpp"
#include "kl-wasm/engine/reader.hpp"
#include "kl-wasm/engine/simd.hpp"
#include "kl-wasm/engine/validate.hpp"

namespace kl::wasm::engine {

namespace {

constexpr ValType I32 = ValType::I32;
constexpr ValType I64 = ValType::I64;
constexpr ValType F32 = ValType::F32;
constexpr ValType F64 = ValType::F64;
constexpr ValType FR = ValType::FuncRef;

struct NumSig {
  ValType a, b, r;  // b == kUnknown for unary operators
};

// Operand and result types of the plain numeric operators 0x45 .. 0xC4.
NumSig numeric_sig(std::uint8_t op) {
  const ValType U = kUnknown;
  if (op == 0x45) return {I32, U, I32};
  if (op <= 0x4F) return {I32, I32, I32};
  if (op == 0x50) return {I64, U, I32};
  if (op <= 0x5A) return {I64, I64, I32};
  if (op <= 0x60) return {F32, F32, I32};
  if (op <= 0x66) return {F64, F64, I32};
  if (op <= 0x69) return {I32, U, I32};
  if (op <= 0x78) return {I32, I32, I32};
  if (op <= 0x7B) return {I64, U, I64};
  if (op <= 0x8A) return {I64, I64, I64};
  if (op <= 0x91) return {F32, U, F32};
  if (op <= 0x98) return {F32, F32, F32};
  if (op <= 0x9F) return {F64, U, F64};
  if (op <= 0xA6) return {F64, F64, F64};
  switch (op) {
    case 0xA7: return {I64, U, I32};
    case 0xA8: case 0xA9: return {F32, U, I32};
    case 0xAA: case 0xAB: return {F64, U, I32};
    case 0xAC: case 0xAD: return {I32, U, I64};
    case 0xAE: case 0xAF: return {F32, U, I64};
    case 0xB0: case 0xB1: return {F64, U, I64};
    case 0xB2: case 0xB3: return {I32, U, F32};
    case 0xB4: case 0xB5: return {I64, U, F32};
    case 0xB6: return {F64, U, F32};
    case 0xB7: case 0xB8: return {I32, U, F64};
    case 0xB9: case 0xBA: return {I64, U, F64};
    case 0xBB: return {F32, U, F64};
    case 0xBC: return {F32, U, I32};
    case 0xBD: return {F64, U, I64};
    case 0xBE: return {I32, U, F32};
    case 0xBF: return {I64, U, F64};
    case 0xC0: case 0xC1: return {I32, U, I32};
    default: return {I64, U, I64};  // 0xC2 .. 0xC4
  }
}

struct MemOp {
  Op op;
  ValType type;
  std::uint32_t max_align;
  bool store;
};

MemOp mem_op(std::uint8_t op) {
  switch (op) {
    case 0x28: return {Op::I32Load, I32, 2, false};
    case 0x29: return {Op::I64Load, I64, 3, false};
    case 0x2A: return {Op::I32Load, F32, 2, false};
    case 0x2B: return {Op::I64Load, F64, 3, false};
    case 0x2C: return {Op::I32Load8S, I32, 0, false};
    case 0x2D: return {Op::I32Load8U, I32, 0, false};
    case 0x2E: return {Op::I32Load16S, I32, 1, false};
    case 0x2F: return {Op::I32Load16U, I32, 1, false};
    case 0x30: return {Op::I64Load8S, I64, 0, false};
    case 0x31: return {Op::I64Load8U, I64, 0, false};
    case 0x32: return {Op::I64Load16S, I64, 1, false};
    case 0x33: return {Op::I64Load16U, I64, 1, false};
    case 0x34: return {Op::I64Load32S, I64, 2, false};
    case 0x35: return {Op::I64Load32U, I64, 2, false};
    case 0x36: return {Op::I32Store, I32, 2, true};
    case 0x37: return {Op::I64Store, I64, 3, true};
    case 0x38: return {Op::I32Store, F32, 2, true};
    case 0x39: return {Op::I64Store, F64, 3, true};
    case 0x3A: return {Op::I32Store8, I32, 0, true};
    case 0x3B: return {Op::I32Store16, I32, 1, true};
    case 0x3C: return {Op::I64Store8, I64, 0, true};
    case 0x3D: return {Op::I64Store16, I64, 1, true};
    default: return {Op::I64Store32, I64, 2, true};  // 0x3E
  }
}

// Peephole forms: an operator whose right operand is an immediate or a
// local, loads from a local's address, and compares fused into branches.
std::optional<Op> imm_form(Op op) {
  switch (op) {
#define KL_CASE(name, expr) \
  case Op::I32##name:       \
    return Op::I32##name##Imm;
    KL_WASM_I32_CMPS(KL_CASE)
    KL_WASM_I32_ARITH(KL_CASE)
#undef KL_CASE
    default: return std::nullopt;
  }
}

std::optional<Op> local_form(Op op) {
  switch (op) {
#define KL_CASE(name, expr) \
  case Op::I32##name:       \
    return Op::I32##name##L;
    KL_WASM_I32_CMPS(KL_CASE)
    KL_WASM_I32_ARITH(KL_CASE)
#undef KL_CASE
#define KL_CASE(name, expr) \
  case Op::I64##name:       \
    return Op::I64##name##L;
    KL_WASM_I64_ARITH(KL_CASE)
#undef KL_CASE
    case Op::I32Load: return Op::I32LoadL;
    case Op::I64Load: return Op::I64LoadL;
    case Op::I32Load8U: return Op::I32Load8UL;
    case Op::I32Load8S: return Op::I32Load8SL;
    case Op::I32Load16U: return Op::I32Load16UL;
    case Op::I32Load16S: return Op::I32Load16SL;
    case Op::LocalGet: return Op::LocalGetGet;
    default: return std::nullopt;
  }
}

std::optional<Op> imm64_form(Op op) {
  switch (op) {
#define KL_CASE(name, expr) \
  case Op::I64##name:       \
    return Op::I64##name##Imm;
    KL_WASM_I64_ARITH(KL_CASE)
#undef KL_CASE
    default: return std::nullopt;
  }
}

// The compare `prev` followed by BrIf (negate false) or BrIfNot (true).
std::optional<Op> branch_form(Op prev, bool negate) {
  switch (prev) {
    case Op::I32Eqz: return negate ? Op::BrIf : Op::BrIfNot;
#define KL_CASE(name, expr) \
  case Op::I32##name:       \
    return negate ? Op::BrIfNotI32##name : Op::BrIfI32##name;
    KL_WASM_I32_CMPS(KL_CASE)
#undef KL_CASE
#define KL_CASE(name, expr) \
  case Op::I32##name##Imm:  \
    return negate ? Op::BrIfNotI32##name##Imm : Op::BrIfI32##name##Imm;
    KL_WASM_I32_CMPS(KL_CASE)
#undef KL_CASE
#define KL_CASE(name, expr) \
  case Op::I32##name##L:    \
    return negate ? Op::BrIfNotI32##name##L : Op::BrIfI32##name##L;
    KL_WASM_I32_CMPS(KL_CASE)
#undef KL_CASE
    default: return std::nullopt;
  }
}

class Translator {
 public:
  Translator(const EngineConfig& config, const DecodedModule& d, std::vector<std::uint32_t>& code)
      : config_(config), m_(*d.module), refs_(d.declared_refs), code_(code) {}

  Result<CompiledFunc> run(std::uint32_t func_index, const RawBody& body) {
    Reader r(body.bytes, body.offset);
    CompiledFunc out;
    out.type_index = m_.func_types[func_index];
    const FuncType& type = m_.types[out.type_index];
    for (ValType t : type.params) add_local(t);
    out.param_slots = local_slots_;
    std::uint32_t groups = r.u32();
    for (std::uint32_t g = 0; g < groups && !r.failed(); ++g) {
      std::uint32_t n = r.u32();
      ValType t = static_cast<ValType>(r.byte());
      for (std::uint32_t k = 0; k < n; ++k) add_local(t);
    }
    out.local_slots = local_slots_ - out.param_slots;
    out.result_slots = FuncValidator::slot_count(type.results);
    result_slots_ = out.result_slots;
    out.entry = static_cast<std::uint32_t>(code_.size());

    v_.push_ctrl(BlockKind::Func, {}, type.results);
    if (config_.epoch_interruption) emit(Op::Epoch);
    begin_fuel();
    while (!v_.ctrls.empty()) {
      if (r.at_end()) {
        r.fail("unexpected end of function body");
        break;
      }
      std::size_t at = r.offset();
      std::uint8_t op = r.byte();
      instruction(op, r);
      if (r.failed() || v_.failed()) {
        return kl::core::failf("function {} at offset {:#x}: {}", func_index, at,
                               r.failed() ? r.error() : v_.error);
      }
    }
    if (r.failed()) return kl::core::failf("function {}: {}", func_index, r.error());
    if (!r.at_end()) return kl::core::failf("function {}: section size mismatch: code after the end", func_index);
    end_fuel();
    out.max_height = v_.max_slots;
    return out;
  }

 private:
  void add_local(ValType t) {
    local_types_.push_back(t);
    local_slot_.push_back(local_slots_);
    local_slots_ += slots_of(t);
  }

  // -- emission -------------------------------------------------------------
  std::uint32_t here() const { return static_cast<std::uint32_t>(code_.size()); }
  void emit(Op op) {
    if (!v_.live()) return;
    ++fuel_count_;
    if (fuse(op)) return;
    prev_at_ = last_at_;
    last_at_ = here();
    code_.push_back(static_cast<std::uint32_t>(op));
  }

  // Merges `op` into the instruction just emitted when a fused form exists;
  // never across a branch target. The fused instruction keeps the earlier
  // one's immediates; `op`'s own immediates follow as usual.
  bool fuse(Op op) {
    if (last_at_ == kNone) return false;
    Op prev = static_cast<Op>(code_[last_at_]);
    std::optional<Op> f;
    if (prev == Op::Const32) {
      f = imm_form(op);
      if (!f) return false;
      code_[last_at_] = static_cast<std::uint32_t>(*f);
      // local.get x; i32.const c; i32.add: one instruction.
      if (*f == Op::I32AddImm && prev_at_ != kNone && static_cast<Op>(code_[prev_at_]) == Op::LocalGet) {
        std::uint32_t c = code_[last_at_ + 1];
        code_[prev_at_] = static_cast<std::uint32_t>(Op::LocalGetAddImm);
        code_.resize(prev_at_ + 2);
        code_.push_back(c);
        last_at_ = prev_at_;
        prev_at_ = kNone;
      }
      return true;
    }
    if (prev == Op::LocalGet) {
      f = local_form(op);
    } else if (prev == Op::Const64) {
      f = imm64_form(op);
    } else if (prev == Op::LocalGetGet && op == Op::LocalTee) {
      f = Op::LocalGetGetTee;
    } else if (op == Op::LocalSet || op == Op::LocalTee) {
      // The result of the previous instruction goes straight into the local.
      bool set = op == Op::LocalSet;
      if (prev == Op::LocalGetAddImm) f = set ? Op::LocalAddImmSet : Op::LocalAddImmTee;
      if (prev == Op::I32AddImm) f = set ? Op::I32AddImmSet : Op::I32AddImmTee;
      if (prev == Op::I32Load) f = set ? Op::I32LoadSet : Op::I32LoadTee;
      if (prev == Op::I32Add) f = set ? Op::I32AddSet : Op::I32AddTee;
      if (prev == Op::I32Load8UL) f = set ? Op::I32Load8ULSet : Op::I32Load8ULTee;
      if (prev == Op::I32Load8U) f = set ? Op::I32Load8USet : Op::I32Load8UTee;
    } else if (prev == Op::I32AddImm &&
               (op == Op::I32Load || op == Op::I64Load || op == Op::I32Load8U || op == Op::I64Load8U)) {
      // An address computed as x + c: the sum still wraps at 32 bits.
      f = op == Op::I32Load     ? Op::I32LoadAddImm
          : op == Op::I64Load   ? Op::I64LoadAddImm
          : op == Op::I32Load8U ? Op::I32Load8UAddImm
                                : Op::I64Load8UAddImm;
    } else if (prev == Op::LocalGetGet && op == Op::I32Store) {
      f = Op::I32StoreLL;
    } else if (prev == Op::I32AddImmTee && op == Op::I32Store) {
      f = Op::I32AddImmTeeStore;
    } else if (prev == Op::I32ShlImm && op == Op::I32Add) {
      f = Op::I32ShlImmAdd;
    } else if ((prev == Op::LocalSet || prev == Op::LocalTee) && op == Op::LocalGet) {
      f = prev == Op::LocalSet ? Op::LocalSetGet : Op::LocalTeeGet;
    } else if (op == Op::BrIf || op == Op::BrIfNot) {
      bool negate = op == Op::BrIfNot;
      if ((prev == Op::I32EqImm || prev == Op::I32NeImm) && prev_at_ != kNone &&
          static_cast<Op>(code_[prev_at_]) == Op::I32Load8ULTee) {
        // c = p[off]; if (c == k): load a byte into a local and branch on it.
        bool eq = prev == Op::I32EqImm;
        Op g = eq ? (negate ? Op::Load8ULSetBrIfNotEqImm : Op::Load8ULSetBrIfEqImm)
                  : (negate ? Op::Load8ULSetBrIfNotNeImm : Op::Load8ULSetBrIfNeImm);
        std::uint32_t c = code_[last_at_ + 1];
        code_[prev_at_] = static_cast<std::uint32_t>(g);
        code_.resize(prev_at_ + 4);
        code_.push_back(c);
        last_at_ = prev_at_;
        prev_at_ = kNone;
        return true;
      }
      if ((prev == Op::I32EqImm || prev == Op::I32NeImm) && prev_at_ != kNone &&
          static_cast<Op>(code_[prev_at_]) == Op::LocalGet) {
        // local.get x; i32.const c; i32.eq/ne; br_if: compare the local.
        bool eq = prev == Op::I32EqImm;
        Op g = eq ? (negate ? Op::BrIfNotLocalI32EqImm : Op::BrIfLocalI32EqImm)
                  : (negate ? Op::BrIfNotLocalI32NeImm : Op::BrIfLocalI32NeImm);
        std::uint32_t c = code_[last_at_ + 1];
        code_[prev_at_] = static_cast<std::uint32_t>(g);
        code_.resize(prev_at_ + 2);
        code_.push_back(c);
        last_at_ = prev_at_;
        prev_at_ = kNone;
        return true;
      }
      f = branch_form(prev, negate);
    }
    if (!f) return false;
    code_[last_at_] = static_cast<std::uint32_t>(*f);
    return true;
  }

  // A branch may land here: nothing before this point fuses with what follows.
  void bind_label() {
    last_at_ = kNone;
    prev_at_ = kNone;
  }
  void imm(std::uint32_t w) {
    if (v_.live()) code_.push_back(w);
  }
  void begin_fuel() {
    if (!config_.fuel_metering || !v_.live()) return;
    end_fuel();
    code_.push_back(static_cast<std::uint32_t>(Op::Fuel));
    fuel_at_ = here();
    code_.push_back(0);
    fuel_count_ = 0;
    bind_label();
  }
  void end_fuel() {
    if (fuel_at_ == UINT32_MAX) return;
    code_[fuel_at_] = fuel_count_ == 0 ? 1 : fuel_count_;
    fuel_at_ = UINT32_MAX;
  }

  // A branch to the label `depth` frames out, with the operands it carries
  // already on the stack above `slots_now - keep`.
  void branch(Op plain, Op unwind, std::uint32_t depth, std::uint32_t slots_now) {
    CtrlFrame& target = v_.ctrls[v_.ctrls.size() - 1 - depth];
    std::uint32_t keep = FuncValidator::slot_count(target.label_types());
    std::uint32_t drop = slots_now - keep - target.slot_base;
    if (drop == 0) {
      emit(plain);
    } else {
      emit(unwind);
    }
    target_word(target);
    if (drop != 0) {
      imm(drop);
      imm(keep);
    }
  }
  void target_word(CtrlFrame& target) {
    if (!v_.live()) return;
    if (target.kind == BlockKind::Loop) {
      imm(target.loop_target);
    } else {
      target.fixups.push_back(here());
      imm(0);
    }
  }

  bool check_depth(std::uint32_t depth) {
    if (depth >= v_.ctrls.size()) {
      v_.fail("unknown label");
      return false;
    }
    return true;
  }

  std::vector<ValType> label_types(std::uint32_t depth) {
    return v_.ctrls[v_.ctrls.size() - 1 - depth].label_types();
  }

  bool block_type(Reader& r, std::vector<ValType>& params, std::vector<ValType>& results) {
    std::int64_t bt = r.s33();
    if (r.failed()) return false;
    if (bt == -64) return true;
    if (bt < 0) {
      std::uint8_t b = static_cast<std::uint8_t>(bt & 0x7F);
      if (!valid_val_type_byte(b)) {
        r.fail("malformed value type");
        return false;
      }
      results.push_back(static_cast<ValType>(b));
      return true;
    }
    if (static_cast<std::uint64_t>(bt) >= m_.types.size()) {
      v_.fail("unknown type");
      return false;
    }
    params = m_.types[bt].params;
    results = m_.types[bt].results;
    return true;
  }

  bool need_memory() {
    if (m_.memories.empty()) {
      v_.fail("unknown memory 0");
      return false;
    }
    return true;
  }
  bool need_table(std::uint32_t t) {
    if (t >= m_.tables.size()) {
      v_.fail(fmt::format("unknown table {}", t));
      return false;
    }
    return true;
  }
  bool need_data(std::uint32_t seg) {
    if (!m_.data_count) {
      v_.fail("data count section required");
      return false;
    }
    if (seg >= *m_.data_count) {
      v_.fail(fmt::format("unknown data segment {}", seg));
      return false;
    }
    return true;
  }
  bool need_elem(std::uint32_t seg) {
    if (seg >= m_.elems.size()) {
      v_.fail(fmt::format("unknown elem segment {}", seg));
      return false;
    }
    return true;
  }
  bool zero_byte(Reader& r) {
    if (r.byte() != 0) {
      r.fail("zero byte expected");
      return false;
    }
    return true;
  }

  void instruction(std::uint8_t op, Reader& r) {
    if (op >= 0x45 && op <= 0xC4) return numeric(op);
    if (op >= 0x28 && op <= 0x3E) return memory_access(op, r);
    switch (op) {
      case 0x00:
        emit(Op::Unreachable);
        v_.set_unreachable();
        return;
      case 0x01: return;
      case 0x02:
      case 0x03:
      case 0x04: {
        std::vector<ValType> params, results;
        if (!block_type(r, params, results)) return;
        if (op == 0x04) v_.pop(I32);
        v_.pop_values(params);
        std::uint32_t cond_at = UINT32_MAX;
        if (op == 0x04 && v_.live()) {
          emit(Op::BrIfNot);
          cond_at = here();
          imm(0);
        }
        v_.push_ctrl(op == 0x02 ? BlockKind::Block : op == 0x03 ? BlockKind::Loop : BlockKind::If, params, results);
        CtrlFrame& f = v_.ctrls.back();
        f.else_fixup = cond_at;
        if (op == 0x03) {
          // Back-edges check the epoch deadline in the branch itself.
          bind_label();
          f.loop_target = here();
          begin_fuel();
        }
        return;
      }
      case 0x05: {
        CtrlFrame& f = v_.ctrls.back();
        if (f.kind != BlockKind::If) {
          v_.fail("else without if");
          return;
        }
        v_.pop_values(f.results);
        if (v_.vals.size() != f.height) {
          v_.fail("type mismatch: values remaining on the stack at the end of a block");
          return;
        }
        if (v_.live()) {
          emit(Op::Br);
          f.fixups.push_back(here());
          imm(0);
        }
        if (f.else_fixup != UINT32_MAX) code_[f.else_fixup] = here();
        f.else_fixup = UINT32_MAX;
        bind_label();
        f.kind = BlockKind::Else;
        f.unreachable = false;
        v_.vals.resize(f.height);
        v_.slots = f.slot_base;
        v_.push_values(f.params);
        return;
      }
      case 0x0B: {
        CtrlFrame& top = v_.ctrls.back();
        if (top.kind == BlockKind::If && top.params != top.results) {
          v_.fail("type mismatch: if without else must leave its parameters");
          return;
        }
        if (top.kind == BlockKind::Func) {
          v_.pop_values(top.results);
          if (v_.vals.size() != top.height) {
            v_.fail("type mismatch: values remaining on the stack at the end of the function");
            return;
          }
          emit(Op::Return);
          imm(result_slots_);
          v_.ctrls.pop_back();
          return;
        }
        CtrlFrame f = v_.pop_ctrl();
        if (v_.failed()) return;
        if (!f.dead) {
          for (std::uint32_t at : f.fixups) code_[at] = here();
          if (f.else_fixup != UINT32_MAX) code_[f.else_fixup] = here();
          bind_label();
        }
        v_.push_values(f.results);
        return;
      }
      case 0x0C: {
        std::uint32_t depth = r.u32();
        if (r.failed() || !check_depth(depth)) return;
        auto types = label_types(depth);
        std::uint32_t now = v_.slots;
        v_.pop_values(types);
        if (depth == v_.ctrls.size() - 1) {
          emit(Op::Return);
          imm(result_slots_);
        } else {
          branch(Op::Br, Op::BrUnwind, depth, now);
        }
        v_.set_unreachable();
        return;
      }
      case 0x0D: {
        std::uint32_t depth = r.u32();
        if (r.failed() || !check_depth(depth)) return;
        v_.pop(I32);
        auto types = label_types(depth);
        std::uint32_t now = v_.slots;
        v_.pop_values(types);
        v_.push_values(types);
        if (depth == v_.ctrls.size() - 1) {
          // A conditional return: branch over an unconditional one.
          emit(Op::BrIfNot);
          std::uint32_t at = here();
          imm(0);
          emit(Op::Return);
          imm(result_slots_);
          if (v_.live()) {
            code_[at] = here();
            bind_label();
          }
        } else {
          branch(Op::BrIf, Op::BrIfUnwind, depth, now);
        }
        return;
      }
      case 0x0E: {
        std::uint32_t n = r.u32();
        if (r.failed()) return;
        if (n > r.remaining()) {
          r.fail("unexpected end");
          return;
        }
        std::vector<std::uint32_t> depths(n + 1);
        for (std::uint32_t i = 0; i <= n && !r.failed(); ++i) depths[i] = r.u32();
        if (r.failed()) return;
        v_.pop(I32);
        std::uint32_t now = v_.slots;
        for (std::uint32_t d : depths)
          if (!check_depth(d)) return;
        std::size_t arity = label_types(depths[n]).size();
        for (std::uint32_t d : depths) {
          auto types = label_types(d);
          if (types.size() != arity) {
            v_.fail("type mismatch: br_table labels of different arity");
            return;
          }
          // Check the operands against every label without consuming them.
          std::vector<ValType> popped;
          for (auto it = types.rbegin(); it != types.rend(); ++it) {
            ValType actual = v_.pop();
            if (actual != *it && actual != kUnknown) v_.fail("type mismatch in br_table");
            popped.push_back(actual);
          }
          for (auto it = popped.rbegin(); it != popped.rend(); ++it) v_.push(*it);
          if (v_.failed()) return;
        }
        if (v_.live()) {
          emit(Op::BrTable);
          imm(n);
          for (std::uint32_t d : depths) {
            if (d == v_.ctrls.size() - 1) {
              // A return through the table: the target is a Return stub
              // emitted below; mark it for patching.
              return_stubs_.push_back(here());
              imm(0);
              imm(0);
              imm(0);
              continue;
            }
            CtrlFrame& target = v_.ctrls[v_.ctrls.size() - 1 - d];
            std::uint32_t keep = FuncValidator::slot_count(target.label_types());
            target_word(target);
            imm(now - keep - target.slot_base);
            imm(keep);
          }
          if (!return_stubs_.empty()) {
            bind_label();
            std::uint32_t stub = here();
            emit(Op::Return);
            imm(result_slots_);
            for (std::uint32_t at : return_stubs_) code_[at] = stub;
            return_stubs_.clear();
          }
        }
        v_.pop_values(label_types(depths[n]));
        v_.set_unreachable();
        return;
      }
      case 0x0F: {
        v_.pop_values(v_.ctrls.front().results);
        emit(Op::Return);
        imm(result_slots_);
        v_.set_unreachable();
        return;
      }
      case 0x10: {
        std::uint32_t f = r.u32();
        if (r.failed()) return;
        if (f >= m_.func_types.size()) return v_.fail(fmt::format("unknown function {}", f));
        const FuncType& t = m_.func_type(f);
        v_.pop_values(t.params);
        v_.push_values(t.results);
        emit(Op::Call);
        imm(f);
        return;
      }
      case 0x11: {
        std::uint32_t type = r.u32();
        std::uint32_t table = r.u32();
        if (r.failed()) return;
        if (type >= m_.types.size()) return v_.fail(fmt::format("unknown type {}", type));
        if (!need_table(table)) return;
        if (m_.tables[table].element != FR) return v_.fail("type mismatch: call_indirect on a table of externref");
        v_.pop(I32);
        v_.pop_values(m_.types[type].params);
        v_.push_values(m_.types[type].results);
        emit(Op::CallIndirect);
        imm(type);
        imm(table);
        return;
      }
      case 0x1A: {
        ValType t = v_.pop();
        emit(Op::Drop);
        imm(t == kUnknown ? 1 : slots_of(t));
        return;
      }
      case 0x1B:
      case 0x1C: {
        std::optional<ValType> declared;
        if (op == 0x1C) {
          std::uint32_t n = r.u32();
          if (r.failed()) return;
          if (n != 1) return v_.fail("invalid result arity of select");
          std::uint8_t b = r.byte();
          if (!valid_val_type_byte(b)) return r.fail("malformed value type");
          declared = static_cast<ValType>(b);
        }
        v_.pop(I32);
        ValType t;
        if (declared) {
          v_.pop(*declared);
          v_.pop(*declared);
          t = *declared;
        } else {
          ValType a = v_.pop();
          ValType b = v_.pop();
          if ((a != kUnknown && !is_num(a) && a != ValType::V128) ||
              (b != kUnknown && !is_num(b) && b != ValType::V128))
            return v_.fail("type mismatch: select without type on references");
          if (a != kUnknown && b != kUnknown && a != b) return v_.fail("type mismatch in select");
          t = a == kUnknown ? b : a;
        }
        v_.push(t);
        emit(t == ValType::V128 ? Op::Select2 : Op::Select);
        return;
      }
      case 0x20:
      case 0x21:
      case 0x22: {
        std::uint32_t i = r.u32();
        if (r.failed()) return;
        if (i >= local_types_.size()) return v_.fail(fmt::format("unknown local {}", i));
        ValType t = local_types_[i];
        bool wide = t == ValType::V128;
        if (op == 0x20) {
          v_.push(t);
          emit(wide ? Op::LocalGet2 : Op::LocalGet);
        } else if (op == 0x21) {
          v_.pop(t);
          emit(wide ? Op::LocalSet2 : Op::LocalSet);
        } else {
          v_.pop(t);
          v_.push(t);
          emit(wide ? Op::LocalTee2 : Op::LocalTee);
        }
        imm(local_slot_[i]);
        return;
      }
      case 0x23:
      case 0x24: {
        std::uint32_t i = r.u32();
        if (r.failed()) return;
        if (i >= m_.globals.size()) return v_.fail(fmt::format("unknown global {}", i));
        const GlobalType& g = m_.globals[i];
        bool wide = g.type == ValType::V128;
        if (op == 0x23) {
          v_.push(g.type);
          emit(wide ? Op::GlobalGet2 : Op::GlobalGet);
        } else {
          if (!g.mutable_) return v_.fail("global is immutable");
          v_.pop(g.type);
          emit(wide ? Op::GlobalSet2 : Op::GlobalSet);
        }
        imm(i);
        return;
      }
      case 0x25:
      case 0x26: {
        std::uint32_t t = r.u32();
        if (r.failed() || !need_table(t)) return;
        ValType et = m_.tables[t].element;
        if (op == 0x25) {
          v_.pop(I32);
          v_.push(et);
          emit(Op::TableGet);
        } else {
          v_.pop(et);
          v_.pop(I32);
          emit(Op::TableSet);
        }
        imm(t);
        return;
      }
      case 0x3F:
      case 0x40: {
        if (!zero_byte(r) || !need_memory()) return;
        if (op == 0x40) v_.pop(I32);
        v_.push(I32);
        emit(op == 0x3F ? Op::MemorySize : Op::MemoryGrow);
        return;
      }
      case 0x41: {
        std::int32_t v = r.s32();
        v_.push(I32);
        emit(Op::Const32);
        imm(static_cast<std::uint32_t>(v));
        return;
      }
      case 0x42: {
        std::uint64_t v = static_cast<std::uint64_t>(r.s64());
        v_.push(I64);
        const64(v);
        return;
      }
      case 0x43: {
        std::uint32_t v = r.fixed32();
        v_.push(F32);
        emit(Op::Const32);
        imm(v);
        return;
      }
      case 0x44: {
        std::uint64_t v = r.fixed64();
        v_.push(F64);
        const64(v);
        return;
      }
      case 0xD0: {
        std::uint8_t b = r.byte();
        if (b != 0x70 && b != 0x6F) return r.fail("malformed reference type");
        v_.push(static_cast<ValType>(b));
        const64(0);
        return;
      }
      case 0xD1: {
        ValType t = v_.pop();
        if (t != kUnknown && !is_ref(t)) return v_.fail("type mismatch: ref.is_null on a number");
        v_.push(I32);
        emit(Op::RefIsNull);
        return;
      }
      case 0xD2: {
        std::uint32_t f = r.u32();
        if (r.failed()) return;
        if (f >= m_.func_types.size()) return v_.fail(fmt::format("unknown function {}", f));
        if (f >= refs_.size() || !refs_[f]) return v_.fail("undeclared function reference");
        v_.push(FR);
        emit(Op::RefFunc);
        imm(f);
        return;
      }
      case 0xFC: return prefixed(r);
      case 0xFD: return simd(r);
      default: return r.fail(fmt::format("illegal opcode {:#04x}", op));
    }
  }

  void simd(Reader& r) {
    std::uint32_t sub = r.u32();
    if (r.failed()) return;
    if (sub == 12) {
      auto bytes = r.take(16);
      if (r.failed()) return;
      std::uint32_t w[4];
      std::memcpy(w, bytes.data(), 16);
      v_.push(ValType::V128);
      emit(Op::Const128);
      for (std::uint32_t x : w) imm(x);
      return;
    }
    auto sig = simd_signature(sub);
    if (!sig) return r.fail(fmt::format("illegal opcode 0xfd {}", sub));
    std::uint32_t offset = 0, lane = 0;
    std::uint32_t shuffle[4] = {};
    if (sig->imm == SimdImm::Mem || sig->imm == SimdImm::MemLane) {
      std::uint32_t align = r.u32();
      offset = r.u32();
      if (r.failed() || !need_memory()) return;
      if (align > sig->max_align) return v_.fail("alignment must not be larger than natural");
    }
    if (sig->imm == SimdImm::Lane || sig->imm == SimdImm::MemLane) {
      lane = r.byte();
      if (r.failed()) return;
      if (lane >= sig->lanes) return v_.fail("invalid lane index");
    }
    if (sig->imm == SimdImm::Shuffle) {
      auto bytes = r.take(16);
      if (r.failed()) return;
      for (std::uint8_t b : bytes)
        if (b >= 32) return v_.fail("invalid lane index");
      std::memcpy(shuffle, bytes.data(), 16);
    }
    for (int i = sig->npop - 1; i >= 0; --i) v_.pop(sig->pops[i]);
    if (sig->push != kUnknown) v_.push(sig->push);
    if (sig->imm == SimdImm::Mem || sig->imm == SimdImm::MemLane) {
      emit(Op::SimdMem);
      imm(sub);
      imm(offset);
      imm(lane);
      return;
    }
    emit(Op::SimdOp);
    imm(sub);
    if (sig->imm == SimdImm::Lane) imm(lane);
    if (sig->imm == SimdImm::Shuffle)
      for (std::uint32_t x : shuffle) imm(x);
  }

  void const64(std::uint64_t v) {
    emit(Op::Const64);
    imm(static_cast<std::uint32_t>(v));
    imm(static_cast<std::uint32_t>(v >> 32));
  }

  void numeric(std::uint8_t op) {
    NumSig s = numeric_sig(op);
    if (s.b != kUnknown) v_.pop(s.b);
    v_.pop(s.a);
    v_.push(s.r);
    if (op >= 0xBC && op <= 0xBF) return;  // reinterpretations keep the bits
    emit(static_cast<Op>(static_cast<std::uint32_t>(Op::I32Eqz) + (op - 0x45)));
  }

  void memory_access(std::uint8_t op, Reader& r) {
    MemOp mo = mem_op(op);
    std::uint32_t align = r.u32();
    std::uint32_t offset = r.u32();
    if (r.failed() || !need_memory()) return;
    if (align > mo.max_align) return v_.fail("alignment must not be larger than natural");
    if (mo.store) {
      v_.pop(mo.type);
      v_.pop(I32);
    } else {
      v_.pop(I32);
      v_.push(mo.type);
    }
    emit(mo.op);
    imm(offset);
  }

  void prefixed(Reader& r) {
    std::uint32_t sub = r.u32();
    if (r.failed()) return;
    if (sub <= 7) {
      static constexpr ValType from[] = {F32, F32, F64, F64, F32, F32, F64, F64};
      static constexpr ValType to[] = {I32, I32, I32, I32, I64, I64, I64, I64};
      v_.pop(from[sub]);
      v_.push(to[sub]);
      emit(static_cast<Op>(static_cast<std::uint32_t>(Op::I32TruncSatF32S) + sub));
      return;
    }
    switch (sub) {
      case 8: {
        std::uint32_t seg = r.u32();
        if (!zero_byte(r) || !need_memory() || !need_data(seg)) return;
        v_.pop(I32), v_.pop(I32), v_.pop(I32);
        emit(Op::MemoryInit);
        imm(seg);
        return;
      }
      case 9: {
        std::uint32_t seg = r.u32();
        if (r.failed() || !need_data(seg)) return;
        emit(Op::DataDrop);
        imm(seg);
        return;
      }
      case 10: {
        if (!zero_byte(r) || !zero_byte(r) || !need_memory()) return;
        v_.pop(I32), v_.pop(I32), v_.pop(I32);
        emit(Op::MemoryCopy);
        return;
      }
      case 11: {
        if (!zero_byte(r) || !need_memory()) return;
        v_.pop(I32), v_.pop(I32), v_.pop(I32);
        emit(Op::MemoryFill);
        return;
      }
      case 12: {
        std::uint32_t seg = r.u32();
        std::uint32_t t = r.u32();
        if (r.failed() || !need_elem(seg) || !need_table(t)) return;
        if (m_.elems[seg].type != m_.tables[t].element) return v_.fail("type mismatch in table.init");
        v_.pop(I32), v_.pop(I32), v_.pop(I32);
        emit(Op::TableInit);
        imm(seg);
        imm(t);
        return;
      }
      case 13: {
        std::uint32_t seg = r.u32();
        if (r.failed() || !need_elem(seg)) return;
        emit(Op::ElemDrop);
        imm(seg);
        return;
      }
      case 14: {
        std::uint32_t dst = r.u32();
        std::uint32_t src = r.u32();
        if (r.failed() || !need_table(dst) || !need_table(src)) return;
        if (m_.tables[dst].element != m_.tables[src].element) return v_.fail("type mismatch in table.copy");
        v_.pop(I32), v_.pop(I32), v_.pop(I32);
        emit(Op::TableCopy);
        imm(dst);
        imm(src);
        return;
      }
      case 15:
      case 16:
      case 17: {
        std::uint32_t t = r.u32();
        if (r.failed() || !need_table(t)) return;
        ValType et = m_.tables[t].element;
        if (sub == 15) {
          v_.pop(I32);
          v_.pop(et);
          v_.push(I32);
          emit(Op::TableGrow);
        } else if (sub == 16) {
          v_.push(I32);
          emit(Op::TableSize);
        } else {
          v_.pop(I32);
          v_.pop(et);
          v_.pop(I32);
          emit(Op::TableFill);
        }
        imm(t);
        return;
      }
      default: return r.fail(fmt::format("illegal opcode 0xfc {}", sub));
    }
  }

  const EngineConfig& config_;
  const Module& m_;
  const std::vector<bool>& refs_;
  std::vector<std::uint32_t>& code_;
  FuncValidator v_;
  std::vector<ValType> local_types_;
  std::vector<std::uint32_t> local_slot_;
  std::uint32_t local_slots_ = 0;
  std::uint32_t result_slots_ = 0;
  std::uint32_t fuel_at_ = UINT32_MAX;
  std::uint32_t fuel_count_ = 0;
  std::vector<std::uint32_t> return_stubs_;
  static constexpr std::uint32_t kNone = UINT32_MAX;
  std::uint32_t last_at_ = kNone;  // start of the last instruction emitted
  std::uint32_t prev_at_ = kNone;  // and of the one before it
};

}  // namespace

Result<void> translate_functions(const EngineConfig& config, DecodedModule& decoded) {
  Module& m = *decoded.module;
  m.funcs.reserve(decoded.bodies.size());
  for (std::size_t i = 0; i < decoded.bodies.size(); ++i) {
    Translator t(config, decoded, m.code);
    auto f = t.run(static_cast<std::uint32_t>(m.imported_funcs + i), decoded.bodies[i]);
    if (!f) return std::unexpected(f.error());
    m.funcs.push_back(*f);
  }
  return {};
}

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> bytes) {
  std::array<std::uint8_t, 32> out{};
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), out.data(), &len, EVP_sha256(), nullptr);
  return out;
}

Result<ModulePtr> compile(const Engine& engine, std::span<const std::uint8_t> bytes) {
  auto decoded = decode_module(bytes);
  if (!decoded) return std::unexpected(decoded.error());
  auto valid = validate_module(*decoded);
  if (!valid) return std::unexpected(valid.error());
  auto translated = translate_functions(engine.config(), *decoded);
  if (!translated) return std::unexpected(translated.error());
  auto prepared = prepare_exec(*decoded->module);
  if (!prepared) return std::unexpected(prepared.error());
  decoded->module->digest = sha256(bytes);
  decoded->module->engine_description = engine.compatibility_description();
  return ModulePtr(decoded->module);
}

}  // namespace kl::wasm::engine
