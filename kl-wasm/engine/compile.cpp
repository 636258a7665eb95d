// Translation of function bodies into the internal code, validating each
// instruction as it goes. The translator follows the operand stack with a
// description of each value: in its own slot, still in a local, or a
// constant. local.get and constants emit nothing; the instruction that uses
// them reads the local or takes the constant as an immediate, and a result
// that is stored into a local is written there directly. Values move into
// their own slots only where the code needs them there: at the start of a
// block (so that every path into the block's end agrees), for the operands
// of branches, calls and returns, and before the local they stand for is
// overwritten. Branch targets are resolved to word offsets, and fuel checks
// are placed at function entries and loop headers.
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

// A map of operators as a table, for the maps that translation looks up for
// nearly every instruction; Op::Count where `f` has no entry.
template <class F>
constexpr std::array<Op, static_cast<std::size_t>(Op::Count)> op_table(F f) {
  std::array<Op, static_cast<std::size_t>(Op::Count)> t{};
  for (std::size_t i = 0; i < t.size(); ++i) t[i] = f(static_cast<Op>(i)).value_or(Op::Count);
  return t;
}
std::optional<Op> look_up(const std::array<Op, static_cast<std::size_t>(Op::Count)>& t, Op op) {
  Op r = t[static_cast<std::size_t>(op)];
  return r == Op::Count ? std::nullopt : std::optional<Op>(r);
}

// The form of integer operator `op` with an immediate right operand.
constexpr std::optional<Op> imm_form_of(Op op) {
  switch (op) {
#define KL_CASE(X, name)  \
  case Op::I32##name:     \
    return Op::I32##name##I; \
  case Op::I64##name:     \
    return Op::I64##name##I;
    KL_WASM_INT_CMP_NAMES(KL_CASE, _)
    KL_WASM_INT_ARITH_NAMES(KL_CASE, _)
#undef KL_CASE
    default: return std::nullopt;
  }
}

constexpr auto kImmForm = op_table(imm_form_of);
std::optional<Op> imm_form(Op op) { return look_up(kImmForm, op); }

// The operator that gives the same result with its operands swapped.
std::optional<Op> swapped(Op op) {
  switch (op) {
#define KL_CASE(from, to)                  \
  case Op::I32##from: return Op::I32##to; \
  case Op::I64##from: return Op::I64##to;
    KL_CASE(Eq, Eq) KL_CASE(Ne, Ne) KL_CASE(LtS, GtS) KL_CASE(LtU, GtU) KL_CASE(GtS, LtS) KL_CASE(GtU, LtU)
    KL_CASE(LeS, GeS) KL_CASE(LeU, GeU) KL_CASE(GeS, LeS) KL_CASE(GeU, LeU) KL_CASE(Add, Add) KL_CASE(Mul, Mul)
    KL_CASE(And, And) KL_CASE(Or, Or) KL_CASE(Xor, Xor)
#undef KL_CASE
    default: return std::nullopt;
  }
}

// The compare-and-branch operator that branches when compare `op` (an
// integer compare, eqz, or an and with an immediate taken as a condition,
// as emitted) holds, or when it fails (`negate`).
// The branch takes the compare's operands, without its destination.
constexpr std::optional<Op> branch_form_of(Op op, bool negate) {
  switch (op) {
    case Op::I32Eqz: return negate ? Op::BrIfNez : Op::BrIfEqz;
    case Op::I32AndI: return negate ? Op::BrIfAndIEqz : Op::BrIfAndINez;
    case Op::I32AndIEqz: return negate ? Op::BrIfAndINez : Op::BrIfAndIEqz;
    case Op::I64Eqz: return negate ? Op::BrIfNez64 : Op::BrIfEqz64;
#define KL_CASE(name, inverse)                                                          \
  case Op::I32##name: return negate ? Op::BrIfI32##inverse : Op::BrIfI32##name;         \
  case Op::I32##name##I: return negate ? Op::BrIfI32##inverse##I : Op::BrIfI32##name##I; \
  case Op::I64##name: return negate ? Op::BrIfI64##inverse : Op::BrIfI64##name;         \
  case Op::I64##name##I: return negate ? Op::BrIfI64##inverse##I : Op::BrIfI64##name##I;
    KL_CASE(Eq, Ne) KL_CASE(Ne, Eq) KL_CASE(LtS, GeS) KL_CASE(LtU, GeU) KL_CASE(GtS, LeS) KL_CASE(GtU, LeU)
    KL_CASE(LeS, GtS) KL_CASE(LeU, GtU) KL_CASE(GeS, LtS) KL_CASE(GeU, LtU)
#undef KL_CASE
    default: return std::nullopt;
  }
}

constexpr auto kBranchWhenHolds = op_table([](Op op) { return branch_form_of(op, false); });
constexpr auto kBranchWhenFails = op_table([](Op op) { return branch_form_of(op, true); });
std::optional<Op> branch_form(Op op, bool negate) {
  return look_up(negate ? kBranchWhenFails : kBranchWhenHolds, op);
}

// The form of a load or store whose address is computed by an add of an
// immediate just before.
std::optional<Op> added_address_form(Op op) {
  switch (op) {
    case Op::I32Load: return Op::I32LoadA;
    case Op::I64Load: return Op::I64LoadA;
    case Op::I32Load8S: return Op::I32Load8SA;
    case Op::I32Load8U: return Op::I32Load8UA;
    case Op::I32Load16S: return Op::I32Load16SA;
    case Op::I32Load16U: return Op::I32Load16UA;
    case Op::I64Load8S: return Op::I64Load8SA;
    case Op::I64Load8U: return Op::I64Load8UA;
    case Op::I64Load16S: return Op::I64Load16SA;
    case Op::I64Load16U: return Op::I64Load16UA;
    case Op::I64Load32S: return Op::I64Load32SA;
    case Op::I64Load32U: return Op::I64Load32UA;
    case Op::I32Store: return Op::I32StoreA;
    case Op::I64Store: return Op::I64StoreA;
    case Op::I32Store8: return Op::I32Store8A;
    case Op::I32Store16: return Op::I32Store16A;
    default: return std::nullopt;
  }
}

// Where a value on the operand stack is while the code runs.
struct Opnd {
  enum Kind : std::uint8_t { Slot, Local, Const };
  Kind kind = Slot;
  bool wide = false;        // Const: a 64-bit value
  std::uint32_t height = 0; // operand stack height below it, in slots: its own slot
  union {
    std::uint32_t local;      // Local: the local's slot
    std::uint64_t value = 0;  // Const: the bits
  };
};

// A short list kept inline: the operands of one instruction, the words of
// one instruction. Translation makes one for nearly every instruction, so
// it must not allocate.
template <class T, std::size_t N>
class InlineList {
 public:
  InlineList() = default;
  explicit InlineList(std::size_t n) : n_(n) {
    if (n > N) heap_.resize(n);
  }
  std::size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }
  T* begin() { return n_ > N ? heap_.data() : items_.data(); }
  T* end() { return begin() + n_; }
  const T* begin() const { return n_ > N ? heap_.data() : items_.data(); }
  const T* end() const { return begin() + n_; }
  T& operator[](std::size_t i) { return begin()[i]; }
  const T& operator[](std::size_t i) const { return begin()[i]; }

 private:
  std::size_t n_ = 0;
  std::array<T, N> items_{};
  std::vector<T> heap_;
};
using Words = InlineList<std::uint32_t, 8>;

// A call of a function of the module, to be completed once every function
// has its entry and frame size.
struct CallFixup {
  std::uint32_t at;      // the Call word
  std::uint32_t callee;  // defined function index
};

class Translator {
 public:
  Translator(const EngineConfig& config, const DecodedModule& d, Stack<std::uint32_t>& code,
             std::vector<CallFixup>& calls)
      : config_(config), m_(*d.module), refs_(d.declared_refs), code_(code), calls_(calls) {}

  // Translates one function; one translator serves every function of a
  // module, keeping the room its lists took.
  Result<CompiledFunc> run(std::uint32_t func_index, const RawBody& body) {
    reset();
    Reader r(body.bytes, body.offset);
    CompiledFunc out;
    out.type_index = m_.func_types[func_index];
    const FuncType& type = m_.types[out.type_index];
    param_count_ = static_cast<std::uint32_t>(type.params.size());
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
    record_ = local_slots_;
    temps_ = local_slots_ + kFrameRecordSlots;
    out.entry = static_cast<std::uint32_t>(code_.size());

    v_.push_ctrl(BlockKind::Func, {}, type.results);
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
    // The locals to zero: those up to the last that may be read first
    // (locals take increasing slots). Starting at the first local keeps the
    // range in the call's operands, and the rest for builds with assertions
    // to fill.
    for (std::uint32_t i = param_count_; i < local_types_.size(); ++i)
      if (local_state_[i] & kReadFirst) out.zero_slots = local_slot_[i] + slots_of(local_types_[i]) - out.param_slots;
    out.max_height = v_.max_slots;
    return out;
  }

 private:
  void reset() {
    v_.reset();
    ops_.clear();
    local_types_.clear();
    local_slot_.clear();
    local_state_.clear();
    assigned_log_.clear();
    scope_marks_.clear();
    pair_first_ = kNone;
    undo_ = {kNone, kNone, 0};
    local_slots_ = 0;
    fuel_at_ = UINT32_MAX;
    fuel_count_ = 0;
    last_at_ = kNone;
    last_dst_ = kNone;
  }

  void add_local(ValType t) {
    local_state_.push_back(local_types_.size() < param_count_ ? kAssigned : 0);
    local_types_.push_back(t);
    local_slot_.push_back(local_slots_);
    local_slots_ += slots_of(t);
  }

  // Which declared locals a call must zero: those that may be read before
  // a write that every path to the read passes through. A write counts from
  // where it is to the end of its block (its arm, for an if), where code
  // after a branch out of the block could arrive without it.
  static constexpr std::uint8_t kAssigned = 1, kReadFirst = 2;
  void read_local(std::uint32_t i) {
    if (!(local_state_[i] & kAssigned)) local_state_[i] |= kReadFirst;
  }
  void assign_local(std::uint32_t i) {
    if (local_state_[i] & kAssigned) return;
    local_state_[i] |= kAssigned;
    assigned_log_.push_back(i);
  }
  void enter_scope() { scope_marks_.push_back(static_cast<std::uint32_t>(assigned_log_.size())); }
  // Forgets the writes of the innermost block (or arm) and, unless `again`,
  // leaves it.
  void leave_scope(bool again) {
    for (std::size_t k = scope_marks_.back(); k < assigned_log_.size(); ++k)
      local_state_[assigned_log_[k]] &= static_cast<std::uint8_t>(~kAssigned);
    assigned_log_.resize(scope_marks_.back());
    if (!again) scope_marks_.pop_back();
  }

  // Pairs of consecutive instructions that run with one dispatch are marked
  // as the second begins, where no branch lands between them; each
  // instruction is in one pair at most. The pairs sorted by their first
  // instruction, and where each operator's pairs begin among them:
  static constexpr std::size_t kOps = static_cast<std::size_t>(Op::Count), kPairCount = std::size(kPairs);
  static constexpr std::array<PairOp, kPairCount> kSortedPairs = [] {
    std::array<PairOp, kPairCount> t{};
    std::copy(std::begin(kPairs), std::end(kPairs), t.begin());
    std::sort(t.begin(), t.end(), [](const PairOp& a, const PairOp& b) { return a.first < b.first; });
    return t;
  }();
  static constexpr std::array<std::uint16_t, kOps + 1> kPairsOf = [] {
    std::array<std::uint16_t, kOps + 1> t{};
    for (std::size_t op = 0, k = 0; op <= kOps; ++op) {
      while (k < kPairCount && static_cast<std::size_t>(kSortedPairs[k].first) < op) ++k;
      t[op] = static_cast<std::uint16_t>(k);
    }
    return t;
  }();
  // Makes the instruction at pair_first_ and one of operator `second` that
  // begins after it a pair when they are one; what to undo if the second
  // is taken out again.
  void pair_with(Op second) {
    undo_ = {pair_first_, kNone, 0};
    if (pair_first_ == kNone) return;
    const std::uint32_t first = code_[pair_first_];
    for (std::size_t k = kPairsOf[first]; k < kPairsOf[first + 1]; ++k) {
      if (kSortedPairs[k].second != second) continue;
      undo_ = {pair_first_, pair_first_, first};
      code_[pair_first_] = static_cast<std::uint32_t>(kSortedPairs[k].fused);
      return;
    }
  }
  void unpair_last() {
    if (undo_.fused_at != kNone) code_[undo_.fused_at] = undo_.first_op;
    pair_first_ = undo_.pair_first;
    undo_ = {kNone, kNone, 0};
  }

  // -- the operand stack ------------------------------------------------------
  // ops_ follows v_.vals while code is live; below an unconditional branch the
  // validator's stack is polymorphic and nothing is emitted.
  Opnd pop_val(ValType expected) {
    v_.pop(expected);
    return take_opnd();
  }
  Opnd pop_any(ValType& type) {
    type = v_.pop();
    return take_opnd();
  }
  Opnd take_opnd() {
    if (ops_.size() <= v_.vals.size()) return Opnd{};
    Opnd o = ops_.back();
    ops_.pop_back();
    return o;
  }
  // The operands for `types`, in stack order.
  using Opnds = InlineList<Opnd, 4>;
  Opnds pop_vals(Types types) {
    Opnds out(types.size());
    for (std::size_t i = types.size(); i-- > 0;) out[i] = pop_val(types[i]);
    return out;
  }
  [[gnu::always_inline]] void push_val(ValType t, Opnd o = Opnd{}) {
    o.height = v_.slots;
    v_.push(t);
    ops_.push_back(o);
  }
  void push_vals(Types types) {
    for (ValType t : types) push_val(t);
  }
  // After the validator reset its stack: values it pushed itself are in
  // their own slots.
  void sync() {
    while (ops_.size() > v_.vals.size()) ops_.pop_back();
    while (ops_.size() < v_.vals.size()) {
      Opnd o;
      if (!ops_.empty()) {
        ValType below = v_.vals[ops_.size() - 1];
        o.height = ops_.back().height + (below == kUnknown ? 1 : slots_of(below));
      }
      ops_.push_back(o);
    }
  }

  std::uint32_t own_slot(const Opnd& o) const { return temps_ + o.height; }
  static Opnd local_opnd(std::uint32_t slot) {
    Opnd o;
    o.kind = Opnd::Local;
    o.local = slot;
    return o;
  }
  static Opnd const_opnd(std::uint64_t bits, bool wide) {
    Opnd o;
    o.kind = Opnd::Const;
    o.value = bits;
    o.wide = wide;
    return o;
  }

  // Moves the value into its own slot (a popped operand or a stack entry).
  void to_slot(Opnd& o) {
    if (o.kind == Opnd::Slot) return;
    std::uint32_t d = own_slot(o);
    if (o.kind == Opnd::Local) {
      begin(Op::Copy);
      imm(d);
      imm(o.local);
    } else {
      emit_const(d, o);
    }
    o.kind = Opnd::Slot;
  }
  // A slot holding the operand's value: the local it is in, or its own.
  std::uint32_t slot_of(Opnd o) {
    if (o.kind == Opnd::Local) return o.local;
    to_slot(o);
    return own_slot(o);
  }
  void emit_const(std::uint32_t d, const Opnd& o) {
    if (o.wide) {
      begin(Op::Const64);
      imm(d);
      imm(static_cast<std::uint32_t>(o.value));
      imm(static_cast<std::uint32_t>(o.value >> 32));
    } else {
      begin(Op::Const32);
      imm(d);
      imm(static_cast<std::uint32_t>(o.value));
    }
  }
  void stack_to_slots(std::size_t from) {
    for (std::size_t k = from; k < ops_.size(); ++k) to_slot(ops_[k]);
  }
  // The top `n` values into their own slots.
  void top_to_slots(std::size_t n) { stack_to_slots(ops_.size() - std::min(n, ops_.size())); }
  // Before local `slot` is written: values still read from it move out.
  void local_written(std::uint32_t slot) {
    for (Opnd& o : ops_)
      if (o.kind == Opnd::Local && o.local == slot) to_slot(o);
  }

  // -- emission -------------------------------------------------------------
  std::uint32_t here() const { return static_cast<std::uint32_t>(code_.size()); }
  // Fuel counts the instructions of the binary, as they come.
  void count() {
    if (v_.live()) ++fuel_count_;
  }
  [[gnu::always_inline]] void begin(Op op) {
    if (!v_.live()) return;
    pair_with(op);
    last_at_ = here();
    last_dst_ = kNone;
    // The second of a pair starts none.
    pair_first_ = undo_.fused_at == kNone ? last_at_ : kNone;
    code_.push_back(static_cast<std::uint32_t>(op));
  }
  // Emission runs for every word: kept inline.
  [[gnu::always_inline]] void imm(std::uint32_t w) {
    if (v_.live()) code_.push_back(w);
  }
  // An instruction whose first operand is its destination, the slot of the
  // value it pushes; `operands` follow.
  void emit_value(Op op, ValType type, std::initializer_list<std::uint32_t> operands) {
    std::uint32_t d = temps_ + v_.slots;
    push_val(type);
    if (!v_.live()) return;
    begin(op);
    imm(d);
    for (std::uint32_t w : operands) imm(w);
    if (slots_of(type) == 1) last_dst_ = d;
  }
  // Whether the popped operand `o` is the result of the last instruction.
  bool from_last(const Opnd& o) const {
    return v_.live() && last_dst_ != kNone && o.kind == Opnd::Slot && own_slot(o) == last_dst_;
  }
  // The operator of the last instruction, when it computed the popped
  // operand `o`.
  std::optional<Op> producer(const Opnd& o) const {
    if (!from_last(o)) return std::nullopt;
    return static_cast<Op>(code_[last_at_]);
  }
  // Removes the last instruction and hands back its words.
  Words take_last() {
    Words words(code_.size() - last_at_);
    std::copy(code_.begin() + last_at_, code_.end(), words.begin());
    code_.resize(last_at_);
    unpair_last();
    last_at_ = kNone;
    last_dst_ = kNone;
    return words;
  }
  // The last instruction, when it computed the popped condition `c` with a
  // compare that has a branching form, taken out to be fused.
  Words take_compare(const Opnd& c) {
    if (!from_last(c) || !branch_form(static_cast<Op>(code_[last_at_]), false)) return {};
    return take_last();
  }
  // A branch on the popped condition `cond`, through the compare in `cmp`
  // when take_compare gave one, taken when the condition holds (`when`) or
  // fails; its target word follows.
  void emit_cond_branch(const Words& cmp, const Opnd& cond, bool when) {
    if (!cmp.empty()) {
      begin(*branch_form(static_cast<Op>(cmp[0]), !when));
      for (std::size_t i = 2; i < cmp.size(); ++i) imm(cmp[i]);
      return;
    }
    std::uint32_t s = slot_of(cond);
    begin(when ? Op::BrIfNez : Op::BrIfEqz);
    imm(s);
  }

  // A branch may land here: nothing before this point fuses with what follows.
  void bind_label() {
    last_at_ = kNone;
    last_dst_ = kNone;
    pair_first_ = kNone;
    undo_ = {kNone, kNone, 0};
  }
  void begin_fuel() {
    if (!config_.fuel_metering || !v_.live()) return;
    end_fuel();
    begin(Op::Fuel);
    fuel_at_ = here();
    imm(0);
    fuel_count_ = 0;
    bind_label();
  }
  void end_fuel() {
    if (fuel_at_ == UINT32_MAX) return;
    code_[fuel_at_] = fuel_count_ == 0 ? 1 : fuel_count_;
    fuel_at_ = UINT32_MAX;
  }

  void target_word(CtrlFrame& target) {
    if (!v_.live()) return;
    if (target.kind == BlockKind::Loop) {
      imm(target.loop_target);
    } else {
      std::uint32_t at = here();
      imm(target.fixups);
      target.fixups = at;
    }
  }

  // Returns the function's results, `rs` (popped, in stack order).
  void emit_return(Opnds& rs) {
    if (!v_.live()) return;
    if (result_slots_ == 1) {
      const Opnd& r = rs[0];
      if (r.kind == Opnd::Const && (r.value >> 32) == 0) {
        begin(Op::Return1I);
        imm(record_);
        imm(static_cast<std::uint32_t>(r.value));
        return;
      }
      // A single result is returned from wherever it is.
      return emit_return_from(slot_of(r));
    }
    for (Opnd& r : rs) to_slot(r);
    emit_return_from(rs.empty() ? 0 : own_slot(rs[0]));
  }
  // Returns results that are in consecutive slots from `src`.
  void emit_return_from(std::uint32_t src) {
    if (result_slots_ == 0) {
      begin(Op::Return0);
      imm(record_);
    } else if (result_slots_ == 1) {
      begin(Op::Return1);
      imm(record_);
      imm(src);
    } else {
      begin(Op::ReturnN);
      imm(record_);
      imm(src);
      imm(result_slots_);
    }
  }

  bool check_depth(std::uint32_t depth) {
    if (depth >= v_.ctrls.size()) {
      v_.fail("unknown label");
      return false;
    }
    return true;
  }

  Types label_types(std::uint32_t depth) {
    return v_.ctrls[v_.ctrls.size() - 1 - depth].label_types();
  }

  bool block_type(Reader& r, Types& params, Types& results) {
    std::int64_t bt = r.s33();
    if (r.failed()) return false;
    if (bt == -64) return true;
    if (bt < 0) {
      std::uint8_t b = static_cast<std::uint8_t>(bt & 0x7F);
      if (!valid_val_type_byte(b)) {
        r.fail("malformed value type");
        return false;
      }
      results = one_type(static_cast<ValType>(b));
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

  // Operands of an instruction that reads them from consecutive slots: `n`
  // popped values, moved into their own slots; the first slot.
  std::uint32_t pop_to_slots(std::initializer_list<ValType> types) {
    auto os = pop_vals(Types(types.begin(), types.size()));
    for (Opnd& o : os) to_slot(o);
    return os.empty() ? 0 : own_slot(os[0]);
  }

  void instruction(std::uint8_t op, Reader& r) {
    if (op >= 0x45 && op <= 0xC4) return numeric(op);
    if (op >= 0x28 && op <= 0x3E) return memory_access(op, r);
    switch (op) {
      case 0x00:
        count();
        begin(Op::Unreachable);
        v_.set_unreachable();
        sync();
        return;
      case 0x01: return;
      case 0x02:
      case 0x03:
      case 0x04: return block(op, r);
      case 0x05: return else_(r);
      case 0x0B: return end();
      case 0x0C: return br(r);
      case 0x0D: return br_if(r);
      case 0x0E: return br_table(r);
      case 0x0F: {
        count();
        auto rs = pop_vals(v_.ctrls.front().results);
        emit_return(rs);
        v_.set_unreachable();
        sync();
        return;
      }
      case 0x10: {
        std::uint32_t f = r.u32();
        if (r.failed()) return;
        if (f >= m_.func_types.size()) return v_.fail(fmt::format("unknown function {}", f));
        const FuncType& t = m_.func_type(f);
        count();
        if (v_.live()) top_to_slots(t.params.size());
        pop_vals(t.params);
        std::uint32_t base = temps_ + v_.slots;
        push_vals(t.results);
        if (!v_.live()) return;
        if (f < m_.imported_funcs) {
          begin(Op::CallImport);
          imm(f);
          imm(base);
          return;
        }
        begin(Op::Call);
        calls_.push_back({here() - 1, f - m_.imported_funcs});
        // The entry and the callee's frame layout are completed at the end.
        imm(0);
        imm(base);
        for (int k = 0; k < 4; ++k) imm(0);
        return;
      }
      case 0x11: {
        std::uint32_t type = r.u32();
        std::uint32_t table = r.u32();
        if (r.failed()) return;
        if (type >= m_.types.size()) return v_.fail(fmt::format("unknown type {}", type));
        if (!need_table(table)) return;
        if (m_.tables[table].element != FR) return v_.fail("type mismatch: call_indirect on a table of externref");
        count();
        Opnd index = pop_val(I32);
        std::uint32_t index_slot = v_.live() ? slot_of(index) : 0;
        const FuncType& t = m_.types[type];
        if (v_.live()) top_to_slots(t.params.size());
        pop_vals(t.params);
        std::uint32_t base = temps_ + v_.slots;
        push_vals(t.results);
        begin(Op::CallIndirect);
        imm(type);
        imm(table);
        imm(index_slot);
        imm(base);
        return;
      }
      case 0x1A: {
        count();
        ValType t;
        pop_any(t);
        return;
      }
      case 0x1B:
      case 0x1C: return select(op, r);
      case 0x20:
      case 0x21:
      case 0x22: return local(op, r);
      case 0x23:
      case 0x24: {
        std::uint32_t i = r.u32();
        if (r.failed()) return;
        if (i >= m_.globals.size()) return v_.fail(fmt::format("unknown global {}", i));
        const GlobalType& g = m_.globals[i];
        bool wide = g.type == ValType::V128;
        if (op == 0x23) {
          count();
          emit_value(wide ? Op::GlobalGet2 : Op::GlobalGet, g.type, {i});
        } else {
          if (!g.mutable_) return v_.fail("global is immutable");
          count();
          Opnd v = pop_val(g.type);
          if (producer(v) == Op::I32AddI) {
            // Releasing a stack frame: the global set to x + c.
            auto add = take_last();
            begin(Op::GlobalSetAddI);
            imm(i);
            imm(add[2]);
            imm(add[3]);
            return;
          }
          std::uint32_t s = v_.live() ? slot_of(v) : 0;
          begin(wide ? Op::GlobalSet2 : Op::GlobalSet);
          imm(i);
          imm(s);
        }
        return;
      }
      case 0x25:
      case 0x26: {
        std::uint32_t t = r.u32();
        if (r.failed() || !need_table(t)) return;
        ValType et = m_.tables[t].element;
        count();
        if (op == 0x25) {
          Opnd i = pop_val(I32);
          std::uint32_t s = v_.live() ? slot_of(i) : 0;
          emit_value(Op::TableGet, et, {t, s});
        } else {
          std::uint32_t s = pop_to_slots({I32, et});
          begin(Op::TableSet);
          imm(t);
          imm(s);
        }
        return;
      }
      case 0x3F:
      case 0x40: {
        if (!zero_byte(r) || !need_memory()) return;
        count();
        if (op == 0x3F) return emit_value(Op::MemorySize, I32, {});
        Opnd n = pop_val(I32);
        std::uint32_t s = v_.live() ? slot_of(n) : 0;
        emit_value(Op::MemoryGrow, I32, {s});
        return;
      }
      case 0x41: {
        std::int32_t v = r.s32();
        count();
        push_val(I32, const_opnd(static_cast<std::uint32_t>(v), false));
        return;
      }
      case 0x42: {
        std::uint64_t v = static_cast<std::uint64_t>(r.s64());
        count();
        push_val(I64, const_opnd(v, true));
        return;
      }
      case 0x43: {
        std::uint32_t v = r.fixed32();
        count();
        push_val(F32, const_opnd(v, false));
        return;
      }
      case 0x44: {
        std::uint64_t v = r.fixed64();
        count();
        push_val(F64, const_opnd(v, true));
        return;
      }
      case 0xD0: {
        std::uint8_t b = r.byte();
        if (b != 0x70 && b != 0x6F) return r.fail("malformed reference type");
        count();
        push_val(static_cast<ValType>(b), const_opnd(0, true));
        return;
      }
      case 0xD1: {
        ValType t;
        Opnd a = pop_any(t);
        if (t != kUnknown && !is_ref(t)) return v_.fail("type mismatch: ref.is_null on a number");
        count();
        std::uint32_t s = v_.live() ? slot_of(a) : 0;
        emit_value(Op::RefIsNull, I32, {s});
        return;
      }
      case 0xD2: {
        std::uint32_t f = r.u32();
        if (r.failed()) return;
        if (f >= m_.func_types.size()) return v_.fail(fmt::format("unknown function {}", f));
        if (f >= refs_.size() || !refs_[f]) return v_.fail("undeclared function reference");
        count();
        emit_value(Op::RefFunc, FR, {f});
        return;
      }
      case 0xFC: return prefixed(r);
      case 0xFD: return simd(r);
      default: return r.fail(fmt::format("illegal opcode {:#04x}", op));
    }
  }

  void block(std::uint8_t op, Reader& r) {
    Types params, results;
    if (!block_type(r, params, results)) return;
    Words cmp;
    Opnd cond;
    if (op == 0x04) {
      count();
      cond = pop_val(I32);
      cmp = take_compare(cond);
    }
    // Every path to the block's end must find the values below it in the
    // same place: in their own slots.
    if (v_.live()) stack_to_slots(0);
    pop_vals(params);
    std::uint32_t cond_at = UINT32_MAX;
    if (op == 0x04 && v_.live()) {
      emit_cond_branch(cmp, cond, false);
      cond_at = here();
      imm(0);
    }
    v_.push_ctrl(op == 0x02 ? BlockKind::Block : op == 0x03 ? BlockKind::Loop : BlockKind::If, params, results);
    enter_scope();
    sync();
    CtrlFrame& f = v_.ctrls.back();
    f.else_fixup = cond_at;
    if (op == 0x03) {
      // Back-edges check the epoch deadline in the branch itself.
      bind_label();
      f.loop_target = here();
      begin_fuel();
    }
  }

  void else_(Reader&) {
    CtrlFrame& f = v_.ctrls.back();
    if (f.kind != BlockKind::If) {
      v_.fail("else without if");
      return;
    }
    count();
    auto rs = pop_vals(f.results);
    if (v_.vals.size() != f.height) {
      v_.fail("type mismatch: values remaining on the stack at the end of a block");
      return;
    }
    if (v_.live()) {
      for (Opnd& o : rs) to_slot(o);
      begin(Op::Br);
      std::uint32_t at = here();
      imm(f.fixups);
      f.fixups = at;
    }
    if (f.else_fixup != UINT32_MAX) code_[f.else_fixup] = here();
    f.else_fixup = UINT32_MAX;
    bind_label();
    leave_scope(true);
    f.kind = BlockKind::Else;
    v_.reopen();
    v_.vals.resize(f.height);
    v_.slots = f.slot_base;
    v_.push_values(f.params);
    sync();
  }

  void end() {
    CtrlFrame& top = v_.ctrls.back();
    if (top.kind == BlockKind::If && !std::ranges::equal(top.params, top.results)) {
      v_.fail("type mismatch: if without else must leave its parameters");
      return;
    }
    if (top.kind == BlockKind::Func) {
      auto rs = pop_vals(top.results);
      if (v_.vals.size() != top.height) {
        v_.fail("type mismatch: values remaining on the stack at the end of the function");
        return;
      }
      count();
      emit_return(rs);
      v_.ctrls.pop_back();
      return;
    }
    if (v_.live()) top_to_slots(std::min<std::size_t>(top.results.size(), ops_.size() - top.height));
    CtrlFrame f = v_.pop_ctrl();
    if (v_.failed()) return;
    leave_scope(false);
    if (!f.dead) {
      for (std::uint32_t at = f.fixups; at != CtrlFrame::kNoFixup;) {
        std::uint32_t before = code_[at];
        code_[at] = here();
        at = before;
      }
      if (f.else_fixup != UINT32_MAX) code_[f.else_fixup] = here();
      bind_label();
    }
    sync();
    push_vals(f.results);
  }

  // The branch to label `depth` with its values, `carried`, already in their
  // own slots at the top of the stack of height `now`: whether values must
  // move, and from and to where.
  struct Move {
    std::uint32_t src = 0, dst = 0, count = 0;
    bool needed() const { return src != dst && count != 0; }
  };
  Move move_for(std::uint32_t depth, std::uint32_t now) {
    CtrlFrame& target = v_.ctrls[v_.ctrls.size() - 1 - depth];
    std::uint32_t keep = FuncValidator::slot_count(target.label_types());
    return {temps_ + now - keep, temps_ + target.slot_base, keep};
  }

  void br(Reader& r) {
    std::uint32_t depth = r.u32();
    if (r.failed() || !check_depth(depth)) return;
    count();
    auto types = label_types(depth);
    std::uint32_t now = v_.slots;
    auto vals = pop_vals(types);
    if (depth == v_.ctrls.size() - 1) {
      emit_return(vals);
    } else if (v_.live()) {
      for (Opnd& o : vals) to_slot(o);
      Move mv = move_for(depth, now);
      if (!mv.needed() && last_at_ != kNone && static_cast<Op>(code_[last_at_]) == Op::Copy) {
        // A copy just before the branch (a loop's variables, typically).
        auto copy = take_last();
        begin(Op::CopyBr);
        imm(copy[1]);
        imm(copy[2]);
      } else {
        begin(mv.needed() ? Op::BrUnwind : Op::Br);
      }
      target_word(v_.ctrls[v_.ctrls.size() - 1 - depth]);
      if (mv.needed()) {
        imm(mv.src);
        imm(mv.dst);
        imm(mv.count);
      }
    }
    v_.set_unreachable();
    sync();
  }

  void br_if(Reader& r) {
    std::uint32_t depth = r.u32();
    if (r.failed() || !check_depth(depth)) return;
    count();
    Opnd cond = pop_val(I32);
    auto cmp = take_compare(cond);
    auto types = label_types(depth);
    std::uint32_t now = v_.slots;
    auto vals = pop_vals(types);
    bool to_return = depth == v_.ctrls.size() - 1;
    // The values stay for the fall-through; they move into their own slots
    // on both paths (a single result is returned from where it is).
    if (v_.live() && !(to_return && result_slots_ == 1))
      for (Opnd& o : vals) to_slot(o);
    for (std::size_t i = 0; i < types.size(); ++i) {
      v_.push(types[i]);
      ops_.push_back(vals[i]);
    }
    if (!v_.live()) return;
    if (to_return) {
      // A conditional return: branch over an unconditional one.
      count();
      emit_cond_branch(cmp, cond, false);
      std::uint32_t at = here();
      imm(0);
      emit_return(vals);
      code_[at] = here();
      bind_label();
      return;
    }
    CtrlFrame& target = v_.ctrls[v_.ctrls.size() - 1 - depth];
    Move mv = move_for(depth, now);
    if (!mv.needed()) {
      emit_cond_branch(cmp, cond, true);
      target_word(target);
      return;
    }
    std::uint32_t s;
    if (!cmp.empty()) {
      begin(static_cast<Op>(cmp[0]));
      for (std::size_t i = 1; i < cmp.size(); ++i) imm(cmp[i]);
      s = cmp[1];
    } else {
      s = slot_of(cond);
    }
    begin(Op::BrIfNezUnwind);
    imm(s);
    target_word(target);
    imm(mv.src);
    imm(mv.dst);
    imm(mv.count);
  }

  void br_table(Reader& r) {
    std::uint32_t n = r.u32();
    if (r.failed()) return;
    if (n > r.remaining()) {
      r.fail("unexpected end");
      return;
    }
    std::vector<std::uint32_t> depths(n + 1);
    for (std::uint32_t i = 0; i <= n && !r.failed(); ++i) depths[i] = r.u32();
    if (r.failed()) return;
    count();
    Opnd index = pop_val(I32);
    std::uint32_t now = v_.slots;
    for (std::uint32_t d : depths)
      if (!check_depth(d)) return;
    std::size_t arity = label_types(depths[n]).size();
    for (std::uint32_t d : depths) {
      Types types = label_types(d);
      if (types.size() != arity) {
        v_.fail("type mismatch: br_table labels of different arity");
        return;
      }
      // Check the operands against every label without consuming them.
      v_.check_values(types);
      if (v_.failed()) return;
    }
    if (v_.live()) {
      // An index computed as x + c is added by the table itself.
      Words add;
      if (producer(index) == Op::I32AddI) add = take_last();
      std::uint32_t s = add.empty() ? slot_of(index) : add[2];
      top_to_slots(arity);
      std::uint32_t keep = FuncValidator::slot_count(label_types(depths[n]));
      std::uint32_t src = temps_ + now - keep;
      begin(add.empty() ? Op::BrTable : Op::BrTableAddI);
      imm(s);
      if (!add.empty()) imm(add[3]);
      imm(n);
      imm(src);
      imm(keep);
      std::vector<std::uint32_t> return_stubs;
      for (std::uint32_t d : depths) {
        if (d == v_.ctrls.size() - 1) {
          // A return through the table: the target is a return emitted below.
          return_stubs.push_back(here());
          imm(0);
          imm(src);
          continue;
        }
        CtrlFrame& target = v_.ctrls[v_.ctrls.size() - 1 - d];
        target_word(target);
        imm(temps_ + target.slot_base);
      }
      if (!return_stubs.empty()) {
        count();
        bind_label();
        std::uint32_t stub = here();
        emit_return_from(src);
        for (std::uint32_t at : return_stubs) code_[at] = stub;
      }
    }
    v_.pop_values(label_types(depths[n]));
    v_.set_unreachable();
    sync();
  }

  void select(std::uint8_t op, Reader& r) {
    std::optional<ValType> declared;
    if (op == 0x1C) {
      std::uint32_t n = r.u32();
      if (r.failed()) return;
      if (n != 1) return v_.fail("invalid result arity of select");
      std::uint8_t b = r.byte();
      if (!valid_val_type_byte(b)) return r.fail("malformed value type");
      declared = static_cast<ValType>(b);
    }
    Opnd c = pop_val(I32);
    ValType t;
    Opnd a, b;
    if (declared) {
      b = pop_val(*declared);
      a = pop_val(*declared);
      t = *declared;
    } else {
      ValType tb, ta;
      b = pop_any(tb);
      a = pop_any(ta);
      if ((ta != kUnknown && !is_num(ta) && ta != ValType::V128) ||
          (tb != kUnknown && !is_num(tb) && tb != ValType::V128))
        return v_.fail("type mismatch: select without type on references");
      if (ta != kUnknown && tb != kUnknown && ta != tb) return v_.fail("type mismatch in select");
      t = ta == kUnknown ? tb : ta;
    }
    count();
    if (t == ValType::V128) {
      if (v_.live()) to_slot(c);
      std::uint32_t s = own_slot(a);
      push_val(t);
      begin(Op::Select2);
      imm(s);
      return;
    }
    if (!v_.live()) return push_val(t);
    std::uint32_t sa = slot_of(a), sb = slot_of(b), sc = slot_of(c);
    emit_value(Op::Select, t, {sa, sb, sc});
  }

  void local(std::uint8_t op, Reader& r) {
    std::uint32_t i = r.u32();
    if (r.failed()) return;
    if (i >= local_types_.size()) return v_.fail(fmt::format("unknown local {}", i));
    ValType t = local_types_[i];
    std::uint32_t slot = local_slot_[i];
    count();
    if (v_.live()) {
      if (op == 0x20) {
        read_local(i);
      } else {
        assign_local(i);
      }
    }
    if (t == ValType::V128) {
      // 128-bit values always live in their own slots.
      if (op == 0x20) return emit_value(Op::Copy2, t, {slot});
      Opnd v = pop_val(t);
      begin(Op::Copy2);
      imm(slot);
      imm(own_slot(v));
      if (op == 0x22) push_val(t);
      return;
    }
    if (op == 0x20) return push_val(t, local_opnd(slot));
    Opnd v = pop_val(t);
    bool tee = op == 0x22;
    if (!v_.live() || (v.kind == Opnd::Local && v.local == slot)) {
      if (tee) push_val(t, v);
      return;
    }
    bool readers = false;
    for (const Opnd& o : ops_) readers = readers || (o.kind == Opnd::Local && o.local == slot);
    if (from_last(v)) {
      // The last instruction writes its result into the local instead.
      if (readers) {
        auto words = take_last();
        local_written(slot);
        begin(static_cast<Op>(words[0]));
        for (std::size_t k = 1; k < words.size(); ++k) imm(words[k]);
      }
      code_[last_at_ + 1] = slot;
      last_dst_ = kNone;
      if (tee) push_val(t, local_opnd(slot));
      return;
    }
    local_written(slot);
    if (v.kind == Opnd::Const) {
      emit_const(slot, v);
      if (tee) push_val(t, v);
      return;
    }
    std::uint32_t from = v.kind == Opnd::Local ? v.local : own_slot(v);
    if (from != slot) {
      begin(Op::Copy);
      imm(slot);
      imm(from);
    }
    if (tee) push_val(t, v);
  }

  void simd(Reader& r) {
    std::uint32_t sub = r.u32();
    if (r.failed()) return;
    if (sub == 12) {
      auto bytes = r.take(16);
      if (r.failed()) return;
      std::uint32_t w[4];
      std::memcpy(w, bytes.data(), 16);
      count();
      emit_value(Op::Const128, ValType::V128, {w[0], w[1], w[2], w[3]});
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
    count();
    // The operands in their own slots, as the SIMD functions take them.
    std::uint32_t top = temps_ + v_.slots;
    Opnds os(sig->npop);
    for (int i = sig->npop - 1; i >= 0; --i) os[i] = pop_val(sig->pops[i]);
    if (v_.live())
      for (Opnd& o : os) to_slot(o);
    if (sig->push != kUnknown) push_val(sig->push);
    if (sig->imm == SimdImm::Mem || sig->imm == SimdImm::MemLane) {
      begin(Op::SimdMem);
      imm(top);
      imm(sub);
      imm(offset);
      imm(lane);
      return;
    }
    begin(Op::SimdOp);
    imm(top);
    imm(sub);
    if (sig->imm == SimdImm::Lane) imm(lane);
    if (sig->imm == SimdImm::Shuffle)
      for (std::uint32_t x : shuffle) imm(x);
  }

  void numeric(std::uint8_t op) {
    NumSig s = numeric_sig(op);
    Opnd b;
    if (s.b != kUnknown) b = pop_val(s.b);
    Opnd a = pop_val(s.a);
    if (op >= 0xBC && op <= 0xBF) return push_val(s.r, a);  // reinterpretations keep the bits
    count();
    if (!v_.live()) return push_val(s.r);
    Op o = static_cast<Op>(static_cast<std::uint32_t>(Op::I32Eqz) + (op - 0x45));
    if (s.b == kUnknown) {
      if (o == Op::I32Eqz && producer(a) == Op::I32AndI) {
        // A bit test: (x & c) == 0.
        auto test = take_last();
        return emit_value(Op::I32AndIEqz, s.r, {test[2], test[3]});
      }
      if (o == Op::I32WrapI64 && producer(a) == Op::I64ShrUI) {
        // The high half of a 64-bit value: (x >> k) wrapped.
        auto shr = take_last();
        return emit_value(Op::I32WrapShrU64I, s.r, {shr[2], shr[3] & 63});
      }
      std::uint32_t sa = slot_of(a);
      return emit_value(o, s.r, {sa});
    }
    if (o == Op::I32Add && a.kind != Opnd::Const && b.kind != Opnd::Const &&
        (producer(a) == Op::I32ShlI || producer(b) == Op::I32ShlI)) {
      // A scaled index: (x << k) + y.
      bool left = producer(a) == Op::I32ShlI;
      auto shl = take_last();
      std::uint32_t other = slot_of(left ? b : a);
      return emit_value(Op::I32ShlAdd, s.r, {shl[2], shl[3] & 31, other});
    }
    if (auto form = imm_form(o)) {
      bool wide = s.a == I64;
      if (b.kind != Opnd::Const && a.kind == Opnd::Const) {
        if (auto sw = swapped(o)) {
          std::swap(a, b);
          form = imm_form(*sw);
        }
      }
      if (b.kind == Opnd::Const) {
        auto lo = static_cast<std::uint32_t>(b.value), hi = static_cast<std::uint32_t>(b.value >> 32);
        if (*form == Op::I32AddI && producer(a) == Op::I32ShlI) {
          auto shl = take_last();
          return emit_value(Op::I32ShlAddI, s.r, {shl[2], shl[3] & 31, lo});
        }
        if (*form == Op::I32SubI && producer(a) == Op::GlobalGet) {
          // Taking a stack frame: global - c.
          auto get = take_last();
          return emit_value(Op::GlobalGetSubI, s.r, {get[2], lo});
        }
        std::uint32_t sa = slot_of(a);
        if (wide) return emit_value(*form, s.r, {sa, lo, hi});
        return emit_value(*form, s.r, {sa, lo});
      }
    }
    std::uint32_t sa = slot_of(a), sb = slot_of(b);
    emit_value(o, s.r, {sa, sb});
  }

  void memory_access(std::uint8_t op, Reader& r) {
    MemOp mo = mem_op(op);
    std::uint32_t align = r.u32();
    std::uint32_t offset = r.u32();
    if (r.failed() || !need_memory()) return;
    if (align > mo.max_align) return v_.fail("alignment must not be larger than natural");
    count();
    if (!mo.store) {
      Opnd a = pop_val(I32);
      if (!v_.live()) return push_val(mo.type);
      if (producer(a) == Op::I32AddI) {
        auto add = take_last();
        return emit_value(*added_address_form(mo.op), mo.type, {add[2], add[3], offset});
      }
      std::uint32_t sa = slot_of(a);
      return emit_value(mo.op, mo.type, {sa, offset});
    }
    Opnd v = pop_val(mo.type);
    Opnd a = pop_val(I32);
    if (!v_.live()) return;
    if (v.kind != Opnd::Const && producer(a) == Op::I32AddI && added_address_form(mo.op)) {
      auto add = take_last();
      std::uint32_t sv = slot_of(v);
      begin(*added_address_form(mo.op));
      imm(add[2]);
      imm(add[3]);
      imm(sv);
      imm(offset);
      return;
    }
    std::uint32_t sa = slot_of(a);
    if (v.kind == Opnd::Const) {
      std::optional<Op> with_imm;
      if (mo.op == Op::I32Store) with_imm = Op::I32StoreI;
      if (mo.op == Op::I32Store8) with_imm = Op::I32Store8I;
      if (mo.op == Op::I32Store16) with_imm = Op::I32Store16I;
      // A 64-bit value that a sign-extended 32-bit immediate holds.
      auto low = static_cast<std::int32_t>(static_cast<std::uint32_t>(v.value));
      if (mo.op == Op::I64Store && static_cast<std::uint64_t>(static_cast<std::int64_t>(low)) == v.value)
        with_imm = Op::I64StoreI;
      if (with_imm) {
        begin(*with_imm);
        imm(sa);
        imm(offset);
        imm(static_cast<std::uint32_t>(v.value));
        return;
      }
    }
    std::uint32_t sv = slot_of(v);
    begin(mo.op);
    imm(sa);
    imm(sv);
    imm(offset);
  }

  void prefixed(Reader& r) {
    std::uint32_t sub = r.u32();
    if (r.failed()) return;
    if (sub <= 7) {
      static constexpr ValType from[] = {F32, F32, F64, F64, F32, F32, F64, F64};
      static constexpr ValType to[] = {I32, I32, I32, I32, I64, I64, I64, I64};
      Opnd a = pop_val(from[sub]);
      count();
      if (!v_.live()) return push_val(to[sub]);
      std::uint32_t sa = slot_of(a);
      emit_value(static_cast<Op>(static_cast<std::uint32_t>(Op::I32TruncSatF32S) + sub), to[sub], {sa});
      return;
    }
    switch (sub) {
      case 8: {
        std::uint32_t seg = r.u32();
        if (!zero_byte(r) || !need_memory() || !need_data(seg)) return;
        count();
        std::uint32_t s = pop_to_slots({I32, I32, I32});
        begin(Op::MemoryInit);
        imm(seg);
        imm(s);
        return;
      }
      case 9: {
        std::uint32_t seg = r.u32();
        if (r.failed() || !need_data(seg)) return;
        count();
        begin(Op::DataDrop);
        imm(seg);
        return;
      }
      case 10:
      case 11: {
        if (!zero_byte(r) || (sub == 10 && !zero_byte(r)) || !need_memory()) return;
        count();
        std::uint32_t s = pop_to_slots({I32, I32, I32});
        begin(sub == 10 ? Op::MemoryCopy : Op::MemoryFill);
        imm(s);
        return;
      }
      case 12: {
        std::uint32_t seg = r.u32();
        std::uint32_t t = r.u32();
        if (r.failed() || !need_elem(seg) || !need_table(t)) return;
        if (m_.elems[seg].type != m_.tables[t].element) return v_.fail("type mismatch in table.init");
        count();
        std::uint32_t s = pop_to_slots({I32, I32, I32});
        begin(Op::TableInit);
        imm(seg);
        imm(t);
        imm(s);
        return;
      }
      case 13: {
        std::uint32_t seg = r.u32();
        if (r.failed() || !need_elem(seg)) return;
        count();
        begin(Op::ElemDrop);
        imm(seg);
        return;
      }
      case 14: {
        std::uint32_t dst = r.u32();
        std::uint32_t src = r.u32();
        if (r.failed() || !need_table(dst) || !need_table(src)) return;
        if (m_.tables[dst].element != m_.tables[src].element) return v_.fail("type mismatch in table.copy");
        count();
        std::uint32_t s = pop_to_slots({I32, I32, I32});
        begin(Op::TableCopy);
        imm(dst);
        imm(src);
        imm(s);
        return;
      }
      case 15:
      case 16:
      case 17: {
        std::uint32_t t = r.u32();
        if (r.failed() || !need_table(t)) return;
        ValType et = m_.tables[t].element;
        count();
        if (sub == 16) return emit_value(Op::TableSize, I32, {t});
        std::uint32_t s = sub == 15 ? pop_to_slots({et, I32}) : pop_to_slots({I32, et, I32});
        if (sub == 15) push_val(I32);
        begin(sub == 15 ? Op::TableGrow : Op::TableFill);
        imm(t);
        imm(s);
        return;
      }
      default: return r.fail(fmt::format("illegal opcode 0xfc {}", sub));
    }
  }

  const EngineConfig& config_;
  const Module& m_;
  const std::vector<bool>& refs_;
  Stack<std::uint32_t>& code_;
  std::vector<CallFixup>& calls_;
  FuncValidator v_;
  Stack<Opnd> ops_;
  std::vector<ValType> local_types_;
  std::vector<std::uint32_t> local_slot_;
  std::uint32_t param_count_ = 0;
  std::vector<std::uint8_t> local_state_;     // kAssigned, kReadFirst
  std::vector<std::uint32_t> assigned_log_;   // locals assigned, innermost block last
  std::vector<std::uint32_t> scope_marks_;    // the log's size where each block began
  std::uint32_t local_slots_ = 0;
  std::uint32_t result_slots_ = 0;
  std::uint32_t record_ = 0;  // slot of the frame record
  std::uint32_t temps_ = 0;   // slot of operand stack height 0
  std::uint32_t fuel_at_ = UINT32_MAX;
  std::uint32_t fuel_count_ = 0;
  static constexpr std::uint32_t kNone = UINT32_MAX;
  std::uint32_t last_at_ = kNone;   // start of the last instruction emitted
  std::uint32_t last_dst_ = kNone;  // the slot it wrote, when its result is the top value
  // The instruction that may start a pair with the next one, and how the
  // last instruction's begin changed the pairs.
  std::uint32_t pair_first_ = kNone;
  struct PairUndo {
    std::uint32_t pair_first;  // pair_first_ before it
    std::uint32_t fused_at;    // the first of the pair it made, or kNone
    std::uint32_t first_op;    // that instruction's operator before
  } undo_{kNone, kNone, 0};
};

}  // namespace

Result<void> translate_functions(const EngineConfig& config, DecodedModule& decoded) {
  Module& m = *decoded.module;
  m.funcs.reserve(decoded.bodies.size());
  std::size_t body_bytes = 0;
  for (const RawBody& b : decoded.bodies) body_bytes += b.bytes.size();
  Stack<std::uint32_t> code;
  code.reserve(body_bytes);  // about a word per byte of the binary
  std::vector<CallFixup> calls;
  Translator t(config, decoded, code, calls);
  for (std::size_t i = 0; i < decoded.bodies.size(); ++i) {
    auto f = t.run(static_cast<std::uint32_t>(m.imported_funcs + i), decoded.bodies[i]);
    if (!f) return std::unexpected(f.error());
    m.funcs.push_back(*f);
  }
  m.code = code.release();
  for (const CallFixup& c : calls) {
    const CompiledFunc& f = m.funcs[c.callee];
    m.code[c.at + 1] = f.entry;
    m.code[c.at + 3] = f.record_slot();
    m.code[c.at + 4] = f.param_slots;
    m.code[c.at + 5] = f.zero_slots;
    m.code[c.at + 6] = f.frame_slots();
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
