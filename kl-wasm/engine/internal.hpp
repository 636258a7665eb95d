#pragma once
// The engine's insides shared by its files: the decoded module, the internal
// code the interpreter runs, and the store's runtime objects.

#include <array>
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
  std::uint32_t max_height = 0;    // operand slots above the locals
  std::uint32_t entry = 0;         // word offset into Module::code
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
// Internal code: 32-bit words; an opcode word followed by its immediates.

#define KL_WASM_OPS(X)                                                                                 \
  X(Unreachable) X(Br) X(BrUnwind) X(BrIf) X(BrIfUnwind) X(BrIfNot) X(BrTable) X(Return) X(Call)     \
  X(CallIndirect) X(Drop) X(Select) X(Select2) X(LocalGet) X(LocalSet) X(LocalTee) X(LocalGet2)      \
  X(LocalSet2) X(LocalTee2) X(GlobalGet) X(GlobalSet) X(GlobalGet2) X(GlobalSet2) X(Const32)         \
  X(Const64) X(Const128) X(Fuel) X(Epoch)                                                            \
  X(I32Load) X(I64Load) X(I32Load8S) X(I32Load8U) X(I32Load16S) X(I32Load16U) X(I64Load8S)           \
  X(I64Load8U) X(I64Load16S) X(I64Load16U) X(I64Load32S) X(I64Load32U) X(I32Store) X(I64Store)       \
  X(I32Store8) X(I32Store16) X(I64Store8) X(I64Store16) X(I64Store32) X(MemorySize) X(MemoryGrow)    \
  X(MemoryInit) X(DataDrop) X(MemoryCopy) X(MemoryFill)                                             \
  X(TableGet) X(TableSet) X(TableSize) X(TableGrow) X(TableFill) X(TableCopy) X(TableInit)           \
  X(ElemDrop) X(RefIsNull) X(RefFunc)                                                                \
  /* 0x45 .. 0xC4 in opcode order */                                                                 \
  X(I32Eqz) X(I32Eq) X(I32Ne) X(I32LtS) X(I32LtU) X(I32GtS) X(I32GtU) X(I32LeS) X(I32LeU) X(I32GeS)  \
  X(I32GeU) X(I64Eqz) X(I64Eq) X(I64Ne) X(I64LtS) X(I64LtU) X(I64GtS) X(I64GtU) X(I64LeS) X(I64LeU)  \
  X(I64GeS) X(I64GeU) X(F32Eq) X(F32Ne) X(F32Lt) X(F32Gt) X(F32Le) X(F32Ge) X(F64Eq) X(F64Ne)        \
  X(F64Lt) X(F64Gt) X(F64Le) X(F64Ge) X(I32Clz) X(I32Ctz) X(I32Popcnt) X(I32Add) X(I32Sub) X(I32Mul) \
  X(I32DivS) X(I32DivU) X(I32RemS) X(I32RemU) X(I32And) X(I32Or) X(I32Xor) X(I32Shl) X(I32ShrS)      \
  X(I32ShrU) X(I32Rotl) X(I32Rotr) X(I64Clz) X(I64Ctz) X(I64Popcnt) X(I64Add) X(I64Sub) X(I64Mul)    \
  X(I64DivS) X(I64DivU) X(I64RemS) X(I64RemU) X(I64And) X(I64Or) X(I64Xor) X(I64Shl) X(I64ShrS)      \
  X(I64ShrU) X(I64Rotl) X(I64Rotr) X(F32Abs) X(F32Neg) X(F32Ceil) X(F32Floor) X(F32Trunc)            \
  X(F32Nearest) X(F32Sqrt) X(F32Add) X(F32Sub) X(F32Mul) X(F32Div) X(F32Min) X(F32Max)               \
  X(F32Copysign) X(F64Abs) X(F64Neg) X(F64Ceil) X(F64Floor) X(F64Trunc) X(F64Nearest) X(F64Sqrt)     \
  X(F64Add) X(F64Sub) X(F64Mul) X(F64Div) X(F64Min) X(F64Max) X(F64Copysign) X(I32WrapI64)           \
  X(I32TruncF32S) X(I32TruncF32U) X(I32TruncF64S) X(I32TruncF64U) X(I64ExtendI32S) X(I64ExtendI32U)  \
  X(I64TruncF32S) X(I64TruncF32U) X(I64TruncF64S) X(I64TruncF64U) X(F32ConvertI32S)                  \
  X(F32ConvertI32U) X(F32ConvertI64S) X(F32ConvertI64U) X(F32DemoteF64) X(F64ConvertI32S)            \
  X(F64ConvertI32U) X(F64ConvertI64S) X(F64ConvertI64U) X(F64PromoteF32) X(I32ReinterpretF32)        \
  X(I64ReinterpretF64) X(F32ReinterpretI32) X(F64ReinterpretI64) X(I32Extend8S) X(I32Extend16S)      \
  X(I64Extend8S) X(I64Extend16S) X(I64Extend32S)                                                     \
  /* 0xFC 0 .. 7 */                                                                                  \
  X(I32TruncSatF32S) X(I32TruncSatF32U) X(I32TruncSatF64S) X(I32TruncSatF64U) X(I64TruncSatF32S)     \
  X(I64TruncSatF32U) X(I64TruncSatF64S) X(I64TruncSatF64U)                                           \
  /* fused forms, made by the translator's peephole pass */                                          \
  X(LocalGetGet) X(LocalGetAddImm) X(I32LoadL) X(I64LoadL) X(I32Load8UL) X(I32Load8SL) X(I32Load16UL) \
  X(I32Load16SL)                                                                                     \
  X(I32EqImm) X(I32EqL) X(BrIfI32Eq) X(BrIfNotI32Eq) X(BrIfI32EqImm) X(BrIfNotI32EqImm) X(I32NeImm)  \
  X(I32NeL) X(BrIfI32Ne) X(BrIfNotI32Ne) X(BrIfI32NeImm) X(BrIfNotI32NeImm) X(I32LtSImm) X(I32LtSL)  \
  X(BrIfI32LtS) X(BrIfNotI32LtS) X(BrIfI32LtSImm) X(BrIfNotI32LtSImm) X(I32LtUImm) X(I32LtUL)        \
  X(BrIfI32LtU) X(BrIfNotI32LtU) X(BrIfI32LtUImm) X(BrIfNotI32LtUImm) X(I32GtSImm) X(I32GtSL)        \
  X(BrIfI32GtS) X(BrIfNotI32GtS) X(BrIfI32GtSImm) X(BrIfNotI32GtSImm) X(I32GtUImm) X(I32GtUL)        \
  X(BrIfI32GtU) X(BrIfNotI32GtU) X(BrIfI32GtUImm) X(BrIfNotI32GtUImm) X(I32LeSImm) X(I32LeSL)        \
  X(BrIfI32LeS) X(BrIfNotI32LeS) X(BrIfI32LeSImm) X(BrIfNotI32LeSImm) X(I32LeUImm) X(I32LeUL)        \
  X(BrIfI32LeU) X(BrIfNotI32LeU) X(BrIfI32LeUImm) X(BrIfNotI32LeUImm) X(I32GeSImm) X(I32GeSL)        \
  X(BrIfI32GeS) X(BrIfNotI32GeS) X(BrIfI32GeSImm) X(BrIfNotI32GeSImm) X(I32GeUImm) X(I32GeUL)        \
  X(BrIfI32GeU) X(BrIfNotI32GeU) X(BrIfI32GeUImm) X(BrIfNotI32GeUImm) X(I32AddImm) X(I32AddL)        \
  X(I32SubImm) X(I32SubL) X(I32MulImm) X(I32MulL) X(I32AndImm) X(I32AndL) X(I32OrImm) X(I32OrL)      \
  X(I32XorImm) X(I32XorL) X(I32ShlImm) X(I32ShlL) X(I32ShrSImm) X(I32ShrSL) X(I32ShrUImm)            \
  X(I32ShrUL) X(I64AddL) X(I64SubL) X(I64MulL) X(I64AndL) X(I64OrL) X(I64XorL) X(I64ShlL)            \
  X(I64ShrUL) X(I64AddImm) X(I64SubImm) X(I64MulImm) X(I64AndImm) X(I64OrImm) X(I64XorImm)            \
  X(I64ShlImm) X(I64ShrUImm) X(LocalTeeGet) X(LocalSetGet) X(LocalAddImmSet) X(I32AddImmSet)         \
  X(I32AddImmTee) X(I32LoadSet) X(I32LoadTee) X(I32AddSet) X(I32AddTee) X(I32ShlImmAdd)             \
  X(I32Load8ULSet) X(I32Load8ULTee) X(I32Load8USet) X(I32Load8UTee) X(BrIfLocalI32EqImm)             \
  X(BrIfNotLocalI32EqImm) X(BrIfLocalI32NeImm) X(BrIfNotLocalI32NeImm) X(SimdOp) X(SimdMem)     \
  X(I32StoreLL) X(I32AddImmTeeStore) X(LocalGetGetTee) X(LocalAddImmTee)                             \
  X(BrIfI32EqL) X(BrIfNotI32EqL) X(BrIfI32NeL) X(BrIfNotI32NeL) X(BrIfI32LtSL) X(BrIfNotI32LtSL)     \
  X(BrIfI32LtUL) X(BrIfNotI32LtUL) X(BrIfI32GtSL) X(BrIfNotI32GtSL) X(BrIfI32GtUL) X(BrIfNotI32GtUL) \
  X(BrIfI32LeSL) X(BrIfNotI32LeSL) X(BrIfI32LeUL) X(BrIfNotI32LeUL) X(BrIfI32GeSL) X(BrIfNotI32GeSL) \
  X(BrIfI32GeUL) X(BrIfNotI32GeUL) X(I32LoadAddImm) X(I64LoadAddImm) X(I32Load8UAddImm)               \
  X(I64Load8UAddImm) X(Load8ULSetBrIfEqImm) X(Load8ULSetBrIfNeImm) X(Load8ULSetBrIfNotEqImm)          \
  X(Load8ULSetBrIfNotNeImm)

// Families of fused operators: name, then the operation on slots a and b.
#define KL_WASM_I32_CMPS(X)                                                                            \
  X(Eq, u32(a) == u32(b)) X(Ne, u32(a) != u32(b)) X(LtS, i32(a) < i32(b)) X(LtU, u32(a) < u32(b))    \
  X(GtS, i32(a) > i32(b)) X(GtU, u32(a) > u32(b)) X(LeS, i32(a) <= i32(b)) X(LeU, u32(a) <= u32(b))  \
  X(GeS, i32(a) >= i32(b)) X(GeU, u32(a) >= u32(b))
#define KL_WASM_I32_ARITH(X)                                                                           \
  X(Add, u32(a) + u32(b)) X(Sub, u32(a) - u32(b)) X(Mul, u32(a) * u32(b)) X(And, u32(a) & u32(b))    \
  X(Or, u32(a) | u32(b)) X(Xor, u32(a) ^ u32(b)) X(Shl, u32(a) << (u32(b) & 31))                    \
  X(ShrS, static_cast<std::uint32_t>(i32(a) >> (u32(b) & 31))) X(ShrU, u32(a) >> (u32(b) & 31))
#define KL_WASM_I64_ARITH(X)                                                                           \
  X(Add, a + b) X(Sub, a - b) X(Mul, a * b) X(And, a & b) X(Or, a | b) X(Xor, a ^ b)                 \
  X(Shl, a << (b & 63)) X(ShrU, a >> (b & 63))

enum class Op : std::uint32_t {
#define KL_WASM_OP_ENUM(name) name,
  KL_WASM_OPS(KL_WASM_OP_ENUM)
#undef KL_WASM_OP_ENUM
      Count
};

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

struct Frame {
  const std::uint32_t* ret_ip;
  std::uint64_t* fp;
  InstanceInst* instance;
};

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

  // Operand stack and call frames, allocated on first use.
  std::unique_ptr<std::uint64_t[]> stack;
  std::unique_ptr<Frame[]> frames;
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
