#pragma once
// The engine's insides shared by its files: the decoded module, the internal
// code the interpreter runs, and the store's runtime objects.

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "kl-wasm/engine/engine.hpp"

namespace kl::wasm::engine {

// Number of 64-bit slots a value of type `t` takes on the operand stack.
inline std::uint32_t slots_of(ValType t) { return t == ValType::V128 ? 2 : 1; }
inline bool is_ref(ValType t) { return t == ValType::FuncRef || t == ValType::ExternRef; }
inline bool is_num(ValType t) {
  return t == ValType::I32 || t == ValType::I64 || t == ValType::F32 || t == ValType::F64;
}
bool valid_val_type_byte(std::uint8_t b);

// Slots of a frame's record of its caller (see the internal code below).
inline constexpr std::uint32_t kFrameRecordSlots = 2;

// ---------------------------------------------------------------------------
// Decoded module

struct ConstExpr {
  enum Kind : std::uint8_t { Value_, GlobalGet, RefFunc };
  Kind kind = Value_;
  ValType type = ValType::I32;
  std::uint64_t lo = 0;  // value bits (Value_), 0 for a null reference
  std::uint64_t hi = 0;
  std::uint32_t index = 0;  // global (GlobalGet) or function (RefFunc)
};

enum class SegmentMode : std::uint8_t { Active = 0, Passive = 1, Declarative = 2 };

struct ElemSegment {
  SegmentMode mode = SegmentMode::Passive;
  std::uint32_t table = 0;
  ConstExpr offset;
  ValType type = ValType::FuncRef;
  std::vector<ConstExpr> items;
};

struct DataSegment {
  SegmentMode mode = SegmentMode::Passive;
  std::uint32_t memory = 0;
  ConstExpr offset;
  std::vector<std::uint8_t> bytes;
};

struct ExportEntry {
  std::string name;
  ExternKind kind = ExternKind::Func;
  std::uint32_t index = 0;
};

// One defined function after translation.
struct CompiledFunc {
  std::uint32_t type_index = 0;
  std::uint32_t param_slots = 0;
  std::uint32_t local_slots = 0;   // declared locals after the parameters
  std::uint32_t result_slots = 0;
  std::uint32_t max_height = 0;    // operand slots above the frame record
  std::uint32_t entry = 0;         // word offset into Module::code
  // The declared locals that a call zeroes, the first zero_slots of them:
  // those the code may read before it writes them lie there; the others are
  // written before they are read.
  std::uint32_t zero_slots = 0;

  std::uint32_t record_slot() const { return param_slots + local_slots; }
  std::uint32_t frame_slots() const { return record_slot() + kFrameRecordSlots + max_height; }
};

class Module {
 public:
  std::vector<FuncType> types;
  std::vector<ImportDesc> imports;
  std::vector<ExportDesc> exports;          // public view
  std::vector<ExportEntry> export_entries;  // with indices
  // Index spaces, imported entries first.
  std::vector<std::uint32_t> func_types;
  std::vector<TableType> tables;
  std::vector<MemoryType> memories;
  std::vector<GlobalType> globals;
  std::uint32_t imported_funcs = 0;
  std::uint32_t imported_tables = 0;
  std::uint32_t imported_memories = 0;
  std::uint32_t imported_globals = 0;
  std::vector<ConstExpr> global_inits;  // defined globals only
  std::optional<std::uint32_t> start;
  std::vector<ElemSegment> elems;
  std::vector<DataSegment> datas;
  std::optional<std::uint32_t> data_count;
  std::vector<CompiledFunc> funcs;  // defined functions only
  std::vector<std::uint32_t> code;  // operators and immediates, as serialised
  // The same code with each operator replaced by its handler's offset in the
  // interpreter, for threaded dispatch; made by prepare_exec.
  std::vector<std::uint32_t> exec;
  std::array<std::uint8_t, 32> digest{};
  std::string engine_description;  // of the engine it was translated for

  const FuncType& func_type(std::uint32_t func_index) const { return types[func_types[func_index]]; }
};

// A function body as found in the code section, before translation.
struct RawBody {
  std::span<const std::uint8_t> bytes;  // locals and expression
  std::size_t offset = 0;               // in the module, for messages
};

struct DecodedModule {
  std::shared_ptr<Module> module;
  std::vector<RawBody> bodies;
  // Functions referenced outside function bodies (exports, element segments,
  // global initialisers): the only ones ref.func may name.
  std::vector<bool> declared_refs;
};

// Decoding: structure and every encoding rule of the binary format.
Result<DecodedModule> decode_module(std::span<const std::uint8_t> bytes);
// Module-level validation (everything outside function bodies).
Result<void> validate_module(const DecodedModule& decoded);
// Validates and translates every function body into module->code.
Result<void> translate_functions(const EngineConfig& config, DecodedModule& decoded);

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> bytes);

// ---------------------------------------------------------------------------
// Internal code: 32-bit words; an operator word followed by its operands.
//
// The code is three-address: an operand is a slot of the function's frame
// (an index from the frame pointer) or an immediate, and an instruction
// writes its result straight into its destination slot. A frame is
//
//   [0, P)          parameters
//   [P, P+L)        declared locals, those that may be read before written
//                   zeroed on entry (CompiledFunc::zero_slots)
//   [P+L, P+L+2)    the frame record: return address, caller's frame
//   [P+L+2, ...)    temporaries: the slot of each operand stack height
//
// A call that enters another instance keeps the caller's instance and
// return address in the store instead, and its record returns to a stub
// that restores them, so that calls and returns within an instance, nearly
// all of them, neither save nor compare the instance.
//
// and a call's arguments are the caller's top temporaries, which become the
// callee's parameters in place; results are left at the callee's slot 0 on.
// Operand words below: d destination slot, a b c source slots, i a 32-bit
// immediate, I a 64-bit one (low word first), o a memory offset, t a branch
// target (a word offset in Module::code; relative to its own word in
// Module::exec), s the first of consecutive slots holding the operands in
// order (and receiving the result).

// Operators with the number of operand words that follow them.
#define KL_WASM_OPS(X)                                                                                    \
  /* control: t; c t; (t src dst n): copy n slots from src to dst, then branch */                         \
  X(Unreachable, 0) X(Br, 1) X(BrUnwind, 4) X(BrIfNez, 2) X(BrIfEqz, 2) X(BrIfNez64, 2) X(BrIfEqz64, 2)   \
  X(BrIfNezUnwind, 5)                                                                                     \
  /* a n src count, then n + 1 entries (t dst) */                                                         \
  X(BrTable, 4)                                                                                           \
  /* the frame record's slot, then a result source */                                                     \
  X(Return0, 1) X(Return1, 2) X(Return1I, 2) X(ReturnN, 3) X(Exit, 0)                                     \
  /* t base R P N F: a function of this module (record slot, N slots from P zeroed, frame size);   */ \
  /* f base;                                                                                         */ \
  /* type table a base; the stub that returns to another instance */                                    \
  X(Call, 6) X(CallImport, 2) X(CallIndirect, 4) X(Fuel, 1) X(CrossReturn, 0)                           \
  /* d a; d i; d I; d i i i i; d a b c; s */                                                              \
  X(Copy, 2) X(Copy2, 2) X(Const32, 2) X(Const64, 3) X(Const128, 5) X(Select, 4) X(Select2, 1)            \
  X(GlobalGet, 2) X(GlobalSet, 2) X(GlobalGet2, 2) X(GlobalSet2, 2)                                       \
  /* loads: d a o; stores: a b o (address, value); with an immediate value: a o i */                      \
  X(I32Load, 3) X(I64Load, 3) X(I32Load8S, 3) X(I32Load8U, 3) X(I32Load16S, 3) X(I32Load16U, 3)           \
  X(I64Load8S, 3) X(I64Load8U, 3) X(I64Load16S, 3) X(I64Load16U, 3) X(I64Load32S, 3) X(I64Load32U, 3)     \
  X(I32Store, 3) X(I64Store, 3) X(I32Store8, 3) X(I32Store16, 3) X(I64Store8, 3) X(I64Store16, 3)         \
  X(I64Store32, 3) X(I32StoreI, 3) X(I32Store8I, 3) X(I32Store16I, 3) X(I64StoreI, 3)                     \
  X(MemorySize, 1) X(MemoryGrow, 2) X(MemoryInit, 2) X(DataDrop, 1) X(MemoryCopy, 1) X(MemoryFill, 1)     \
  X(TableGet, 3) X(TableSet, 2) X(TableSize, 2) X(TableGrow, 2) X(TableFill, 2) X(TableCopy, 3)           \
  X(TableInit, 3) X(ElemDrop, 1) X(RefIsNull, 2) X(RefFunc, 2)                                            \
  /* 0x45 .. 0xC4 in opcode order: unary d a, binary d a b */                                             \
  X(I32Eqz, 2) X(I32Eq, 3) X(I32Ne, 3) X(I32LtS, 3) X(I32LtU, 3) X(I32GtS, 3) X(I32GtU, 3) X(I32LeS, 3)   \
  X(I32LeU, 3) X(I32GeS, 3) X(I32GeU, 3) X(I64Eqz, 2) X(I64Eq, 3) X(I64Ne, 3) X(I64LtS, 3) X(I64LtU, 3)   \
  X(I64GtS, 3) X(I64GtU, 3) X(I64LeS, 3) X(I64LeU, 3) X(I64GeS, 3) X(I64GeU, 3) X(F32Eq, 3) X(F32Ne, 3)   \
  X(F32Lt, 3) X(F32Gt, 3) X(F32Le, 3) X(F32Ge, 3) X(F64Eq, 3) X(F64Ne, 3) X(F64Lt, 3) X(F64Gt, 3)         \
  X(F64Le, 3) X(F64Ge, 3) X(I32Clz, 2) X(I32Ctz, 2) X(I32Popcnt, 2) X(I32Add, 3) X(I32Sub, 3)             \
  X(I32Mul, 3) X(I32DivS, 3) X(I32DivU, 3) X(I32RemS, 3) X(I32RemU, 3) X(I32And, 3) X(I32Or, 3)           \
  X(I32Xor, 3) X(I32Shl, 3) X(I32ShrS, 3) X(I32ShrU, 3) X(I32Rotl, 3) X(I32Rotr, 3) X(I64Clz, 2)          \
  X(I64Ctz, 2) X(I64Popcnt, 2) X(I64Add, 3) X(I64Sub, 3) X(I64Mul, 3) X(I64DivS, 3) X(I64DivU, 3)         \
  X(I64RemS, 3) X(I64RemU, 3) X(I64And, 3) X(I64Or, 3) X(I64Xor, 3) X(I64Shl, 3) X(I64ShrS, 3)            \
  X(I64ShrU, 3) X(I64Rotl, 3) X(I64Rotr, 3) X(F32Abs, 2) X(F32Neg, 2) X(F32Ceil, 2) X(F32Floor, 2)        \
  X(F32Trunc, 2) X(F32Nearest, 2) X(F32Sqrt, 2) X(F32Add, 3) X(F32Sub, 3) X(F32Mul, 3) X(F32Div, 3)       \
  X(F32Min, 3) X(F32Max, 3) X(F32Copysign, 3) X(F64Abs, 2) X(F64Neg, 2) X(F64Ceil, 2) X(F64Floor, 2)      \
  X(F64Trunc, 2) X(F64Nearest, 2) X(F64Sqrt, 2) X(F64Add, 3) X(F64Sub, 3) X(F64Mul, 3) X(F64Div, 3)       \
  X(F64Min, 3) X(F64Max, 3) X(F64Copysign, 3) X(I32WrapI64, 2) X(I32TruncF32S, 2) X(I32TruncF32U, 2)      \
  X(I32TruncF64S, 2) X(I32TruncF64U, 2) X(I64ExtendI32S, 2) X(I64ExtendI32U, 2) X(I64TruncF32S, 2)        \
  X(I64TruncF32U, 2) X(I64TruncF64S, 2) X(I64TruncF64U, 2) X(F32ConvertI32S, 2) X(F32ConvertI32U, 2)      \
  X(F32ConvertI64S, 2) X(F32ConvertI64U, 2) X(F32DemoteF64, 2) X(F64ConvertI32S, 2) X(F64ConvertI32U, 2)  \
  X(F64ConvertI64S, 2) X(F64ConvertI64U, 2) X(F64PromoteF32, 2) X(I32ReinterpretF32, 2)                   \
  X(I64ReinterpretF64, 2) X(F32ReinterpretI32, 2) X(F64ReinterpretI64, 2) X(I32Extend8S, 2)               \
  X(I32Extend16S, 2) X(I64Extend8S, 2) X(I64Extend16S, 2) X(I64Extend32S, 2)                              \
  /* 0xFC 0 .. 7 */                                                                                       \
  X(I32TruncSatF32S, 2) X(I32TruncSatF32U, 2) X(I32TruncSatF64S, 2) X(I32TruncSatF64U, 2)                 \
  X(I64TruncSatF32S, 2) X(I64TruncSatF32U, 2) X(I64TruncSatF64S, 2) X(I64TruncSatF64U, 2)                 \
  /* integer operators with an immediate right operand: d a i, d a I */                                   \
  KL_WASM_INT_CMP_NAMES(KL_WASM_I32_IMM_OP, X) KL_WASM_INT_ARITH_NAMES(KL_WASM_I32_IMM_OP, X)             \
  KL_WASM_INT_CMP_NAMES(KL_WASM_I64_IMM_OP, X) KL_WASM_INT_ARITH_NAMES(KL_WASM_I64_IMM_OP, X)             \
  /* compare and branch: a b t, a i t, a I t */                                                           \
  KL_WASM_INT_CMP_NAMES(KL_WASM_I32_BR_OP, X) KL_WASM_INT_CMP_NAMES(KL_WASM_I64_BR_OP, X)                 \
  /* fused forms: d a k c: (a << k) + c; d a k b: (a << k) + b; d a k: wrap(a >> k) */                  \
  X(I32ShlAddI, 4) X(I32ShlAdd, 4) X(I32WrapShrU64I, 3)                                                   \
  /* loads at (a + c) + o: d a c o; stores at (a + c) + o: a c b o */                                     \
  X(I32LoadA, 4) X(I64LoadA, 4) X(I32Load8SA, 4) X(I32Load8UA, 4) X(I32Load16SA, 4) X(I32Load16UA, 4)   \
  X(I64Load8SA, 4) X(I64Load8UA, 4) X(I64Load16SA, 4) X(I64Load16UA, 4) X(I64Load32SA, 4)                \
  X(I64Load32UA, 4) X(I32StoreA, 4) X(I64StoreA, 4) X(I32Store8A, 4) X(I32Store16A, 4)                   \
  /* a c t: branch when a & c is (not) zero; d a t: copy, then branch; a c n src count, entries */        \
  X(BrIfAndINez, 3) X(BrIfAndIEqz, 3) X(CopyBr, 3) X(BrTableAddI, 5)                                      \
  /* g a c: global = a + c; d g c: d = global - c; d a c: (a & c) == 0 */                                 \
  X(GlobalSetAddI, 3) X(GlobalGetSubI, 3) X(I32AndIEqz, 3)                                                \
  /* pairs: the first instruction's operands; the second follows whole */                                \
  KL_WASM_PAIRS(KL_WASM_PAIR_OP, X)                                                                       \
  /* SIMD: top sub (immediates of sub), where top is the slot after the operands; top sub o lane */     \
  X(SimdOp, 2) X(SimdMem, 4)

// Integer compares and arithmetic by name, for the families of operators.
#define KL_WASM_INT_CMP_NAMES(F, X) \
  F(X, Eq) F(X, Ne) F(X, LtS) F(X, LtU) F(X, GtS) F(X, GtU) F(X, LeS) F(X, LeU) F(X, GeS) F(X, GeU)
#define KL_WASM_INT_ARITH_NAMES(F, X)                                                                   \
  F(X, Add) F(X, Sub) F(X, Mul) F(X, DivS) F(X, DivU) F(X, RemS) F(X, RemU) F(X, And) F(X, Or) F(X, Xor) \
  F(X, Shl) F(X, ShrS) F(X, ShrU) F(X, Rotl) F(X, Rotr)
#define KL_WASM_I32_IMM_OP(X, name) X(I32##name##I, 3)
#define KL_WASM_I64_IMM_OP(X, name) X(I64##name##I, 4)
#define KL_WASM_I32_BR_OP(X, name) X(BrIfI32##name, 3) X(BrIfI32##name##I, 3)
#define KL_WASM_I64_BR_OP(X, name) X(BrIfI64##name, 3) X(BrIfI64##name##I, 4)

// Pairs of instructions that run with one dispatch: the first's handler
// goes straight on into the second's. By the first, the second and the
// first's operand words; the most frequent pairs of real code.
#define KL_WASM_PAIRS(F, X)                                                                                  \
  F(X, I32AddI, I32AddI, 3) F(X, I32AddI, I32Load, 3) F(X, I32AddI, I32Store, 3) F(X, I32AddI, I64Load, 3)    \
  F(X, I32AddI, I64LoadA, 3) F(X, I32AddI, CopyBr, 3) F(X, I32AddI, Br, 3) F(X, I32AddI, Copy, 3)             \
  F(X, I32AddI, I32ShlAdd, 3) F(X, I32AddI, I32AndI, 3) F(X, I32AddI, BrIfNez, 3)                            \
  F(X, I32AddI, BrIfI32GtUI, 3) F(X, Copy, Copy, 2) F(X, Copy, Const64, 2) F(X, Copy, Const32, 2)           \
  F(X, Copy, Call, 2) F(X, Copy, I32AddI, 2) F(X, Copy, BrIfI32GtS, 2) F(X, Const64, I32Load8U, 3)         \
  F(X, Const32, Select, 2) F(X, Const32, I32Load, 2) F(X, I32Load, BrTableAddI, 3) F(X, I32Load, I32AddI, 3) \
  F(X, I32Load, I32Load, 3) F(X, I32Load, I32Store, 3) F(X, I32Load, BrIfI32LtS, 3)                         \
  F(X, I32Load, I32Load8U, 3) F(X, I32Load8U, I32ShlAddI, 3) F(X, I32Load8U, BrIfI32EqI, 3)                 \
  F(X, I32Load8U, BrIfI32NeI, 3) F(X, I32Store, I32Load, 3) F(X, I32Store, I32Store, 3)                     \
  F(X, I32Store, I32Load8U, 3) F(X, I64Store, I32AddI, 3) F(X, I64Load, I32WrapShrU64I, 3)                  \
  F(X, I64Load, I64Store, 3) F(X, I64Load, I64AddI, 3) F(X, I64LoadA, I64Store, 4) F(X, I32ShlAddI, I32Load, 4) \
  F(X, I32ShlAdd, Copy, 4) F(X, I32WrapShrU64I, BrIfI32LtUI, 3) F(X, GlobalSetAddI, Return1, 3)             \
  F(X, GlobalGetSubI, GlobalSet, 3) F(X, I64AddI, I64Store, 4) F(X, I64Load8UA, I64Xor, 4)                 \
  F(X, I64ShlI, I64Xor, 4) F(X, I64Xor, I64MulI, 3) F(X, I64Xor, I64Add, 3) F(X, I64ShrUI, I64ShrUI, 4)     \
  F(X, I64MulI, I64Load8UA, 4) F(X, I64MulI, I64ShrUI, 4) F(X, I64Add, I64ShlI, 3)                        \
  F(X, I32Add, I32Load, 3) F(X, I32Store, BrIfI32GtSI, 3) F(X, I32Load, BrIfEqz, 3) F(X, I64AndI, BrIfI64NeI, 4) \
  F(X, Copy, I64AndI, 2) F(X, I32ShlAdd, I32Load, 4) F(X, I32Load, I32Add, 3) F(X, I32XorI, I32ShlAdd, 3)     \
  F(X, I32ShlI, I32Sub, 3) F(X, I64Load, I64AndI, 3) F(X, I32AndI, I32Add, 3) F(X, I32And, I32XorI, 3)         \
  F(X, I32WrapI64, I32AndI, 2) F(X, Const32, Call, 2) F(X, I32Or, BrIfNez, 3) F(X, I32WrapShrU64I, I32Or, 3)  \
  F(X, I32AddI, I32ShlI, 3) F(X, I32AndI, I32AndI, 3) F(X, Copy, BrIfEqz, 2) F(X, Copy, I32AndI, 2)
#define KL_WASM_PAIR_OP(X, first, second, words) X(first##_##second, words)

enum class Op : std::uint32_t {
#define KL_WASM_OP_ENUM(name, words) name,
  KL_WASM_OPS(KL_WASM_OP_ENUM)
#undef KL_WASM_OP_ENUM
      Count
};

// Operand words after each operator; BrTable, BrTableAddI and SimdOp have
// more after them.
inline constexpr std::uint8_t kOpWords[] = {
#define KL_WASM_OP_WORDS(name, words) words,
    KL_WASM_OPS(KL_WASM_OP_WORDS)
#undef KL_WASM_OP_WORDS
};

struct PairOp {
  Op first, second, fused;
};
inline constexpr PairOp kPairs[] = {
#define KL_WASM_PAIR_ENTRY(X, first, second, words) {Op::first, Op::second, Op::first##_##second},
    KL_WASM_PAIRS(KL_WASM_PAIR_ENTRY, _)
#undef KL_WASM_PAIR_ENTRY
};

// Words of the instruction at `w` (operator and operands); 0 when the
// operator is unknown or the instruction runs past `left` words. Inline for
// the walks over all code; tables and SIMD take the long way.
std::size_t table_or_simd_words(const std::uint32_t* w, std::size_t left);
inline std::size_t instruction_words(const std::uint32_t* w, std::size_t left) {
  if (left == 0 || w[0] >= static_cast<std::uint32_t>(Op::Count)) return 0;
  const Op op = static_cast<Op>(w[0]);
  if (op == Op::BrTable || op == Op::BrTableAddI || op == Op::SimdOp) return table_or_simd_words(w, left);
  const std::size_t n = 1 + kOpWords[w[0]];
  return n <= left ? n : 0;
}
// The words of an instruction that hold branch targets (and a call's callee
// entry), as offsets from the instruction's start.
void target_words(const std::uint32_t* w, std::vector<std::uint32_t>& out);

// ---------------------------------------------------------------------------
// Store objects

struct InstanceInst;

struct FuncInst {
  std::uint32_t index = 0;    // in the store
  std::uint32_t type_id = 0;  // canonical type number of the store
  const FuncType* type = nullptr;
  InstanceInst* instance = nullptr;  // null for host functions
  const CompiledFunc* compiled = nullptr;
  const std::uint32_t* code = nullptr;  // entry point
  std::shared_ptr<const HostFunc> host;
  std::shared_ptr<const FuncType> host_type;
};

struct TableInst {
  std::uint32_t index = 0;
  TableType type;
  std::vector<std::uint64_t> elems;  // 0 null; funcref: FuncInst*; externref: host number + 1
};

struct MemInst {
  std::uint32_t index = 0;
  MemoryType type;
  std::uint8_t* data = nullptr;
  std::uint64_t size = 0;  // bytes
  ~MemInst();
};

struct GlobalInst {
  std::uint32_t index = 0;
  GlobalType type;
  std::uint64_t lo = 0;
  std::uint64_t hi = 0;
};

struct InstanceInst {
  std::uint32_t index = 0;
  ModulePtr module;
  std::vector<FuncInst*> funcs;
  std::vector<TableInst*> tables;
  std::vector<MemInst*> mems;
  std::vector<GlobalInst*> globals;
  std::vector<std::uint32_t> type_ids;
  std::vector<std::vector<std::uint64_t>> elems;  // element segments as references; empty once dropped
  std::vector<bool> data_dropped;
  std::unordered_map<std::string, Extern> exports;
};

struct WasiState;

struct StoreState {
  Store* owner = nullptr;
  std::shared_ptr<Engine> engine;
  std::uint64_t id = 0;
  std::any data;
  ResourceLimits limits;
  std::uint64_t fuel = 0;
  std::uint64_t deadline = UINT64_MAX;
  std::shared_ptr<WasiState> wasi;

  std::vector<std::unique_ptr<FuncInst>> funcs;
  std::vector<std::unique_ptr<TableInst>> tables;
  std::vector<std::unique_ptr<MemInst>> mems;
  std::vector<std::unique_ptr<GlobalInst>> globals;
  std::vector<std::unique_ptr<InstanceInst>> instances;
  std::map<FuncType, std::uint32_t, bool (*)(const FuncType&, const FuncType&)> type_ids{
      [](const FuncType& a, const FuncType& b) {
        return a.params != b.params ? a.params < b.params : a.results < b.results;
      }};

  // The value stack of frames, allocated on first use.
  std::unique_ptr<std::uint64_t[]> stack;
  // Calls in progress that entered another instance: where each returns to
  // and the caller's instance.
  std::vector<std::pair<const std::uint32_t*, InstanceInst*>> cross_returns;
  std::uint64_t* stack_top = nullptr;  // first free slot while a call runs
  std::uint32_t depth = 0;             // frames in use

  std::uint32_t type_id(const FuncType& t);
  FuncInst* add_host_func(std::shared_ptr<const FuncType> type, std::shared_ptr<const HostFunc> func);
  Result<TableInst*> add_table(const TableType& type, std::uint64_t init);
  Result<MemInst*> add_memory(const MemoryType& type);
  GlobalInst* add_global(const GlobalType& type, std::uint64_t lo, std::uint64_t hi);
};

// Grows a memory by `pages`; the old size in pages, or -1 when refused.
std::int64_t memory_grow(StoreState& store, MemInst& mem, std::uint64_t pages);
std::int64_t table_grow(StoreState& store, TableInst& table, std::uint64_t n, std::uint64_t init);

// Checks the internal code's structure (known operators, instructions within
// the code, function entries and branch targets at instruction starts) and
// builds Module::exec from it.
Result<void> prepare_exec(Module& m);

// Runs `func` with its arguments in `args` (slots); on success the results
// are in `args` (slots), which must have room for max(params, results).
Result<void> invoke(StoreState& store, FuncInst& func, std::uint64_t* args);

inline constexpr std::uint64_t kPageSize = 65536;
inline constexpr std::uint64_t kMaxPages = 65536;
// The engine's own bound on a table's size (80 MB of references), whatever
// the store allows: a module cannot make the host allocate without end.
inline constexpr std::uint64_t kMaxTableElements = 10'000'000;

}  // namespace kl::wasm::engine
