// The interpreter: one dispatch loop over the internal code with threaded
// dispatch (computed goto). Each instruction reads its operands from slots
// of the frame or from its immediates and writes its result into its
// destination slot; validation proved the types and the frame layout, so
// the loop checks only what can fail at run time (memory and table bounds,
// division, conversions, call depth, the value stack, fuel and the epoch
// deadline).
#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <unordered_map>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "kl-wasm/engine/internal.hpp"
#include "kl-wasm/engine/numeric.hpp"
#include "kl-wasm/engine/simd.hpp"

// Threaded dispatch takes label addresses, a GNU extension.
#pragma GCC diagnostic ignored "-Wpedantic"

namespace kl::wasm::engine {

namespace {

inline float f32_of(std::uint64_t s) { return std::bit_cast<float>(static_cast<std::uint32_t>(s)); }
inline double f64_of(std::uint64_t s) { return std::bit_cast<double>(s); }
inline std::uint64_t slot(float f) { return std::bit_cast<std::uint32_t>(f); }
inline std::uint64_t slot(double d) { return std::bit_cast<std::uint64_t>(d); }
inline std::uint32_t u32(std::uint64_t s) { return static_cast<std::uint32_t>(s); }
inline std::int32_t i32(std::uint64_t s) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(s)); }
inline std::int64_t i64(std::uint64_t s) { return static_cast<std::int64_t>(s); }

// Rounding functions of the C library may hand a signalling NaN back
// unchanged; WebAssembly wants it quiet.
template <class F>
F quiet_nan(F x, F rounded) {
  return std::isnan(x) ? x + x : rounded;
}

inline float f32_copysign(float a, float b) {
  std::uint32_t x = std::bit_cast<std::uint32_t>(a), y = std::bit_cast<std::uint32_t>(b);
  return std::bit_cast<float>((x & 0x7FFFFFFFu) | (y & 0x80000000u));
}
inline double f64_copysign(double a, double b) {
  std::uint64_t x = std::bit_cast<std::uint64_t>(a), y = std::bit_cast<std::uint64_t>(b);
  return std::bit_cast<double>((x & 0x7FFFFFFFFFFFFFFFull) | (y & 0x8000000000000000ull));
}

Error host_error(Error e) {
  if (trap_of(e) || proc_exit_of(e)) return e;
  const auto& chain = e.chain();
  Error out = Error::with_payload(chain.empty() ? std::string("failed") : chain.back(), Trap{TrapCode::Host});
  for (std::size_t i = chain.size(); i-- > 1;) out = std::move(out).wrap("{}", chain[i - 1]);
  return std::move(out).wrap("{}", trap_code_text(TrapCode::Host));
}

// Calls a host function whose arguments are the slots at `base`; writes its
// results there and returns the slot after them, or null with the error in
// `error`. Kept out of the dispatch loop, whose jumps do not run destructors.
[[gnu::noinline]] std::uint64_t* call_host_at(StoreState& st, FuncInst& f, std::uint32_t instance,
                                              std::uint64_t* base, Error& error) {
  const FuncType& t = *f.type;
  std::vector<Value> params(t.params.size()), results(t.results.size());
  std::uint64_t* p = base;
  for (std::size_t i = 0; i < params.size(); ++i) {
    params[i] = Value{t.params[i], *p++, 0};
    if (t.params[i] == ValType::V128) params[i].high = *p++;
  }
  for (std::size_t i = 0; i < results.size(); ++i) results[i].type = t.results[i];
  Caller caller(*st.owner, Instance{instance});
  auto ok = (*f.host)(caller, params, results);
  if (!ok) {
    error = host_error(ok.error());
    return nullptr;
  }
  p = base;
  for (const Value& v : results) {
    *p++ = v.bits;
    if (v.type == ValType::V128) *p++ = v.high;
  }
  return p;
}

// Kept out of the dispatch loop, whose jumps do not run destructors.
[[gnu::noinline]] void push_cross_return(StoreState& st, const std::uint32_t* to, InstanceInst* caller) {
  st.cross_returns.emplace_back(to, caller);
}

// Zeroes a callee's `n` locals at `z`. Most calls zero a few, for which a
// call of the library's memset costs more than the stores.
[[gnu::always_inline]] inline void zero_locals(std::uint64_t* z, std::uint32_t n) {
#if defined(__SSE2__)
  if (n <= 16) {
    const __m128i zero = _mm_setzero_si128();
    std::uint32_t i = 0;
    // The empty asm keeps GCC from making the loop a memset or rep stos.
    for (; i + 2 <= n; i += 2) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(z + i), zero);
      asm("" : "+r"(i));
    }
    if (i < n) z[i] = 0;
    return;
  }
#endif
  std::memset(z, 0, std::size_t{n} * sizeof *z);
}

#ifndef NDEBUG
// Builds with assertions fill the declared locals that a call does not
// zero with a value of the store's own: code that reads one before writing
// it, a fault of the translator's analysis, then gives results that differ
// from store to store and from zero, which the tests and fuzz targets see.
// `from` and `to` are the slots past the zeroed ones and the record's.
void poison_locals(const StoreState& st, std::uint64_t* frame, std::uint32_t from, std::uint32_t to) {
  const std::uint64_t v = 0xA5A5A5A500000000ull | ((st.id * 2654435761ull + 1) & 0xFFFFFFFFull);
  for (std::uint32_t i = from; i < to; ++i) frame[i] = v;
}
#define POISON_LOCALS(frame, from, to) poison_locals(st, frame, from, to)
#else
#define POISON_LOCALS(frame, from, to) (void)0
#endif

std::uint32_t param_slots(const FuncType& t) {
  std::uint32_t n = 0;
  for (ValType v : t.params) n += slots_of(v);
  return n;
}

}  // namespace

namespace {

// The interpreter proper. Called with `offsets_out` set, it only hands out
// the table of handler offsets that threaded code is made of.
Result<void> run(StoreState* stp, FuncInst* entryp, std::uint64_t* args, const std::int32_t** offsets_out) {
  static const std::int32_t offsets[] = {
#define KL_WASM_OP_OFFSET(name, words) \
  static_cast<std::int32_t>(static_cast<char*>(&&op_##name) - static_cast<char*>(&&op_Unreachable)),
      KL_WASM_OPS(KL_WASM_OP_OFFSET)
#undef KL_WASM_OP_OFFSET
  };
  static_assert(sizeof(offsets) / sizeof(offsets[0]) == static_cast<std::size_t>(Op::Count));
  if (offsets_out) {
    *offsets_out = offsets;
    return {};
  }
  // Where the entry function returns to: the end of the run; and where a
  // call into another instance returns to.
  static const std::uint32_t exit_code[] = {static_cast<std::uint32_t>(offsets[static_cast<int>(Op::Exit)])};
  static const std::uint32_t cross_return_code[] = {
      static_cast<std::uint32_t>(offsets[static_cast<int>(Op::CrossReturn)])};

  StoreState& st = *stp;
  FuncInst& entry = *entryp;
  const EngineConfig& cfg = st.engine->config();
  const Engine& engine = *st.engine;
  if (entry.host) {
    Error error;
    if (!call_host_at(st, entry, UINT32_MAX, args, error)) return std::unexpected(std::move(error));
    return {};
  }
  // Frame records take room beyond the configured slots, so that they do
  // not count against the operands.
  const std::size_t stack_size =
      static_cast<std::size_t>(cfg.max_value_stack) + kFrameRecordSlots * (static_cast<std::size_t>(cfg.max_call_depth) + 2);
  if (!st.stack) {
    st.stack = std::make_unique_for_overwrite<std::uint64_t[]>(stack_size);
    st.stack_top = st.stack.get();
  }
  std::uint64_t* const stack_end = st.stack.get() + stack_size;
  const std::uint32_t max_depth = cfg.max_call_depth;
  const std::uint32_t entry_depth = st.depth;
  std::uint64_t* const saved_top = st.stack_top;
  const std::size_t cross_base = st.cross_returns.size();

  // Registers of the loop.
  const std::uint32_t* ip = nullptr;
  // The frame pointer and the memory's base and size are used by nearly
  // every instruction; GCC spills them in this large function unless told
  // to keep them in registers.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
  register std::uint64_t* fp asm("r15") = saved_top;
  register std::uint8_t* mem asm("r14") = nullptr;
  register std::uint64_t mem_size asm("r13") = 0;
#else
  std::uint64_t* fp = saved_top;
  std::uint8_t* mem = nullptr;
  std::uint64_t mem_size = 0;
#endif
  InstanceInst* inst = entry.instance;
  MemInst* memi = nullptr;
  std::uint32_t depth = entry_depth;
  TrapCode trap = TrapCode::Unreachable;
  Error pending;
  // A call in progress: the callee, its frame and where it returns to.
  FuncInst* callee = &entry;
  std::uint64_t* nfp = nullptr;
  const std::uint32_t* ret_ip = nullptr;
  std::uint32_t table_index = 0;  // of a br_table in progress

  char* const base = static_cast<char*>(&&op_Unreachable);
#define NEXT() goto* static_cast<void*>(base + static_cast<std::int32_t>(*ip++))
#define TRAP(code_)         \
  do {                      \
    trap = TrapCode::code_; \
    goto do_trap;           \
  } while (0)
#define CHECK_EPOCH() \
  if (engine.epoch() >= st.deadline) TRAP(Interrupt)
// A taken branch to the target in word k, relative to that word. A backward
// one is a loop's back-edge, which checks the epoch deadline.
#define TAKE(k)                                      \
  do {                                               \
    std::int32_t rel_ = static_cast<std::int32_t>(ip[k]); \
    if (rel_ < 0) CHECK_EPOCH();                     \
    ip += (k) + rel_;                                \
  } while (0)
#define RELOAD_MEMORY()                                  \
  do {                                                   \
    memi = inst->mems.empty() ? nullptr : inst->mems[0]; \
    mem = memi ? memi->data : nullptr;                   \
    mem_size = memi ? memi->size : 0;                    \
  } while (0)
// Slot operand k and immediate operands.
#define S(k) fp[ip[k]]
#define IMM64(k) (ip[k] | (static_cast<std::uint64_t>(ip[(k) + 1]) << 32))

// Instruction bodies by operator: operands in, result out, ip past the
// operands; the handlers add the dispatch. (Pairs of instructions run the
// first's body and go straight on into the second's handler.)
//
// The integer operations on slots a and b, by name.
#define E32_Eq u32(a) == u32(b)
#define E32_Ne u32(a) != u32(b)
#define E32_LtS i32(a) < i32(b)
#define E32_LtU u32(a) < u32(b)
#define E32_GtS i32(a) > i32(b)
#define E32_GtU u32(a) > u32(b)
#define E32_LeS i32(a) <= i32(b)
#define E32_LeU u32(a) <= u32(b)
#define E32_GeS i32(a) >= i32(b)
#define E32_GeU u32(a) >= u32(b)
#define E32_Add u32(a) + u32(b)
#define E32_Sub u32(a) - u32(b)
#define E32_Mul u32(a) * u32(b)
#define E32_And u32(a) & u32(b)
#define E32_Or u32(a) | u32(b)
#define E32_Xor u32(a) ^ u32(b)
#define E32_Shl u32(a) << (u32(b) & 31)
#define E32_ShrS static_cast<std::uint32_t>(i32(a) >> (u32(b) & 31))
#define E32_ShrU u32(a) >> (u32(b) & 31)
#define E32_Rotl std::rotl(u32(a), static_cast<int>(u32(b) & 31))
#define E32_Rotr std::rotr(u32(a), static_cast<int>(u32(b) & 31))
#define E64_Eq a == b
#define E64_Ne a != b
#define E64_LtS i64(a) < i64(b)
#define E64_LtU a < b
#define E64_GtS i64(a) > i64(b)
#define E64_GtU a > b
#define E64_LeS i64(a) <= i64(b)
#define E64_LeU a <= b
#define E64_GeS i64(a) >= i64(b)
#define E64_GeU a >= b
#define E64_Add a + b
#define E64_Sub a - b
#define E64_Mul a * b
#define E64_And a & b
#define E64_Or a | b
#define E64_Xor a ^ b
#define E64_Shl a << (b & 63)
#define E64_ShrS static_cast<std::uint64_t>(i64(a) >> (b & 63))
#define E64_ShrU a >> (b & 63)
#define E64_Rotl std::rotl(a, static_cast<int>(b & 63))
#define E64_Rotr std::rotr(a, static_cast<int>(b & 63))
#define INT_ARITH_NAMES(F) \
  F(_, Add) F(_, Sub) F(_, Mul) F(_, And) F(_, Or) F(_, Xor) F(_, Shl) F(_, ShrS) F(_, ShrU) F(_, Rotl) F(_, Rotr)
// d a b; d a i; d a I: the operation of width W on a and b.
#define DO_INT(W, name, b_value, words)                    \
  {                                                        \
    std::uint64_t a = S(1), b = (b_value);                 \
    S(0) = static_cast<std::uint##W##_t>(E##W##_##name);   \
    ip += (words);                                         \
  }
#define DO_I32(name) DO_INT(32, name, S(2), 3)
#define DO_I32I(name) DO_INT(32, name, ip[2], 3)
#define DO_I64(name) DO_INT(64, name, S(2), 3)
#define DO_I64I(name) DO_INT(64, name, IMM64(2), 4)
#define DO_I32AddI DO_I32I(Add)
#define DO_I64AddI DO_I64I(Add)
#define DO_I64ShlI DO_I64I(Shl)
#define DO_I64ShrUI DO_I64I(ShrU)
#define DO_I64MulI DO_I64I(Mul)
#define DO_I64Xor DO_I64(Xor)
#define DO_I64Add DO_I64(Add)
#define DO_I32Add DO_I32(Add)
#define DO_I32And DO_I32(And)
#define DO_I32Or DO_I32(Or)
#define DO_I32AndI DO_I32I(And)
#define DO_I32XorI DO_I32I(Xor)
#define DO_I32ShlI DO_I32I(Shl)
#define DO_I64AndI DO_I64I(And)
#define DO_I32WrapI64          \
  {                            \
    S(0) = u32(S(1));          \
    ip += 2;                   \
  }
#define DO_Copy     \
  {                 \
    S(0) = S(1);    \
    ip += 2;        \
  }
#define DO_Const32  \
  {                 \
    S(0) = ip[1];   \
    ip += 2;        \
  }
#define DO_Const64     \
  {                    \
    S(0) = IMM64(1);   \
    ip += 3;           \
  }
// Loads: d a o, or d a c o for an address a + c; stores: a b o, a o i
// (an immediate value), a c b o.
#define ADDRESS (static_cast<std::uint64_t>(u32(S(1))) + ip[2])
#define ADDRESS_A (static_cast<std::uint64_t>(static_cast<std::uint32_t>(u32(S(1)) + ip[2])) + ip[3])
#define LOAD_BODY(T, conv, address, words)                   \
  {                                                          \
    std::uint64_t ea = (address);                            \
    if (ea + sizeof(T) > mem_size) TRAP(MemoryOutOfBounds);  \
    T v;                                                     \
    std::memcpy(&v, mem + ea, sizeof(T));                    \
    S(0) = (conv);                                           \
    ip += (words);                                           \
  }
#define STORE_BODY(T, value, address, words)                 \
  {                                                          \
    std::uint64_t ea = (address);                            \
    if (ea + sizeof(T) > mem_size) TRAP(MemoryOutOfBounds);  \
    T v = static_cast<T>(value);                             \
    std::memcpy(mem + ea, &v, sizeof(T));                    \
    ip += (words);                                           \
  }
#define STORE_ADDRESS(offset) (static_cast<std::uint64_t>(u32(S(0))) + (offset))
#define STORE_ADDRESS_A (static_cast<std::uint64_t>(static_cast<std::uint32_t>(u32(S(0)) + ip[1])) + ip[3])
#define ZX32(v) static_cast<std::uint64_t>(v)
#define SX32(v) static_cast<std::uint32_t>(static_cast<std::int32_t>(v))
#define SX64(v) static_cast<std::uint64_t>(static_cast<std::int64_t>(v))
#define DO_I32Load LOAD_BODY(std::uint32_t, ZX32(v), ADDRESS, 3)
#define DO_I64Load LOAD_BODY(std::uint64_t, v, ADDRESS, 3)
#define DO_I32Load8U LOAD_BODY(std::uint8_t, ZX32(v), ADDRESS, 3)
#define DO_I64LoadA LOAD_BODY(std::uint64_t, v, ADDRESS_A, 4)
#define DO_I64Load8UA LOAD_BODY(std::uint8_t, ZX32(v), ADDRESS_A, 4)
#define DO_I32Store STORE_BODY(std::uint32_t, S(1), STORE_ADDRESS(ip[2]), 3)
#define DO_I64Store STORE_BODY(std::uint64_t, S(1), STORE_ADDRESS(ip[2]), 3)
#define DO_I32ShlAddI                                                  \
  {                                                                    \
    S(0) = static_cast<std::uint32_t>((u32(S(1)) << ip[2]) + ip[3]);   \
    ip += 4;                                                           \
  }
#define DO_I32ShlAdd                                                      \
  {                                                                       \
    S(0) = static_cast<std::uint32_t>((u32(S(1)) << ip[2]) + u32(S(3)));  \
    ip += 4;                                                              \
  }
#define DO_I32WrapShrU64I                              \
  {                                                    \
    S(0) = static_cast<std::uint32_t>(S(1) >> ip[2]);  \
    ip += 3;                                           \
  }
#define DO_GlobalSetAddI                                                          \
  {                                                                               \
    inst->globals[ip[0]]->lo = static_cast<std::uint32_t>(u32(S(1)) + ip[2]);     \
    ip += 3;                                                                      \
  }
#define DO_GlobalGetSubI                                                          \
  {                                                                               \
    S(0) = static_cast<std::uint32_t>(u32(inst->globals[ip[1]]->lo) - ip[2]);     \
    ip += 3;                                                                      \
  }

  // The entry frame: arguments, zeroed locals and a record that returns to
  // exit_code.
  {
    const CompiledFunc& cf = *entry.compiled;
    if (depth + 1 > max_depth || fp + cf.frame_slots() > stack_end) {
      return std::unexpected(make_trap(TrapCode::StackExhausted));
    }
    for (std::uint32_t i = 0; i < cf.param_slots; ++i) fp[i] = args[i];
    for (std::uint32_t i = 0; i < cf.zero_slots; ++i) fp[cf.param_slots + i] = 0;
    POISON_LOCALS(fp, cf.param_slots + cf.zero_slots, cf.record_slot());
    std::uint64_t* rec = fp + cf.record_slot();
    rec[0] = reinterpret_cast<std::uint64_t>(exit_code);
    rec[1] = 0;
    ++depth;
    RELOAD_MEMORY();
    ip = entry.code;
    if (engine.epoch() >= st.deadline) {
      st.depth = entry_depth;
      return std::unexpected(make_trap(TrapCode::Interrupt));
    }
    NEXT();
  }

// A call to `callee` with its frame at nfp (the arguments in place), which
// returns to ret_ip.
call_any:
  if (callee->host) {
    st.stack_top = nfp + param_slots(*callee->type);
    st.depth = depth;
    std::uint64_t* top = call_host_at(st, *callee, inst->index, nfp, pending);
    st.stack_top = saved_top;
    if (!top) goto do_error;
    ip = ret_ip;
    RELOAD_MEMORY();
    NEXT();
  } else {
    const CompiledFunc& cf = *callee->compiled;
    if (depth >= max_depth || nfp + cf.frame_slots() > stack_end) TRAP(StackExhausted);
    zero_locals(nfp + cf.param_slots, cf.zero_slots);
    POISON_LOCALS(nfp, cf.param_slots + cf.zero_slots, cf.record_slot());
    std::uint64_t* rec = nfp + cf.record_slot();
    rec[0] = reinterpret_cast<std::uint64_t>(ret_ip);
    rec[1] = reinterpret_cast<std::uint64_t>(fp);
    ++depth;
    CHECK_EPOCH();
    fp = nfp;
    ip = callee->code;
    if (inst != callee->instance) {
      push_cross_return(st, ret_ip, inst);
      rec[0] = reinterpret_cast<std::uint64_t>(cross_return_code);
      inst = callee->instance;
      RELOAD_MEMORY();
    }
    NEXT();
  }

op_Unreachable:
  TRAP(Unreachable);
op_Br:
  TAKE(0);
  NEXT();
op_BrUnwind: {
  std::uint64_t* dst = fp + ip[2];
  const std::uint64_t* src = fp + ip[1];
  for (std::uint32_t i = 0, n = ip[3]; i < n; ++i) dst[i] = src[i];
  TAKE(0);
  NEXT();
}
op_BrIfNez:
  if (u32(S(0))) TAKE(1); else ip += 2;
  NEXT();
op_BrIfEqz:
  if (!u32(S(0))) TAKE(1); else ip += 2;
  NEXT();
op_BrIfNez64:
  if (S(0)) TAKE(1); else ip += 2;
  NEXT();
op_BrIfEqz64:
  if (!S(0)) TAKE(1); else ip += 2;
  NEXT();
op_BrIfNezUnwind:
  if (u32(S(0))) {
    std::uint64_t* dst = fp + ip[3];
    const std::uint64_t* src = fp + ip[2];
    for (std::uint32_t i = 0, n = ip[4]; i < n; ++i) dst[i] = src[i];
    TAKE(1);
  } else {
    ip += 5;
  }
  NEXT();
op_BrTable:
  table_index = u32(S(0));
  ip += 1;
  goto br_table;
op_BrTableAddI:
  table_index = static_cast<std::uint32_t>(u32(S(0)) + ip[1]);
  ip += 2;
// ip at the table: n src count, then the entries.
br_table: {
  std::uint32_t i = table_index, n = ip[0], from = ip[1], count = ip[2];
  if (i > n) i = n;
  const std::uint32_t* e = ip + 3 + 2 * i;
  if (e[1] != from) {
    std::uint64_t* dst = fp + e[1];
    const std::uint64_t* src = fp + from;
    for (std::uint32_t k = 0; k < count; ++k) dst[k] = src[k];
  }
  ip = e;
  TAKE(0);
  NEXT();
}

// Returns: the record first, since results may overwrite it.
#define RETURN_TO(write_results)                                                   \
  {                                                                                \
    const std::uint64_t* rec = fp + ip[0];                                         \
    const std::uint32_t* to = reinterpret_cast<const std::uint32_t*>(rec[0]);      \
    std::uint64_t* caller = reinterpret_cast<std::uint64_t*>(rec[1]);              \
    write_results;                                                                 \
    ip = to;                                                                       \
    fp = caller;                                                                   \
    --depth;                                                                       \
    NEXT();                                                                        \
  }
op_Return0:
  RETURN_TO((void)0)
op_Return1: {
  std::uint64_t v = S(1);
  RETURN_TO(fp[0] = v)
}
op_Return1I: {
  std::uint64_t v = ip[1];
  RETURN_TO(fp[0] = v)
}
op_ReturnN:
  RETURN_TO(for (std::uint32_t i = 0, n = ip[2], from = ip[1]; i < n; ++i) fp[i] = fp[from + i])
op_Exit:
  goto done;
// In the caller's frame, back from a call into another instance.
op_CrossReturn:
  ip = st.cross_returns.back().first;
  inst = st.cross_returns.back().second;
  st.cross_returns.pop_back();
  RELOAD_MEMORY();
  NEXT();

// t base R P N F: the callee's frame at base, its record at slot R, slots
// [P, P + N) zeroed, F slots in all.
op_Call: {
  std::uint64_t* frame = fp + ip[1];
  if (depth >= max_depth || frame + ip[5] > stack_end) TRAP(StackExhausted);
  zero_locals(frame + ip[3], ip[4]);
  POISON_LOCALS(frame, ip[3] + ip[4], ip[2]);
  std::uint64_t* rec = frame + ip[2];
  rec[0] = reinterpret_cast<std::uint64_t>(ip + 6);
  rec[1] = reinterpret_cast<std::uint64_t>(fp);
  ++depth;
  CHECK_EPOCH();
  fp = frame;
  ip += static_cast<std::int32_t>(ip[0]);
  NEXT();
}
op_CallImport:
  callee = inst->funcs[ip[0]];
  nfp = fp + ip[1];
  ret_ip = ip + 2;
  goto call_any;
op_CallIndirect: {
  std::uint32_t type = ip[0];
  TableInst* t = inst->tables[ip[1]];
  std::uint32_t i = u32(S(2));
  nfp = fp + ip[3];
  ret_ip = ip + 4;
  if (i >= t->elems.size()) TRAP(UndefinedElement);
  std::uint64_t ref = t->elems[i];
  if (!ref) TRAP(UninitializedElement);
  callee = reinterpret_cast<FuncInst*>(ref);
  if (callee->type_id != inst->type_ids[type]) TRAP(IndirectCallTypeMismatch);
  goto call_any;
}
op_Fuel: {
  std::uint64_t cost = *ip++;
  if (st.fuel < cost) {
    st.fuel = 0;
    TRAP(OutOfFuel);
  }
  st.fuel -= cost;
  NEXT();
}

op_Copy:
  DO_Copy
  NEXT();
op_Copy2: {
  std::uint64_t lo = fp[ip[1]], hi = fp[ip[1] + 1];
  fp[ip[0]] = lo;
  fp[ip[0] + 1] = hi;
  ip += 2;
  NEXT();
}
op_Const32:
  DO_Const32
  NEXT();
op_Const64:
  DO_Const64
  NEXT();
op_Const128:
  fp[ip[0]] = IMM64(1);
  fp[ip[0] + 1] = IMM64(3);
  ip += 5;
  NEXT();
op_Select: {
  std::uint64_t v = u32(S(3)) ? S(1) : S(2);
  S(0) = v;
  ip += 4;
  NEXT();
}
op_Select2: {
  std::uint64_t* s = fp + ip[0];
  if (!u32(s[4])) {
    s[0] = s[2];
    s[1] = s[3];
  }
  ip += 1;
  NEXT();
}
op_GlobalGet:
  S(0) = inst->globals[ip[1]]->lo;
  ip += 2;
  NEXT();
op_GlobalSet:
  inst->globals[ip[0]]->lo = S(1);
  ip += 2;
  NEXT();
op_GlobalGet2: {
  GlobalInst* g = inst->globals[ip[1]];
  fp[ip[0]] = g->lo;
  fp[ip[0] + 1] = g->hi;
  ip += 2;
  NEXT();
}
op_GlobalSet2: {
  GlobalInst* g = inst->globals[ip[0]];
  g->lo = fp[ip[1]];
  g->hi = fp[ip[1] + 1];
  ip += 2;
  NEXT();
}

op_I32Load:
  DO_I32Load
  NEXT();
op_I64Load:
  DO_I64Load
  NEXT();
op_I32Load8S:
  LOAD_BODY(std::int8_t, SX32(v), ADDRESS, 3)
  NEXT();
op_I32Load8U:
  DO_I32Load8U
  NEXT();
op_I32Load16S:
  LOAD_BODY(std::int16_t, SX32(v), ADDRESS, 3)
  NEXT();
op_I32Load16U:
  LOAD_BODY(std::uint16_t, ZX32(v), ADDRESS, 3)
  NEXT();
op_I64Load8S:
  LOAD_BODY(std::int8_t, SX64(v), ADDRESS, 3)
  NEXT();
op_I64Load8U:
  LOAD_BODY(std::uint8_t, ZX32(v), ADDRESS, 3)
  NEXT();
op_I64Load16S:
  LOAD_BODY(std::int16_t, SX64(v), ADDRESS, 3)
  NEXT();
op_I64Load16U:
  LOAD_BODY(std::uint16_t, ZX32(v), ADDRESS, 3)
  NEXT();
op_I64Load32S:
  LOAD_BODY(std::int32_t, SX64(v), ADDRESS, 3)
  NEXT();
op_I64Load32U:
  LOAD_BODY(std::uint32_t, ZX32(v), ADDRESS, 3)
  NEXT();
op_I32Store:
  DO_I32Store
  NEXT();
op_I64Store:
  DO_I64Store
  NEXT();
op_I32Store8:
op_I64Store8:
  STORE_BODY(std::uint8_t, S(1), STORE_ADDRESS(ip[2]), 3)
  NEXT();
op_I32Store16:
op_I64Store16:
  STORE_BODY(std::uint16_t, S(1), STORE_ADDRESS(ip[2]), 3)
  NEXT();
op_I64Store32:
  STORE_BODY(std::uint32_t, S(1), STORE_ADDRESS(ip[2]), 3)
  NEXT();
op_I32StoreI:
  STORE_BODY(std::uint32_t, ip[2], STORE_ADDRESS(ip[1]), 3)
  NEXT();
op_I32Store8I:
  STORE_BODY(std::uint8_t, ip[2], STORE_ADDRESS(ip[1]), 3)
  NEXT();
op_I32Store16I:
  STORE_BODY(std::uint16_t, ip[2], STORE_ADDRESS(ip[1]), 3)
  NEXT();
op_I64StoreI:
  STORE_BODY(std::uint64_t, SX64(static_cast<std::int32_t>(ip[2])), STORE_ADDRESS(ip[1]), 3)
  NEXT();
op_MemorySize:
  S(0) = mem_size / kPageSize;
  ip += 1;
  NEXT();
op_MemoryGrow: {
  std::int64_t old = memory_grow(st, *memi, u32(S(1)));
  if (old < 0 && st.limits.trap_on_grow_failure) TRAP(MemoryOutOfBounds);
  S(0) = static_cast<std::uint32_t>(static_cast<std::int32_t>(old));
  RELOAD_MEMORY();
  ip += 2;
  NEXT();
}
op_MemoryInit: {
  std::uint32_t seg = ip[0];
  const std::uint64_t* s = fp + ip[1];
  std::uint64_t d = u32(s[0]), from = u32(s[1]), n = u32(s[2]);
  const auto& bytes = inst->module->datas[seg].bytes;
  std::uint64_t len = inst->data_dropped[seg] ? 0 : bytes.size();
  if (from + n > len || d + n > mem_size) TRAP(MemoryOutOfBounds);
  if (n) std::memcpy(mem + d, bytes.data() + from, n);
  ip += 2;
  NEXT();
}
op_DataDrop:
  inst->data_dropped[*ip++] = true;
  NEXT();
op_MemoryCopy: {
  const std::uint64_t* s = fp + ip[0];
  std::uint64_t d = u32(s[0]), from = u32(s[1]), n = u32(s[2]);
  if (from + n > mem_size || d + n > mem_size) TRAP(MemoryOutOfBounds);
  if (n) std::memmove(mem + d, mem + from, n);
  ip += 1;
  NEXT();
}
op_MemoryFill: {
  const std::uint64_t* s = fp + ip[0];
  std::uint64_t d = u32(s[0]), n = u32(s[2]);
  std::uint8_t v = static_cast<std::uint8_t>(s[1]);
  if (d + n > mem_size) TRAP(MemoryOutOfBounds);
  if (n) std::memset(mem + d, v, n);
  ip += 1;
  NEXT();
}
op_TableGet: {
  TableInst* t = inst->tables[ip[1]];
  std::uint32_t i = u32(S(2));
  if (i >= t->elems.size()) TRAP(TableOutOfBounds);
  S(0) = t->elems[i];
  ip += 3;
  NEXT();
}
op_TableSet: {
  TableInst* t = inst->tables[ip[0]];
  const std::uint64_t* s = fp + ip[1];
  std::uint32_t i = u32(s[0]);
  if (i >= t->elems.size()) TRAP(TableOutOfBounds);
  t->elems[i] = s[1];
  ip += 2;
  NEXT();
}
op_TableSize:
  S(0) = inst->tables[ip[1]]->elems.size();
  ip += 2;
  NEXT();
op_TableGrow: {
  TableInst* t = inst->tables[ip[0]];
  std::uint64_t* s = fp + ip[1];
  std::int64_t old = table_grow(st, *t, u32(s[1]), s[0]);
  if (old < 0 && st.limits.trap_on_grow_failure) TRAP(TableOutOfBounds);
  s[0] = static_cast<std::uint32_t>(static_cast<std::int32_t>(old));
  ip += 2;
  NEXT();
}
op_TableFill: {
  TableInst* t = inst->tables[ip[0]];
  const std::uint64_t* s = fp + ip[1];
  std::uint64_t i = u32(s[0]), v = s[1], n = u32(s[2]);
  if (i + n > t->elems.size()) TRAP(TableOutOfBounds);
  for (std::uint64_t k = 0; k < n; ++k) t->elems[i + k] = v;
  ip += 2;
  NEXT();
}
op_TableCopy: {
  TableInst* dt = inst->tables[ip[0]];
  TableInst* srt = inst->tables[ip[1]];
  const std::uint64_t* s = fp + ip[2];
  std::uint64_t d = u32(s[0]), from = u32(s[1]), n = u32(s[2]);
  if (from + n > srt->elems.size() || d + n > dt->elems.size()) TRAP(TableOutOfBounds);
  if (n) std::memmove(dt->elems.data() + d, srt->elems.data() + from, n * sizeof(std::uint64_t));
  ip += 3;
  NEXT();
}
op_TableInit: {
  const auto& seg = inst->elems[ip[0]];
  TableInst* t = inst->tables[ip[1]];
  const std::uint64_t* s = fp + ip[2];
  std::uint64_t d = u32(s[0]), from = u32(s[1]), n = u32(s[2]);
  if (from + n > seg.size() || d + n > t->elems.size()) TRAP(TableOutOfBounds);
  for (std::uint64_t k = 0; k < n; ++k) t->elems[d + k] = seg[from + k];
  ip += 3;
  NEXT();
}
op_ElemDrop:
  inst->elems[*ip++] = {};
  NEXT();
op_RefIsNull:
  S(0) = S(1) == 0;
  ip += 2;
  NEXT();
op_RefFunc:
  S(0) = reinterpret_cast<std::uint64_t>(inst->funcs[ip[1]]);
  ip += 2;
  NEXT();

// Numeric operators: d a (unary), d a b, d a i, d a I.
#define UN(expr)             \
  {                          \
    std::uint64_t a = S(1);  \
    S(0) = (expr);           \
    ip += 2;                 \
    NEXT();                  \
  }
#define BIN(expr)                           \
  {                                         \
    std::uint64_t a = S(1), b = S(2);       \
    S(0) = (expr);                          \
    ip += 3;                                \
    NEXT();                                 \
  }
#define INT_HANDLERS(X, name) \
  op_I32##name : DO_I32(name) NEXT(); \
  op_I32##name##I : DO_I32I(name) NEXT(); \
  op_I64##name : DO_I64(name) NEXT(); \
  op_I64##name##I : DO_I64I(name) NEXT();
  KL_WASM_INT_CMP_NAMES(INT_HANDLERS, _)
  INT_ARITH_NAMES(INT_HANDLERS)

// Division and remainder: the right operand from a slot (words 3) or an
// immediate (words 3 for i32, 4 for i64).
#define DIV_HANDLER(label, T, get_b, words, body) \
  label : {                                       \
    T a = static_cast<T>(S(1));                   \
    T b = static_cast<T>(get_b);                  \
    if (b == 0) TRAP(IntegerDivideByZero);        \
    body;                                         \
    ip += (words);                                \
    NEXT();                                       \
  }
#define DIV_FAMILY(W, name, T, body)                                    \
  DIV_HANDLER(op_I##W##name, T, S(2), 3, body)                          \
  DIV_HANDLER(op_I##W##name##I, T, (W == 32 ? ip[2] : IMM64(2)), (W == 32 ? 3 : 4), body)
  DIV_FAMILY(32, DivS, std::int32_t, if (a == INT32_MIN && b == -1) TRAP(IntegerOverflow);
             S(0) = static_cast<std::uint32_t>(a / b))
  DIV_FAMILY(32, DivU, std::uint32_t, S(0) = a / b)
  DIV_FAMILY(32, RemS, std::int32_t, S(0) = b == -1 ? 0 : static_cast<std::uint32_t>(a % b))
  DIV_FAMILY(32, RemU, std::uint32_t, S(0) = a % b)
  DIV_FAMILY(64, DivS, std::int64_t, if (a == INT64_MIN && b == -1) TRAP(IntegerOverflow);
             S(0) = static_cast<std::uint64_t>(a / b))
  DIV_FAMILY(64, DivU, std::uint64_t, S(0) = a / b)
  DIV_FAMILY(64, RemS, std::int64_t, S(0) = b == -1 ? 0 : static_cast<std::uint64_t>(a % b))
  DIV_FAMILY(64, RemU, std::uint64_t, S(0) = a % b)

op_I32Eqz:
  UN(u32(a) == 0)
op_I64Eqz:
  UN(a == 0)
op_F32Eq:
  BIN(f32_of(a) == f32_of(b))
op_F32Ne:
  BIN(f32_of(a) != f32_of(b))
op_F32Lt:
  BIN(f32_of(a) < f32_of(b))
op_F32Gt:
  BIN(f32_of(a) > f32_of(b))
op_F32Le:
  BIN(f32_of(a) <= f32_of(b))
op_F32Ge:
  BIN(f32_of(a) >= f32_of(b))
op_F64Eq:
  BIN(f64_of(a) == f64_of(b))
op_F64Ne:
  BIN(f64_of(a) != f64_of(b))
op_F64Lt:
  BIN(f64_of(a) < f64_of(b))
op_F64Gt:
  BIN(f64_of(a) > f64_of(b))
op_F64Le:
  BIN(f64_of(a) <= f64_of(b))
op_F64Ge:
  BIN(f64_of(a) >= f64_of(b))
op_I32Clz:
  UN(static_cast<std::uint32_t>(std::countl_zero(u32(a))))
op_I32Ctz:
  UN(static_cast<std::uint32_t>(std::countr_zero(u32(a))))
op_I32Popcnt:
  UN(static_cast<std::uint32_t>(std::popcount(u32(a))))
op_I64Clz:
  UN(static_cast<std::uint64_t>(std::countl_zero(a)))
op_I64Ctz:
  UN(static_cast<std::uint64_t>(std::countr_zero(a)))
op_I64Popcnt:
  UN(static_cast<std::uint64_t>(std::popcount(a)))
op_F32Abs:
  UN(a & 0x7FFFFFFFull)
op_F32Neg:
  UN((a ^ 0x80000000ull) & 0xFFFFFFFFull)
op_F32Ceil:
  UN(slot(quiet_nan(f32_of(a), std::ceil(f32_of(a)))))
op_F32Floor:
  UN(slot(quiet_nan(f32_of(a), std::floor(f32_of(a)))))
op_F32Trunc:
  UN(slot(quiet_nan(f32_of(a), std::trunc(f32_of(a)))))
op_F32Nearest:
  UN(slot(quiet_nan(f32_of(a), std::nearbyint(f32_of(a)))))
op_F32Sqrt:
  UN(slot(std::sqrt(f32_of(a))))
op_F32Add:
  BIN(slot(f32_of(a) + f32_of(b)))
op_F32Sub:
  BIN(slot(f32_of(a) - f32_of(b)))
op_F32Mul:
  BIN(slot(f32_of(a) * f32_of(b)))
op_F32Div:
  BIN(slot(f32_of(a) / f32_of(b)))
op_F32Min:
  BIN(slot(wasm_min(f32_of(a), f32_of(b))))
op_F32Max:
  BIN(slot(wasm_max(f32_of(a), f32_of(b))))
op_F32Copysign:
  BIN(slot(f32_copysign(f32_of(a), f32_of(b))))
op_F64Abs:
  UN(a & 0x7FFFFFFFFFFFFFFFull)
op_F64Neg:
  UN(a ^ 0x8000000000000000ull)
op_F64Ceil:
  UN(slot(quiet_nan(f64_of(a), std::ceil(f64_of(a)))))
op_F64Floor:
  UN(slot(quiet_nan(f64_of(a), std::floor(f64_of(a)))))
op_F64Trunc:
  UN(slot(quiet_nan(f64_of(a), std::trunc(f64_of(a)))))
op_F64Nearest:
  UN(slot(quiet_nan(f64_of(a), std::nearbyint(f64_of(a)))))
op_F64Sqrt:
  UN(slot(std::sqrt(f64_of(a))))
op_F64Add:
  BIN(slot(f64_of(a) + f64_of(b)))
op_F64Sub:
  BIN(slot(f64_of(a) - f64_of(b)))
op_F64Mul:
  BIN(slot(f64_of(a) * f64_of(b)))
op_F64Div:
  BIN(slot(f64_of(a) / f64_of(b)))
op_F64Min:
  BIN(slot(wasm_min(f64_of(a), f64_of(b))))
op_F64Max:
  BIN(slot(wasm_max(f64_of(a), f64_of(b))))
op_F64Copysign:
  BIN(slot(f64_copysign(f64_of(a), f64_of(b))))
op_I32WrapI64:
  UN(static_cast<std::uint32_t>(a))

#define TRUNC(F, of, I, lo_ok, hi_ok)                           \
  {                                                             \
    F x = of(S(1));                                             \
    if (std::isnan(x)) TRAP(InvalidConversion);                 \
    if (!(lo_ok) || !(hi_ok)) TRAP(IntegerOverflow);            \
    std::uint64_t r = static_cast<std::uint64_t>(static_cast<I>(x)); \
    if constexpr (sizeof(I) == 4) r &= 0xFFFFFFFFull;           \
    S(0) = r;                                                   \
    ip += 2;                                                    \
    NEXT();                                                     \
  }
op_I32TruncF32S:
  TRUNC(float, f32_of, std::int32_t, x >= -2147483648.0f, x < 2147483648.0f)
op_I32TruncF32U:
  TRUNC(float, f32_of, std::uint32_t, x > -1.0f, x < 4294967296.0f)
op_I32TruncF64S:
  TRUNC(double, f64_of, std::int32_t, x > -2147483649.0, x < 2147483648.0)
op_I32TruncF64U:
  TRUNC(double, f64_of, std::uint32_t, x > -1.0, x < 4294967296.0)
op_I64ExtendI32S:
  UN(static_cast<std::uint64_t>(static_cast<std::int64_t>(i32(a))))
op_I64ExtendI32U:
  UN(static_cast<std::uint64_t>(u32(a)))
op_I64TruncF32S:
  TRUNC(float, f32_of, std::int64_t, x >= -9223372036854775808.0f, x < 9223372036854775808.0f)
op_I64TruncF32U:
  TRUNC(float, f32_of, std::uint64_t, x > -1.0f, x < 18446744073709551616.0f)
op_I64TruncF64S:
  TRUNC(double, f64_of, std::int64_t, x >= -9223372036854775808.0, x < 9223372036854775808.0)
op_I64TruncF64U:
  TRUNC(double, f64_of, std::uint64_t, x > -1.0, x < 18446744073709551616.0)
op_F32ConvertI32S:
  UN(slot(static_cast<float>(i32(a))))
op_F32ConvertI32U:
  UN(slot(static_cast<float>(u32(a))))
op_F32ConvertI64S:
  UN(slot(static_cast<float>(i64(a))))
op_F32ConvertI64U:
  UN(slot(static_cast<float>(a)))
op_F32DemoteF64:
  UN(slot(static_cast<float>(f64_of(a))))
op_F64ConvertI32S:
  UN(slot(static_cast<double>(i32(a))))
op_F64ConvertI32U:
  UN(slot(static_cast<double>(u32(a))))
op_F64ConvertI64S:
  UN(slot(static_cast<double>(i64(a))))
op_F64ConvertI64U:
  UN(slot(static_cast<double>(a)))
op_F64PromoteF32:
  UN(slot(static_cast<double>(f32_of(a))))
// Reinterpretations keep the bits; the translator emits none.
op_I32ReinterpretF32:
op_I64ReinterpretF64:
op_F32ReinterpretI32:
op_F64ReinterpretI64:
  UN(a)
op_I32Extend8S:
  UN(static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int8_t>(a))))
op_I32Extend16S:
  UN(static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int16_t>(a))))
op_I64Extend8S:
  UN(static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int8_t>(a))))
op_I64Extend16S:
  UN(static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int16_t>(a))))
op_I64Extend32S:
  UN(static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(a))))
op_I32TruncSatF32S:
  UN(static_cast<std::uint32_t>(sat_trunc<std::int32_t>(f32_of(a))))
op_I32TruncSatF32U:
  UN(sat_trunc<std::uint32_t>(f32_of(a)))
op_I32TruncSatF64S:
  UN(static_cast<std::uint32_t>(sat_trunc<std::int32_t>(f64_of(a))))
op_I32TruncSatF64U:
  UN(sat_trunc<std::uint32_t>(f64_of(a)))
op_I64TruncSatF32S:
  UN(static_cast<std::uint64_t>(sat_trunc<std::int64_t>(f32_of(a))))
op_I64TruncSatF32U:
  UN(sat_trunc<std::uint64_t>(f32_of(a)))
op_I64TruncSatF64S:
  UN(static_cast<std::uint64_t>(sat_trunc<std::int64_t>(f64_of(a))))
op_I64TruncSatF64U:
  UN(sat_trunc<std::uint64_t>(f64_of(a)))

// Compare and branch: a b t, a i t, a I t.
#define BRANCH_HANDLERS(X, name)                   \
  op_BrIfI32##name : {                             \
    std::uint64_t a = S(0), b = S(1);              \
    if (E32_##name) TAKE(2); else ip += 3;         \
    NEXT();                                        \
  }                                                \
  op_BrIfI32##name##I : {                          \
    std::uint64_t a = S(0), b = ip[1];             \
    if (E32_##name) TAKE(2); else ip += 3;         \
    NEXT();                                        \
  }                                                \
  op_BrIfI64##name : {                             \
    std::uint64_t a = S(0), b = S(1);              \
    if (E64_##name) TAKE(2); else ip += 3;         \
    NEXT();                                        \
  }                                                \
  op_BrIfI64##name##I : {                          \
    std::uint64_t a = S(0), b = IMM64(1);          \
    if (E64_##name) TAKE(3); else ip += 4;         \
    NEXT();                                        \
  }
  KL_WASM_INT_CMP_NAMES(BRANCH_HANDLERS, _)

// Fused forms.
op_I32ShlAddI:
  DO_I32ShlAddI
  NEXT();
op_I32ShlAdd:
  DO_I32ShlAdd
  NEXT();
op_I32WrapShrU64I:
  DO_I32WrapShrU64I
  NEXT();
op_I32LoadA:
  LOAD_BODY(std::uint32_t, ZX32(v), ADDRESS_A, 4)
  NEXT();
op_I64LoadA:
  DO_I64LoadA
  NEXT();
op_I32Load8SA:
  LOAD_BODY(std::int8_t, SX32(v), ADDRESS_A, 4)
  NEXT();
op_I32Load8UA:
  LOAD_BODY(std::uint8_t, ZX32(v), ADDRESS_A, 4)
  NEXT();
op_I32Load16SA:
  LOAD_BODY(std::int16_t, SX32(v), ADDRESS_A, 4)
  NEXT();
op_I32Load16UA:
  LOAD_BODY(std::uint16_t, ZX32(v), ADDRESS_A, 4)
  NEXT();
op_I64Load8SA:
  LOAD_BODY(std::int8_t, SX64(v), ADDRESS_A, 4)
  NEXT();
op_I64Load8UA:
  DO_I64Load8UA
  NEXT();
op_I64Load16SA:
  LOAD_BODY(std::int16_t, SX64(v), ADDRESS_A, 4)
  NEXT();
op_I64Load16UA:
  LOAD_BODY(std::uint16_t, ZX32(v), ADDRESS_A, 4)
  NEXT();
op_I64Load32SA:
  LOAD_BODY(std::int32_t, SX64(v), ADDRESS_A, 4)
  NEXT();
op_I64Load32UA:
  LOAD_BODY(std::uint32_t, ZX32(v), ADDRESS_A, 4)
  NEXT();
op_I32StoreA:
  STORE_BODY(std::uint32_t, S(2), STORE_ADDRESS_A, 4)
  NEXT();
op_I64StoreA:
  STORE_BODY(std::uint64_t, S(2), STORE_ADDRESS_A, 4)
  NEXT();
op_I32Store8A:
  STORE_BODY(std::uint8_t, S(2), STORE_ADDRESS_A, 4)
  NEXT();
op_I32Store16A:
  STORE_BODY(std::uint16_t, S(2), STORE_ADDRESS_A, 4)
  NEXT();
op_BrIfAndINez:
  if (u32(S(0)) & ip[1]) TAKE(2); else ip += 3;
  NEXT();
op_BrIfAndIEqz:
  if (u32(S(0)) & ip[1]) ip += 3; else TAKE(2);
  NEXT();
op_CopyBr:
  S(0) = S(1);
  TAKE(2);
  NEXT();
op_GlobalSetAddI:
  DO_GlobalSetAddI
  NEXT();
op_GlobalGetSubI:
  DO_GlobalGetSubI
  NEXT();
op_I32AndIEqz:
  S(0) = (u32(S(1)) & ip[2]) == 0;
  ip += 3;
  NEXT();

// Pairs: the first's body, then the second's handler (past its operator).
#define PAIR_HANDLER(X, first, second, words) \
  op_##first##_##second : DO_##first ++ip;    \
  goto op_##second;
  KL_WASM_PAIRS(PAIR_HANDLER, _)

op_SimdOp: {
  std::uint32_t sub = ip[1];
  simd_exec(ip + 1, fp + ip[0]);
  ip += 2 + simd_op_imm_words(sub);
  NEXT();
}
op_SimdMem:
  if (!simd_mem(ip + 1, mem, mem_size, fp + ip[0])) TRAP(MemoryOutOfBounds);
  ip += 4;
  NEXT();

do_trap:
  pending = make_trap(trap);
do_error:
  st.depth = entry_depth;
  st.stack_top = saved_top;
  st.cross_returns.resize(cross_base);
  return std::unexpected(std::move(pending));

done:
  st.depth = entry_depth;
  st.stack_top = saved_top;
  st.cross_returns.resize(cross_base);
  for (std::uint32_t i = 0, k = entry.compiled->result_slots; i < k; ++i) args[i] = saved_top[i];
  return {};
#undef NEXT
#undef TRAP
#undef CHECK_EPOCH
#undef TAKE
#undef RELOAD_MEMORY
#undef S
#undef IMM64
#undef RETURN_TO
#undef LOAD_BODY
#undef STORE_BODY
#undef ADDRESS
#undef ADDRESS_A
#undef STORE_ADDRESS
#undef STORE_ADDRESS_A
#undef ZX32
#undef SX32
#undef SX64
#undef UN
#undef BIN
#undef INT_HANDLERS
#undef INT_ARITH_NAMES
#undef PAIR_HANDLER
#undef DIV_HANDLER
#undef DIV_FAMILY
#undef TRUNC
#undef BRANCH_HANDLERS
}

}  // namespace

std::size_t table_or_simd_words(const std::uint32_t* w, std::size_t left) {
  std::size_t n = 1 + kOpWords[w[0]];
  if (n > left) return 0;
  switch (static_cast<Op>(w[0])) {
    case Op::BrTable: n += 2 * (static_cast<std::size_t>(w[2]) + 1); break;
    case Op::BrTableAddI: n += 2 * (static_cast<std::size_t>(w[3]) + 1); break;
    case Op::SimdOp: {
      auto sig = simd_signature(w[2]);
      if (!sig || sig->imm == SimdImm::Mem || sig->imm == SimdImm::MemLane) return 0;
      n += simd_imm_words(sig->imm);
      break;
    }
    default: break;
  }
  return n <= left ? n : 0;
}

void target_words(const std::uint32_t* w, std::vector<std::uint32_t>& out) {
  switch (static_cast<Op>(w[0])) {
    case Op::Br:
    case Op::BrUnwind:
    case Op::Call: out.push_back(1); break;
    case Op::BrIfNez:
    case Op::BrIfEqz:
    case Op::BrIfNez64:
    case Op::BrIfEqz64:
    case Op::BrIfNezUnwind: out.push_back(2); break;
    case Op::BrIfAndINez:
    case Op::BrIfAndIEqz:
    case Op::CopyBr: out.push_back(3); break;
    case Op::BrTableAddI:
      for (std::uint32_t i = 0; i <= w[3]; ++i) out.push_back(6 + 2 * i);
      break;
#define KL_CASE(X, name)                     \
  case Op::BrIfI32##name:                    \
  case Op::BrIfI32##name##I:                 \
  case Op::BrIfI64##name: out.push_back(3); break; \
  case Op::BrIfI64##name##I: out.push_back(4); break;
      KL_WASM_INT_CMP_NAMES(KL_CASE, _)
#undef KL_CASE
    case Op::BrTable:
      for (std::uint32_t i = 0; i <= w[2]; ++i) out.push_back(5 + 2 * i);
      break;
    default: break;
  }
}

namespace {

// For each operator, the second instruction of the pair it stands for, or
// Op::Count.
constexpr std::array<Op, static_cast<std::size_t>(Op::Count)> make_pair_seconds() {
  std::array<Op, static_cast<std::size_t>(Op::Count)> t{};
  t.fill(Op::Count);
  for (const PairOp& p : kPairs) t[static_cast<std::size_t>(p.fused)] = p.second;
  return t;
}
constexpr auto kPairSecond = make_pair_seconds();

// Whether target_words finds any word in an instruction of each operator.
const std::array<bool, static_cast<std::size_t>(Op::Count)> kHasTargets = [] {
  std::array<bool, static_cast<std::size_t>(Op::Count)> t{};
  std::uint32_t w[8] = {};
  std::vector<std::uint32_t> out;
  for (std::size_t op = 0; op < t.size(); ++op) {
    w[0] = static_cast<std::uint32_t>(op);
    out.clear();
    target_words(w, out);
    t[op] = !out.empty() || static_cast<Op>(op) == Op::BrTable || static_cast<Op>(op) == Op::BrTableAddI;
  }
  return t;
}();
constexpr bool pairs_keep_operands() {
  for (const PairOp& p : kPairs)
    if (kOpWords[static_cast<std::size_t>(p.fused)] != kOpWords[static_cast<std::size_t>(p.first)]) return false;
  return true;
}
static_assert(pairs_keep_operands(), "a pair has the operand words of its first instruction");

}  // namespace

Result<void> invoke(StoreState& st, FuncInst& entry, std::uint64_t* args) { return run(&st, &entry, args, nullptr); }

Result<void> prepare_exec(Module& m) {
  const std::int32_t* offsets = nullptr;
  (void)run(nullptr, nullptr, nullptr, &offsets);
  const std::size_t size = m.code.size();
  if (size >= (std::size_t{1} << 31)) return kl::core::fail("malformed internal code: too large");
  // Instruction starts, a bit each.
  std::vector<std::uint64_t> starts(size / 64 + 1, 0);
  auto is_start = [&](std::size_t p) { return (starts[p / 64] >> (p % 64)) & 1; };
  std::vector<std::uint32_t> targets;  // positions of target words
  std::vector<std::uint32_t> calls;    // positions of Call instructions
  std::vector<std::uint32_t> words;
  const std::uint32_t* code = m.code.data();
  m.exec.assign(m.code.begin(), m.code.end());
  std::uint32_t* exec = m.exec.data();
  for (std::size_t p = 0; p < size;) {
    std::size_t n = instruction_words(code + p, size - p);
    if (n == 0) return kl::core::fail("malformed internal code");
    const std::uint32_t op = code[p];
    // The stub of returns into another instance is the interpreter's own.
    if (static_cast<Op>(op) == Op::CrossReturn) return kl::core::fail("malformed internal code");
    starts[p / 64] |= std::uint64_t{1} << (p % 64);
    if (kHasTargets[op]) {
      words.clear();
      target_words(code + p, words);
      for (std::uint32_t k : words) targets.push_back(static_cast<std::uint32_t>(p + k));
      if (static_cast<Op>(op) == Op::Call) calls.push_back(static_cast<std::uint32_t>(p));
    }
    // A pair's handler goes on into its second instruction's: that must follow.
    Op second = kPairSecond[op];
    if (second != Op::Count && (p + n >= size || static_cast<Op>(code[p + n]) != second))
      return kl::core::fail("malformed internal code: pair");
    exec[p] = static_cast<std::uint32_t>(offsets[op]);
    p += n;
  }
  for (std::uint32_t at : targets) {
    std::uint32_t t = code[at];
    if (t >= size || !is_start(t)) return kl::core::fail("malformed internal code: branch target");
    exec[at] = static_cast<std::uint32_t>(static_cast<std::int32_t>(t) - static_cast<std::int32_t>(at));
  }
  // The functions by entry, for the calls' callees.
  std::vector<std::pair<std::uint32_t, const CompiledFunc*>> by_entry;
  by_entry.reserve(m.funcs.size());
  for (const CompiledFunc& f : m.funcs) {
    if (f.entry >= size || !is_start(f.entry)) return kl::core::fail("malformed internal code: function entry");
    by_entry.emplace_back(f.entry, &f);
  }
  std::ranges::sort(by_entry);
  // A call names its callee's frame layout, which must be the callee's own.
  for (std::uint32_t at : calls) {
    std::uint32_t entry = m.code[at + 1];
    auto it = std::ranges::lower_bound(by_entry, std::pair<std::uint32_t, const CompiledFunc*>{entry, nullptr});
    if (it == by_entry.end() || it->first != entry) return kl::core::fail("malformed internal code: call target");
    const CompiledFunc& f = *it->second;
    if (m.code[at + 3] != f.record_slot() || m.code[at + 4] != f.param_slots || m.code[at + 5] != f.zero_slots ||
        m.code[at + 6] != f.frame_slots())
      return kl::core::fail("malformed internal code: call frame");
  }
  return {};
}

}  // namespace kl::wasm::engine
