// The interpreter: one dispatch loop over the internal code with threaded
// dispatch (computed goto). Operands live in 64-bit slots of the store's
// value stack; validation proved their types and the stack heights, so the
// loop checks only what can fail at run time (memory and table bounds,
// division, conversions, call depth, fuel and the epoch deadline).
#include <bit>
#include <cmath>
#include <limits>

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
#define KL_WASM_OP_OFFSET(name) \
  static_cast<std::int32_t>(static_cast<char*>(&&op_##name) - static_cast<char*>(&&op_Unreachable)),
      KL_WASM_OPS(KL_WASM_OP_OFFSET)
#undef KL_WASM_OP_OFFSET
  };
  static_assert(sizeof(offsets) / sizeof(offsets[0]) == static_cast<std::size_t>(Op::Count));
  if (offsets_out) {
    *offsets_out = offsets;
    return {};
  }
  StoreState& st = *stp;
  FuncInst& entry = *entryp;
  const EngineConfig& cfg = st.engine->config();
  if (entry.host) {
    Error error;
    if (!call_host_at(st, entry, UINT32_MAX, args, error)) return std::unexpected(std::move(error));
    return {};
  }
  if (!st.stack) {
    st.stack = std::make_unique_for_overwrite<std::uint64_t[]>(cfg.max_value_stack);
    st.frames = std::make_unique_for_overwrite<Frame[]>(cfg.max_call_depth + 2);
    st.stack_top = st.stack.get();
  }
  std::uint64_t* const stack_end = st.stack.get() + cfg.max_value_stack;
  const std::uint32_t max_depth = cfg.max_call_depth;
  const std::uint32_t entry_depth = st.depth;
  std::uint64_t* const saved_top = st.stack_top;
  Frame* const frames = st.frames.get();

  // Registers of the loop.
  const std::uint32_t* ip = nullptr;
  const std::uint32_t* code = nullptr;
  std::uint64_t* sp = st.stack_top;
  // The frame pointer is used by nearly every instruction; GCC spills it in
  // this large function unless told to keep it in a register.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
  register std::uint64_t* fp asm("r15") = sp;
#else
  std::uint64_t* fp = sp;
#endif
  InstanceInst* inst = nullptr;
  MemInst* memi = nullptr;
  std::uint8_t* mem = nullptr;
  std::uint64_t mem_size = 0;
  std::uint32_t depth = entry_depth;
  TrapCode trap = TrapCode::Unreachable;
  Error pending;

  char* const base = static_cast<char*>(&&op_Unreachable);
#define NEXT() goto* static_cast<void*>(base + static_cast<std::int32_t>(*ip++))
#define TRAP(code_)     \
  do {                  \
    trap = TrapCode::code_; \
    goto do_trap;       \
  } while (0)
// A taken branch. A backward one is a loop's back-edge, which checks the
// epoch deadline. (Read through the store rather than held in registers:
// the registers are worth more to the stack and frame pointers.)
#define TAKE(t)                                                    \
  do {                                                             \
    const std::uint32_t* to_ = code + (t);                         \
    if (to_ <= ip && st.engine->epoch() >= st.deadline) TRAP(Interrupt); \
    ip = to_;                                                      \
  } while (0)
#define RELOAD_MEMORY()                                   \
  do {                                                    \
    memi = inst->mems.empty() ? nullptr : inst->mems[0];  \
    mem = memi ? memi->data : nullptr;                    \
    mem_size = memi ? memi->size : 0;                     \
  } while (0)

  FuncInst* callee = &entry;
  // The entry frame: its return leaves the loop.
  {
    const CompiledFunc& cf = *callee->compiled;
    if (depth + 1 > max_depth || sp + cf.param_slots + cf.local_slots + cf.max_height > stack_end) {
      return std::unexpected(make_trap(TrapCode::StackExhausted));
    }
    for (std::uint32_t i = 0; i < cf.param_slots; ++i) sp[i] = args[i];
    sp += cf.param_slots;
    goto enter_wasm;
  }

enter_wasm: {
  // Arguments are the top param_slots of the stack.
  const CompiledFunc& cf = *callee->compiled;
  std::uint64_t* nfp = sp - cf.param_slots;
  std::uint64_t* nsp = nfp + cf.param_slots + cf.local_slots;
  if (depth >= max_depth || nsp + cf.max_height > stack_end) TRAP(StackExhausted);
  for (std::uint32_t i = 0; i < cf.local_slots; ++i) nfp[cf.param_slots + i] = 0;
  frames[depth++] = Frame{ip, fp, inst};
  fp = nfp;
  sp = nsp;
  if (inst != callee->instance) {
    inst = callee->instance;
    code = inst->module->exec.data();
    RELOAD_MEMORY();
  }
  ip = callee->code;
  NEXT();
}

call_host: {
  st.stack_top = sp;
  st.depth = depth;
  std::uint64_t* top = call_host_at(st, *callee, inst->index, sp - param_slots(*callee->type), pending);
  st.stack_top = saved_top;
  if (!top) goto do_error;
  sp = top;
  RELOAD_MEMORY();
  NEXT();
}

op_Unreachable:
  TRAP(Unreachable);
op_Br:
  TAKE(*ip);
  NEXT();
op_BrUnwind: {
  std::uint32_t target = ip[0], drop = ip[1], keep = ip[2];
  std::uint64_t* dst = sp - keep - drop;
  const std::uint64_t* src = sp - keep;
  for (std::uint32_t i = 0; i < keep; ++i) dst[i] = src[i];
  sp -= drop;
  TAKE(target);
  NEXT();
}
op_BrIf:
  if (u32(*--sp)) {
    TAKE(*ip);
  } else {
    ++ip;
  }
  NEXT();
op_BrIfUnwind:
  if (u32(*--sp)) goto op_BrUnwind;
  ip += 3;
  NEXT();
op_BrIfNot:
  if (!u32(*--sp)) {
    TAKE(*ip);
  } else {
    ++ip;
  }
  NEXT();
op_BrTable: {
  std::uint32_t n = ip[0];
  std::uint32_t i = u32(*--sp);
  if (i > n) i = n;
  ip += 1 + 3 * i;
  goto op_BrUnwind;
}
op_Return: {
  std::uint32_t k = *ip;
  const std::uint64_t* src = sp - k;
  for (std::uint32_t i = 0; i < k; ++i) fp[i] = src[i];
  sp = fp + k;
  const Frame& f = frames[--depth];
  if (depth == entry_depth) goto done;
  ip = f.ret_ip;
  fp = f.fp;
  if (inst != f.instance) {
    inst = f.instance;
    code = inst->module->exec.data();
  }
  RELOAD_MEMORY();
  NEXT();
}
op_Call:
  callee = inst->funcs[*ip++];
  if (callee->host) goto call_host;
  goto enter_wasm;
op_CallIndirect: {
  std::uint32_t type = ip[0];
  TableInst* t = inst->tables[ip[1]];
  ip += 2;
  std::uint32_t i = u32(*--sp);
  if (i >= t->elems.size()) TRAP(UndefinedElement);
  std::uint64_t ref = t->elems[i];
  if (!ref) TRAP(UninitializedElement);
  callee = reinterpret_cast<FuncInst*>(ref);
  if (callee->type_id != inst->type_ids[type]) TRAP(IndirectCallTypeMismatch);
  if (callee->host) goto call_host;
  goto enter_wasm;
}
op_Drop:
  sp -= *ip++;
  NEXT();
op_Select:
  if (!u32(sp[-1])) sp[-3] = sp[-2];
  sp -= 2;
  NEXT();
op_Select2:
  if (!u32(sp[-1])) {
    sp[-5] = sp[-3];
    sp[-4] = sp[-2];
  }
  sp -= 3;
  NEXT();
op_LocalGet:
  *sp++ = fp[*ip++];
  NEXT();
op_LocalSet:
  fp[*ip++] = *--sp;
  NEXT();
op_LocalTee:
  fp[*ip++] = sp[-1];
  NEXT();
op_LocalGet2:
  sp[0] = fp[*ip];
  sp[1] = fp[*ip + 1];
  sp += 2;
  ++ip;
  NEXT();
op_LocalSet2:
  sp -= 2;
  fp[*ip] = sp[0];
  fp[*ip + 1] = sp[1];
  ++ip;
  NEXT();
op_LocalTee2:
  fp[*ip] = sp[-2];
  fp[*ip + 1] = sp[-1];
  ++ip;
  NEXT();
op_GlobalGet:
  *sp++ = inst->globals[*ip++]->lo;
  NEXT();
op_GlobalSet:
  inst->globals[*ip++]->lo = *--sp;
  NEXT();
op_GlobalGet2: {
  GlobalInst* g = inst->globals[*ip++];
  sp[0] = g->lo;
  sp[1] = g->hi;
  sp += 2;
  NEXT();
}
op_GlobalSet2: {
  GlobalInst* g = inst->globals[*ip++];
  sp -= 2;
  g->lo = sp[0];
  g->hi = sp[1];
  NEXT();
}
op_Const32:
  *sp++ = *ip++;
  NEXT();
op_Const64:
  *sp++ = ip[0] | (static_cast<std::uint64_t>(ip[1]) << 32);
  ip += 2;
  NEXT();
op_Const128:
  sp[0] = ip[0] | (static_cast<std::uint64_t>(ip[1]) << 32);
  sp[1] = ip[2] | (static_cast<std::uint64_t>(ip[3]) << 32);
  sp += 2;
  ip += 4;
  NEXT();
op_Fuel: {
  std::uint64_t cost = *ip++;
  if (st.fuel < cost) {
    st.fuel = 0;
    TRAP(OutOfFuel);
  }
  st.fuel -= cost;
  NEXT();
}
op_Epoch:
  if (st.engine->epoch() >= st.deadline) TRAP(Interrupt);
  NEXT();

#define LOAD(T, conv)                                                         \
  {                                                                           \
    std::uint64_t ea = static_cast<std::uint64_t>(u32(sp[-1])) + *ip++;       \
    if (ea + sizeof(T) > mem_size) TRAP(MemoryOutOfBounds);                   \
    T v;                                                                      \
    std::memcpy(&v, mem + ea, sizeof(T));                                     \
    sp[-1] = conv;                                                            \
    NEXT();                                                                   \
  }
#define STORE(T)                                                              \
  {                                                                           \
    std::uint64_t ea = static_cast<std::uint64_t>(u32(sp[-2])) + *ip++;       \
    if (ea + sizeof(T) > mem_size) TRAP(MemoryOutOfBounds);                   \
    T v = static_cast<T>(sp[-1]);                                             \
    std::memcpy(mem + ea, &v, sizeof(T));                                     \
    sp -= 2;                                                                  \
    NEXT();                                                                   \
  }
op_I32Load:
  LOAD(std::uint32_t, static_cast<std::uint64_t>(v))
op_I64Load:
  LOAD(std::uint64_t, v)
op_I32Load8S:
  LOAD(std::int8_t, static_cast<std::uint32_t>(static_cast<std::int32_t>(v)))
op_I32Load8U:
  LOAD(std::uint8_t, static_cast<std::uint64_t>(v))
op_I32Load16S:
  LOAD(std::int16_t, static_cast<std::uint32_t>(static_cast<std::int32_t>(v)))
op_I32Load16U:
  LOAD(std::uint16_t, static_cast<std::uint64_t>(v))
op_I64Load8S:
  LOAD(std::int8_t, static_cast<std::uint64_t>(static_cast<std::int64_t>(v)))
op_I64Load8U:
  LOAD(std::uint8_t, static_cast<std::uint64_t>(v))
op_I64Load16S:
  LOAD(std::int16_t, static_cast<std::uint64_t>(static_cast<std::int64_t>(v)))
op_I64Load16U:
  LOAD(std::uint16_t, static_cast<std::uint64_t>(v))
op_I64Load32S:
  LOAD(std::int32_t, static_cast<std::uint64_t>(static_cast<std::int64_t>(v)))
op_I64Load32U:
  LOAD(std::uint32_t, static_cast<std::uint64_t>(v))
op_I32Store:
  STORE(std::uint32_t)
op_I64Store:
  STORE(std::uint64_t)
op_I32Store8:
  STORE(std::uint8_t)
op_I32Store16:
  STORE(std::uint16_t)
op_I64Store8:
  STORE(std::uint8_t)
op_I64Store16:
  STORE(std::uint16_t)
op_I64Store32:
  STORE(std::uint32_t)
op_MemorySize:
  *sp++ = mem_size / kPageSize;
  NEXT();
op_MemoryGrow: {
  std::int64_t old = memory_grow(st, *memi, u32(sp[-1]));
  if (old < 0 && st.limits.trap_on_grow_failure) TRAP(MemoryOutOfBounds);
  sp[-1] = static_cast<std::uint32_t>(static_cast<std::int32_t>(old));
  RELOAD_MEMORY();
  NEXT();
}
op_MemoryInit: {
  std::uint32_t seg = *ip++;
  std::uint64_t n = u32(sp[-1]), s = u32(sp[-2]), d = u32(sp[-3]);
  sp -= 3;
  const auto& bytes = inst->module->datas[seg].bytes;
  std::uint64_t len = inst->data_dropped[seg] ? 0 : bytes.size();
  if (s + n > len || d + n > mem_size) TRAP(MemoryOutOfBounds);
  if (n) std::memcpy(mem + d, bytes.data() + s, n);
  NEXT();
}
op_DataDrop:
  inst->data_dropped[*ip++] = true;
  NEXT();
op_MemoryCopy: {
  std::uint64_t n = u32(sp[-1]), s = u32(sp[-2]), d = u32(sp[-3]);
  sp -= 3;
  if (s + n > mem_size || d + n > mem_size) TRAP(MemoryOutOfBounds);
  if (n) std::memmove(mem + d, mem + s, n);
  NEXT();
}
op_MemoryFill: {
  std::uint64_t n = u32(sp[-1]), d = u32(sp[-3]);
  std::uint8_t v = static_cast<std::uint8_t>(sp[-2]);
  sp -= 3;
  if (d + n > mem_size) TRAP(MemoryOutOfBounds);
  if (n) std::memset(mem + d, v, n);
  NEXT();
}
op_TableGet: {
  TableInst* t = inst->tables[*ip++];
  std::uint32_t i = u32(sp[-1]);
  if (i >= t->elems.size()) TRAP(TableOutOfBounds);
  sp[-1] = t->elems[i];
  NEXT();
}
op_TableSet: {
  TableInst* t = inst->tables[*ip++];
  std::uint32_t i = u32(sp[-2]);
  if (i >= t->elems.size()) TRAP(TableOutOfBounds);
  t->elems[i] = sp[-1];
  sp -= 2;
  NEXT();
}
op_TableSize:
  *sp++ = inst->tables[*ip++]->elems.size();
  NEXT();
op_TableGrow: {
  TableInst* t = inst->tables[*ip++];
  std::int64_t old = table_grow(st, *t, u32(sp[-1]), sp[-2]);
  if (old < 0 && st.limits.trap_on_grow_failure) TRAP(TableOutOfBounds);
  sp -= 1;
  sp[-1] = static_cast<std::uint32_t>(static_cast<std::int32_t>(old));
  NEXT();
}
op_TableFill: {
  TableInst* t = inst->tables[*ip++];
  std::uint64_t n = u32(sp[-1]), i = u32(sp[-3]);
  std::uint64_t v = sp[-2];
  sp -= 3;
  if (i + n > t->elems.size()) TRAP(TableOutOfBounds);
  for (std::uint64_t k = 0; k < n; ++k) t->elems[i + k] = v;
  NEXT();
}
op_TableCopy: {
  TableInst* dt = inst->tables[ip[0]];
  TableInst* srt = inst->tables[ip[1]];
  ip += 2;
  std::uint64_t n = u32(sp[-1]), s = u32(sp[-2]), d = u32(sp[-3]);
  sp -= 3;
  if (s + n > srt->elems.size() || d + n > dt->elems.size()) TRAP(TableOutOfBounds);
  if (n) std::memmove(dt->elems.data() + d, srt->elems.data() + s, n * sizeof(std::uint64_t));
  NEXT();
}
op_TableInit: {
  const auto& seg = inst->elems[ip[0]];
  TableInst* t = inst->tables[ip[1]];
  ip += 2;
  std::uint64_t n = u32(sp[-1]), s = u32(sp[-2]), d = u32(sp[-3]);
  sp -= 3;
  if (s + n > seg.size() || d + n > t->elems.size()) TRAP(TableOutOfBounds);
  for (std::uint64_t k = 0; k < n; ++k) t->elems[d + k] = seg[s + k];
  NEXT();
}
op_ElemDrop:
  inst->elems[*ip++] = {};
  NEXT();
op_RefIsNull:
  sp[-1] = sp[-1] == 0;
  NEXT();
op_RefFunc:
  *sp++ = reinterpret_cast<std::uint64_t>(inst->funcs[*ip++]);
  NEXT();

#define UN(expr)    \
  {                 \
    std::uint64_t a = sp[-1]; \
    sp[-1] = (expr);  \
    NEXT();         \
  }
#define BIN(expr)             \
  {                           \
    std::uint64_t b = sp[-1]; \
    std::uint64_t a = sp[-2]; \
    --sp;                     \
    sp[-1] = (expr);          \
    NEXT();                   \
  }
op_I32Eqz:
  UN(u32(a) == 0)
op_I32Eq:
  BIN(u32(a) == u32(b))
op_I32Ne:
  BIN(u32(a) != u32(b))
op_I32LtS:
  BIN(i32(a) < i32(b))
op_I32LtU:
  BIN(u32(a) < u32(b))
op_I32GtS:
  BIN(i32(a) > i32(b))
op_I32GtU:
  BIN(u32(a) > u32(b))
op_I32LeS:
  BIN(i32(a) <= i32(b))
op_I32LeU:
  BIN(u32(a) <= u32(b))
op_I32GeS:
  BIN(i32(a) >= i32(b))
op_I32GeU:
  BIN(u32(a) >= u32(b))
op_I64Eqz:
  UN(a == 0)
op_I64Eq:
  BIN(a == b)
op_I64Ne:
  BIN(a != b)
op_I64LtS:
  BIN(i64(a) < i64(b))
op_I64LtU:
  BIN(a < b)
op_I64GtS:
  BIN(i64(a) > i64(b))
op_I64GtU:
  BIN(a > b)
op_I64LeS:
  BIN(i64(a) <= i64(b))
op_I64LeU:
  BIN(a <= b)
op_I64GeS:
  BIN(i64(a) >= i64(b))
op_I64GeU:
  BIN(a >= b)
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
op_I32Add:
  BIN(static_cast<std::uint32_t>(u32(a) + u32(b)))
op_I32Sub:
  BIN(static_cast<std::uint32_t>(u32(a) - u32(b)))
op_I32Mul:
  BIN(static_cast<std::uint32_t>(u32(a) * u32(b)))
op_I32DivS: {
  std::int32_t b = i32(sp[-1]), a = i32(sp[-2]);
  if (b == 0) TRAP(IntegerDivideByZero);
  if (a == INT32_MIN && b == -1) TRAP(IntegerOverflow);
  --sp;
  sp[-1] = static_cast<std::uint32_t>(a / b);
  NEXT();
}
op_I32DivU: {
  std::uint32_t b = u32(sp[-1]), a = u32(sp[-2]);
  if (b == 0) TRAP(IntegerDivideByZero);
  --sp;
  sp[-1] = a / b;
  NEXT();
}
op_I32RemS: {
  std::int32_t b = i32(sp[-1]), a = i32(sp[-2]);
  if (b == 0) TRAP(IntegerDivideByZero);
  --sp;
  sp[-1] = b == -1 ? 0 : static_cast<std::uint32_t>(a % b);
  NEXT();
}
op_I32RemU: {
  std::uint32_t b = u32(sp[-1]), a = u32(sp[-2]);
  if (b == 0) TRAP(IntegerDivideByZero);
  --sp;
  sp[-1] = a % b;
  NEXT();
}
op_I32And:
  BIN(u32(a) & u32(b))
op_I32Or:
  BIN(u32(a) | u32(b))
op_I32Xor:
  BIN(u32(a) ^ u32(b))
op_I32Shl:
  BIN(static_cast<std::uint32_t>(u32(a) << (u32(b) & 31)))
op_I32ShrS:
  BIN(static_cast<std::uint32_t>(i32(a) >> (u32(b) & 31)))
op_I32ShrU:
  BIN(u32(a) >> (u32(b) & 31))
op_I32Rotl:
  BIN(std::rotl(u32(a), static_cast<int>(u32(b) & 31)))
op_I32Rotr:
  BIN(std::rotr(u32(a), static_cast<int>(u32(b) & 31)))
op_I64Clz:
  UN(static_cast<std::uint64_t>(std::countl_zero(a)))
op_I64Ctz:
  UN(static_cast<std::uint64_t>(std::countr_zero(a)))
op_I64Popcnt:
  UN(static_cast<std::uint64_t>(std::popcount(a)))
op_I64Add:
  BIN(a + b)
op_I64Sub:
  BIN(a - b)
op_I64Mul:
  BIN(a * b)
op_I64DivS: {
  std::int64_t b = i64(sp[-1]), a = i64(sp[-2]);
  if (b == 0) TRAP(IntegerDivideByZero);
  if (a == INT64_MIN && b == -1) TRAP(IntegerOverflow);
  --sp;
  sp[-1] = static_cast<std::uint64_t>(a / b);
  NEXT();
}
op_I64DivU: {
  std::uint64_t b = sp[-1], a = sp[-2];
  if (b == 0) TRAP(IntegerDivideByZero);
  --sp;
  sp[-1] = a / b;
  NEXT();
}
op_I64RemS: {
  std::int64_t b = i64(sp[-1]), a = i64(sp[-2]);
  if (b == 0) TRAP(IntegerDivideByZero);
  --sp;
  sp[-1] = b == -1 ? 0 : static_cast<std::uint64_t>(a % b);
  NEXT();
}
op_I64RemU: {
  std::uint64_t b = sp[-1], a = sp[-2];
  if (b == 0) TRAP(IntegerDivideByZero);
  --sp;
  sp[-1] = a % b;
  NEXT();
}
op_I64And:
  BIN(a & b)
op_I64Or:
  BIN(a | b)
op_I64Xor:
  BIN(a ^ b)
op_I64Shl:
  BIN(a << (b & 63))
op_I64ShrS:
  BIN(static_cast<std::uint64_t>(i64(a) >> (b & 63)))
op_I64ShrU:
  BIN(a >> (b & 63))
op_I64Rotl:
  BIN(std::rotl(a, static_cast<int>(b & 63)))
op_I64Rotr:
  BIN(std::rotr(a, static_cast<int>(b & 63)))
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

#define TRUNC(F, of, I, lo_ok, hi_ok)                    \
  {                                                      \
    F x = of(sp[-1]);                                    \
    if (std::isnan(x)) TRAP(InvalidConversion);          \
    if (!(lo_ok) || !(hi_ok)) TRAP(IntegerOverflow);     \
    sp[-1] = static_cast<std::uint64_t>(static_cast<I>(x)); \
    if constexpr (sizeof(I) == 4) sp[-1] &= 0xFFFFFFFFull; \
    NEXT();                                              \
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
op_I32ReinterpretF32:
op_I64ReinterpretF64:
op_F32ReinterpretI32:
op_F64ReinterpretI64:
  NEXT();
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

// Fused forms.
op_LocalGetGet:
  sp[0] = fp[ip[0]];
  sp[1] = fp[ip[1]];
  sp += 2;
  ip += 2;
  NEXT();
op_LocalGetAddImm:
  *sp++ = static_cast<std::uint32_t>(u32(fp[ip[0]]) + ip[1]);
  ip += 2;
  NEXT();
#define LOAD_L(T, conv)                                                     \
  {                                                                         \
    std::uint64_t ea = static_cast<std::uint64_t>(u32(fp[ip[0]])) + ip[1];  \
    ip += 2;                                                                \
    if (ea + sizeof(T) > mem_size) TRAP(MemoryOutOfBounds);                 \
    T v;                                                                    \
    std::memcpy(&v, mem + ea, sizeof(T));                                   \
    *sp++ = conv;                                                           \
    NEXT();                                                                 \
  }
op_I32LoadL:
  LOAD_L(std::uint32_t, static_cast<std::uint64_t>(v))
op_I64LoadL:
  LOAD_L(std::uint64_t, v)
op_I32Load8UL:
  LOAD_L(std::uint8_t, static_cast<std::uint64_t>(v))
op_I32Load8SL:
  LOAD_L(std::int8_t, static_cast<std::uint32_t>(static_cast<std::int32_t>(v)))
op_I32Load16UL:
  LOAD_L(std::uint16_t, static_cast<std::uint64_t>(v))
op_I32Load16SL:
  LOAD_L(std::int16_t, static_cast<std::uint32_t>(static_cast<std::int32_t>(v)))
#define CMP_HANDLERS(name, expr)                   \
  op_I32##name##Imm : {                            \
    std::uint64_t a = sp[-1], b = *ip++;           \
    sp[-1] = (expr);                               \
    NEXT();                                        \
  }                                                \
  op_I32##name##L : {                              \
    std::uint64_t a = sp[-1], b = fp[*ip++];       \
    sp[-1] = (expr);                               \
    NEXT();                                        \
  }                                                \
  op_BrIfI32##name : {                             \
    std::uint64_t b = sp[-1], a = sp[-2];          \
    sp -= 2;                                       \
    if (expr) TAKE(*ip); else ip += 1;             \
    NEXT();                                        \
  }                                                \
  op_BrIfNotI32##name : {                          \
    std::uint64_t b = sp[-1], a = sp[-2];          \
    sp -= 2;                                       \
    if (expr) ip += 1; else TAKE(*ip);             \
    NEXT();                                        \
  }                                                \
  op_BrIfI32##name##Imm : {                        \
    std::uint64_t a = *--sp, b = ip[0];            \
    if (expr) TAKE(ip[1]); else ip += 2;           \
    NEXT();                                        \
  }                                                \
  op_BrIfNotI32##name##Imm : {                     \
    std::uint64_t a = *--sp, b = ip[0];            \
    if (expr) ip += 2; else TAKE(ip[1]);           \
    NEXT();                                        \
  }                                                \
  op_BrIfI32##name##L : {                          \
    std::uint64_t a = *--sp, b = fp[ip[0]];        \
    if (expr) TAKE(ip[1]); else ip += 2;           \
    NEXT();                                        \
  }                                                \
  op_BrIfNotI32##name##L : {                       \
    std::uint64_t a = *--sp, b = fp[ip[0]];        \
    if (expr) ip += 2; else TAKE(ip[1]);           \
    NEXT();                                        \
  }
  KL_WASM_I32_CMPS(CMP_HANDLERS)
#define ARITH_HANDLERS(name, expr)                     \
  op_I32##name##Imm : {                                \
    std::uint64_t a = sp[-1], b = *ip++;               \
    sp[-1] = static_cast<std::uint32_t>(expr);         \
    NEXT();                                            \
  }                                                    \
  op_I32##name##L : {                                  \
    std::uint64_t a = sp[-1], b = fp[*ip++];           \
    sp[-1] = static_cast<std::uint32_t>(expr);         \
    NEXT();                                            \
  }
  KL_WASM_I32_ARITH(ARITH_HANDLERS)
#define ARITH64_HANDLERS(name, expr)         \
  op_I64##name##L : {                        \
    std::uint64_t a = sp[-1], b = fp[*ip++]; \
    sp[-1] = (expr);                         \
    NEXT();                                  \
  }
  KL_WASM_I64_ARITH(ARITH64_HANDLERS)
#define ARITH64_IMM_HANDLERS(name, expr)                                         \
  op_I64##name##Imm : {                                                          \
    std::uint64_t a = sp[-1], b = ip[0] | (static_cast<std::uint64_t>(ip[1]) << 32); \
    ip += 2;                                                                     \
    sp[-1] = (expr);                                                             \
    NEXT();                                                                      \
  }
  KL_WASM_I64_ARITH(ARITH64_IMM_HANDLERS)
op_LocalAddImmSet:
  fp[ip[2]] = static_cast<std::uint32_t>(u32(fp[ip[0]]) + ip[1]);
  ip += 3;
  NEXT();
op_I32AddImmSet:
  fp[ip[1]] = static_cast<std::uint32_t>(u32(*--sp) + ip[0]);
  ip += 2;
  NEXT();
op_I32AddImmTee:
  fp[ip[1]] = sp[-1] = static_cast<std::uint32_t>(u32(sp[-1]) + ip[0]);
  ip += 2;
  NEXT();
op_I32LoadSet: {
  std::uint64_t ea = static_cast<std::uint64_t>(u32(sp[-1])) + ip[0];
  if (ea + 4 > mem_size) TRAP(MemoryOutOfBounds);
  std::uint32_t v;
  std::memcpy(&v, mem + ea, 4);
  fp[ip[1]] = v;
  --sp;
  ip += 2;
  NEXT();
}
op_I32LoadTee: {
  std::uint64_t ea = static_cast<std::uint64_t>(u32(sp[-1])) + ip[0];
  if (ea + 4 > mem_size) TRAP(MemoryOutOfBounds);
  std::uint32_t v;
  std::memcpy(&v, mem + ea, 4);
  fp[ip[1]] = sp[-1] = v;
  ip += 2;
  NEXT();
}
op_I32AddSet:
  fp[*ip++] = static_cast<std::uint32_t>(u32(sp[-2]) + u32(sp[-1]));
  sp -= 2;
  NEXT();
op_I32AddTee:
  --sp;
  fp[*ip++] = sp[-1] = static_cast<std::uint32_t>(u32(sp[-1]) + u32(sp[0]));
  NEXT();
op_I32ShlImmAdd:
  --sp;
  sp[-1] = static_cast<std::uint32_t>(u32(sp[-1]) + (u32(sp[0]) << (*ip++ & 31)));
  NEXT();
#define LOAD8_DEST(base, tee)                                              \
  {                                                                        \
    std::uint64_t ea = static_cast<std::uint64_t>(u32(base)) + ip[0];      \
    if (ea + 1 > mem_size) TRAP(MemoryOutOfBounds);                        \
    fp[ip[1]] = mem[ea];                                                   \
    if (tee) *sp++ = mem[ea];                                              \
    ip += 2;                                                               \
    NEXT();                                                                \
  }
op_I32Load8ULSet:
  ++ip;
  LOAD8_DEST(fp[ip[-1]], false)
op_I32Load8ULTee:
  ++ip;
  LOAD8_DEST(fp[ip[-1]], true)
op_I32Load8USet:
  --sp;
  LOAD8_DEST(sp[0], false)
op_I32Load8UTee:
  --sp;
  LOAD8_DEST(sp[0], true)
op_BrIfLocalI32EqImm:
  if (u32(fp[ip[0]]) == ip[1]) TAKE(ip[2]); else ip += 3;
  NEXT();
op_BrIfNotLocalI32EqImm:
  if (u32(fp[ip[0]]) == ip[1]) ip += 3; else TAKE(ip[2]);
  NEXT();
op_BrIfLocalI32NeImm:
  if (u32(fp[ip[0]]) != ip[1]) TAKE(ip[2]); else ip += 3;
  NEXT();
op_BrIfNotLocalI32NeImm:
  if (u32(fp[ip[0]]) != ip[1]) ip += 3; else TAKE(ip[2]);
  NEXT();
op_I32StoreLL: {
  std::uint64_t ea = static_cast<std::uint64_t>(u32(fp[ip[0]])) + ip[2];
  if (ea + 4 > mem_size) TRAP(MemoryOutOfBounds);
  std::uint32_t v = u32(fp[ip[1]]);
  std::memcpy(mem + ea, &v, 4);
  ip += 3;
  NEXT();
}
op_I32AddImmTeeStore: {
  std::uint32_t v = u32(sp[-1]) + ip[0];
  fp[ip[1]] = v;
  std::uint64_t ea = static_cast<std::uint64_t>(u32(sp[-2])) + ip[2];
  if (ea + 4 > mem_size) TRAP(MemoryOutOfBounds);
  std::memcpy(mem + ea, &v, 4);
  sp -= 2;
  ip += 3;
  NEXT();
}
#define LOAD_ADD(T, conv)                                                                    \
  {                                                                                          \
    std::uint64_t ea = static_cast<std::uint64_t>(static_cast<std::uint32_t>(u32(sp[-1]) + ip[0])) + ip[1]; \
    ip += 2;                                                                                 \
    if (ea + sizeof(T) > mem_size) TRAP(MemoryOutOfBounds);                                  \
    T v;                                                                                     \
    std::memcpy(&v, mem + ea, sizeof(T));                                                    \
    sp[-1] = conv;                                                                           \
    NEXT();                                                                                  \
  }
op_I32LoadAddImm:
  LOAD_ADD(std::uint32_t, static_cast<std::uint64_t>(v))
op_I64LoadAddImm:
  LOAD_ADD(std::uint64_t, v)
op_I32Load8UAddImm:
op_I64Load8UAddImm:
  LOAD_ADD(std::uint8_t, static_cast<std::uint64_t>(v))
#define LOAD8_BRANCH(test)                                                \
  {                                                                       \
    std::uint64_t ea = static_cast<std::uint64_t>(u32(fp[ip[0]])) + ip[1]; \
    if (ea + 1 > mem_size) TRAP(MemoryOutOfBounds);                       \
    std::uint32_t v = mem[ea];                                            \
    fp[ip[2]] = v;                                                        \
    if (test) TAKE(ip[4]); else ip += 5;                                  \
    NEXT();                                                               \
  }
op_Load8ULSetBrIfEqImm:
  LOAD8_BRANCH(v == ip[3])
op_Load8ULSetBrIfNeImm:
  LOAD8_BRANCH(v != ip[3])
op_Load8ULSetBrIfNotEqImm:
  LOAD8_BRANCH(!(v == ip[3]))
op_Load8ULSetBrIfNotNeImm:
  LOAD8_BRANCH(!(v != ip[3]))
op_LocalAddImmTee:
  *sp++ = fp[ip[2]] = static_cast<std::uint32_t>(u32(fp[ip[0]]) + ip[1]);
  ip += 3;
  NEXT();
op_LocalGetGetTee:
  sp[0] = fp[ip[0]];
  sp[1] = fp[ip[2]] = fp[ip[1]];
  sp += 2;
  ip += 3;
  NEXT();
op_SimdOp:
  sp = simd_exec(ip, sp);
  ip += 1 + simd_op_imm_words(ip[0]);
  NEXT();
op_SimdMem: {
  std::uint64_t* top = simd_mem(ip, mem, mem_size, sp);
  if (!top) TRAP(MemoryOutOfBounds);
  sp = top;
  ip += 3;
  NEXT();
}
op_LocalTeeGet:
  fp[ip[0]] = sp[-1];
  *sp++ = fp[ip[1]];
  ip += 2;
  NEXT();
op_LocalSetGet:
  fp[ip[0]] = sp[-1];
  sp[-1] = fp[ip[1]];
  ip += 2;
  NEXT();

do_trap:
  pending = make_trap(trap);
do_error:
  st.depth = entry_depth;
  st.stack_top = saved_top;
  return std::unexpected(std::move(pending));

done:
  st.depth = entry_depth;
  st.stack_top = saved_top;
  {
    std::uint32_t k = entry.compiled->result_slots;
    for (std::uint32_t i = 0; i < k; ++i) args[i] = fp[i];
  }
  return {};
#undef NEXT
#undef TRAP
#undef LOAD
#undef STORE
#undef UN
#undef BIN
#undef TRUNC
#undef LOAD_L
#undef LOAD8_DEST
#undef LOAD_ADD
#undef LOAD8_BRANCH
#undef CMP_HANDLERS
#undef ARITH_HANDLERS
#undef ARITH64_HANDLERS
#undef ARITH64_IMM_HANDLERS
#undef RELOAD_MEMORY
#undef TAKE
}

// Words of the instruction at `w` (operator and immediates); 0 when the
// operator is unknown or the instruction runs past `left` words.
std::uint32_t instruction_words(const std::uint32_t* w, std::size_t left) {
  if (left == 0 || w[0] >= static_cast<std::uint32_t>(Op::Count)) return 0;
  std::uint32_t n = 1;
  switch (static_cast<Op>(w[0])) {
    case Op::Br:
    case Op::BrIf:
    case Op::BrIfI32Eq:
    case Op::BrIfI32GeS:
    case Op::BrIfI32GeU:
    case Op::BrIfI32GtS:
    case Op::BrIfI32GtU:
    case Op::BrIfI32LeS:
    case Op::BrIfI32LeU:
    case Op::BrIfI32LtS:
    case Op::BrIfI32LtU:
    case Op::BrIfI32Ne:
    case Op::BrIfNot:
    case Op::BrIfNotI32Eq:
    case Op::BrIfNotI32GeS:
    case Op::BrIfNotI32GeU:
    case Op::BrIfNotI32GtS:
    case Op::BrIfNotI32GtU:
    case Op::BrIfNotI32LeS:
    case Op::BrIfNotI32LeU:
    case Op::BrIfNotI32LtS:
    case Op::BrIfNotI32LtU:
    case Op::BrIfNotI32Ne:
    case Op::Call:
    case Op::Const32:
    case Op::DataDrop:
    case Op::Drop:
    case Op::ElemDrop:
    case Op::Fuel:
    case Op::GlobalGet:
    case Op::GlobalGet2:
    case Op::GlobalSet:
    case Op::GlobalSet2:
    case Op::I32AddImm:
    case Op::I32AddL:
    case Op::I32AddSet:
    case Op::I32AddTee:
    case Op::I32AndImm:
    case Op::I32AndL:
    case Op::I32EqImm:
    case Op::I32EqL:
    case Op::I32GeSImm:
    case Op::I32GeSL:
    case Op::I32GeUImm:
    case Op::I32GeUL:
    case Op::I32GtSImm:
    case Op::I32GtSL:
    case Op::I32GtUImm:
    case Op::I32GtUL:
    case Op::I32LeSImm:
    case Op::I32LeSL:
    case Op::I32LeUImm:
    case Op::I32LeUL:
    case Op::I32Load:
    case Op::I32Load16S:
    case Op::I32Load16U:
    case Op::I32Load8S:
    case Op::I32Load8U:
    case Op::I32LtSImm:
    case Op::I32LtSL:
    case Op::I32LtUImm:
    case Op::I32LtUL:
    case Op::I32MulImm:
    case Op::I32MulL:
    case Op::I32NeImm:
    case Op::I32NeL:
    case Op::I32OrImm:
    case Op::I32OrL:
    case Op::I32ShlImm:
    case Op::I32ShlImmAdd:
    case Op::I32ShlL:
    case Op::I32ShrSImm:
    case Op::I32ShrSL:
    case Op::I32ShrUImm:
    case Op::I32ShrUL:
    case Op::I32Store:
    case Op::I32Store16:
    case Op::I32Store8:
    case Op::I32SubImm:
    case Op::I32SubL:
    case Op::I32XorImm:
    case Op::I32XorL:
    case Op::I64AddL:
    case Op::I64AndL:
    case Op::I64Load:
    case Op::I64Load16S:
    case Op::I64Load16U:
    case Op::I64Load32S:
    case Op::I64Load32U:
    case Op::I64Load8S:
    case Op::I64Load8U:
    case Op::I64MulL:
    case Op::I64OrL:
    case Op::I64ShlL:
    case Op::I64ShrUL:
    case Op::I64Store:
    case Op::I64Store16:
    case Op::I64Store32:
    case Op::I64Store8:
    case Op::I64SubL:
    case Op::I64XorL:
    case Op::LocalGet:
    case Op::LocalGet2:
    case Op::LocalSet:
    case Op::LocalSet2:
    case Op::LocalTee:
    case Op::LocalTee2:
    case Op::MemoryInit:
    case Op::RefFunc:
    case Op::Return:
    case Op::TableFill:
    case Op::TableGet:
    case Op::TableGrow:
    case Op::TableSet:
    case Op::TableSize:
      n = 2;
      break;
    case Op::I32LoadAddImm:
    case Op::I64LoadAddImm:
    case Op::I32Load8UAddImm:
    case Op::I64Load8UAddImm:
    case Op::BrIfI32EqL:
    case Op::BrIfNotI32EqL:
    case Op::BrIfI32NeL:
    case Op::BrIfNotI32NeL:
    case Op::BrIfI32LtSL:
    case Op::BrIfNotI32LtSL:
    case Op::BrIfI32LtUL:
    case Op::BrIfNotI32LtUL:
    case Op::BrIfI32GtSL:
    case Op::BrIfNotI32GtSL:
    case Op::BrIfI32GtUL:
    case Op::BrIfNotI32GtUL:
    case Op::BrIfI32LeSL:
    case Op::BrIfNotI32LeSL:
    case Op::BrIfI32LeUL:
    case Op::BrIfNotI32LeUL:
    case Op::BrIfI32GeSL:
    case Op::BrIfNotI32GeSL:
    case Op::BrIfI32GeUL:
    case Op::BrIfNotI32GeUL:
    case Op::BrIfI32EqImm:
    case Op::BrIfI32GeSImm:
    case Op::BrIfI32GeUImm:
    case Op::BrIfI32GtSImm:
    case Op::BrIfI32GtUImm:
    case Op::BrIfI32LeSImm:
    case Op::BrIfI32LeUImm:
    case Op::BrIfI32LtSImm:
    case Op::BrIfI32LtUImm:
    case Op::BrIfI32NeImm:
    case Op::BrIfNotI32EqImm:
    case Op::BrIfNotI32GeSImm:
    case Op::BrIfNotI32GeUImm:
    case Op::BrIfNotI32GtSImm:
    case Op::BrIfNotI32GtUImm:
    case Op::BrIfNotI32LeSImm:
    case Op::BrIfNotI32LeUImm:
    case Op::BrIfNotI32LtSImm:
    case Op::BrIfNotI32LtUImm:
    case Op::BrIfNotI32NeImm:
    case Op::CallIndirect:
    case Op::Const64:
    case Op::I32AddImmSet:
    case Op::I32AddImmTee:
    case Op::I32Load16SL:
    case Op::I32Load16UL:
    case Op::I32Load8SL:
    case Op::I32Load8UL:
    case Op::I32Load8USet:
    case Op::I32Load8UTee:
    case Op::I32LoadL:
    case Op::I32LoadSet:
    case Op::I32LoadTee:
    case Op::I64AddImm:
    case Op::I64AndImm:
    case Op::I64LoadL:
    case Op::I64MulImm:
    case Op::I64OrImm:
    case Op::I64ShlImm:
    case Op::I64ShrUImm:
    case Op::I64SubImm:
    case Op::I64XorImm:
    case Op::LocalGetAddImm:
    case Op::LocalGetGet:
    case Op::LocalSetGet:
    case Op::LocalTeeGet:
    case Op::TableCopy:
    case Op::TableInit:
      n = 3;
      break;
    case Op::BrIfLocalI32EqImm:
    case Op::BrIfLocalI32NeImm:
    case Op::I32StoreLL:
    case Op::I32AddImmTeeStore:
    case Op::LocalGetGetTee:
    case Op::LocalAddImmTee:
    case Op::BrIfNotLocalI32EqImm:
    case Op::BrIfNotLocalI32NeImm:
    case Op::BrIfUnwind:
    case Op::BrUnwind:
    case Op::I32Load8ULSet:
    case Op::I32Load8ULTee:
    case Op::LocalAddImmSet:
    case Op::SimdMem:
      n = 4;
      break;
    case Op::Const128:
      n = 5;
      break;
    case Op::Load8ULSetBrIfEqImm:
    case Op::Load8ULSetBrIfNeImm:
    case Op::Load8ULSetBrIfNotEqImm:
    case Op::Load8ULSetBrIfNotNeImm:
      n = 6;
      break;
    case Op::BrTable:
      if (left < 2 || w[1] > (left - 2) / 3) return 0;
      n = 2 + 3 * (w[1] + 1);
      break;
    case Op::SimdOp: {
      if (left < 2) return 0;
      auto sig = simd_signature(w[1]);
      if (!sig || sig->imm == SimdImm::Mem || sig->imm == SimdImm::MemLane) return 0;
      n = 2 + simd_imm_words(sig->imm);
      break;
    }
    default:
      break;
  }
  return n <= left ? n : 0;
}

// The branch targets an instruction holds, as word offsets.
void branch_targets(const std::uint32_t* w, std::vector<std::uint32_t>& out) {
  switch (static_cast<Op>(w[0])) {
    case Op::Br:
    case Op::BrIf:
    case Op::BrIfNot:
    case Op::BrUnwind:
    case Op::BrIfUnwind:
#define KL_CASE(name, expr) case Op::BrIfI32##name: case Op::BrIfNotI32##name:
      KL_WASM_I32_CMPS(KL_CASE)
#undef KL_CASE
      out.push_back(w[1]);
      break;
#define KL_CASE(name, expr) \
  case Op::BrIfI32##name##Imm: case Op::BrIfNotI32##name##Imm: case Op::BrIfI32##name##L: case Op::BrIfNotI32##name##L:
      KL_WASM_I32_CMPS(KL_CASE)
#undef KL_CASE
      out.push_back(w[2]);
      break;
    case Op::BrIfLocalI32EqImm:
    case Op::BrIfNotLocalI32EqImm:
    case Op::BrIfLocalI32NeImm:
    case Op::BrIfNotLocalI32NeImm:
      out.push_back(w[3]);
      break;
    case Op::Load8ULSetBrIfEqImm:
    case Op::Load8ULSetBrIfNeImm:
    case Op::Load8ULSetBrIfNotEqImm:
    case Op::Load8ULSetBrIfNotNeImm:
      out.push_back(w[5]);
      break;
    case Op::BrTable:
      for (std::uint32_t i = 0; i <= w[1]; ++i) out.push_back(w[2 + 3 * i]);
      break;
    default:
      break;
  }
}

}  // namespace

Result<void> invoke(StoreState& st, FuncInst& entry, std::uint64_t* args) { return run(&st, &entry, args, nullptr); }

Result<void> prepare_exec(Module& m) {
  const std::int32_t* offsets = nullptr;
  (void)run(nullptr, nullptr, nullptr, &offsets);
  const std::size_t size = m.code.size();
  std::vector<bool> starts(size + 1, false);
  std::vector<std::uint32_t> targets;
  m.exec.assign(m.code.begin(), m.code.end());
  for (std::size_t p = 0; p < size;) {
    std::uint32_t n = instruction_words(m.code.data() + p, size - p);
    if (n == 0) return kl::core::fail("malformed internal code");
    starts[p] = true;
    branch_targets(m.code.data() + p, targets);
    m.exec[p] = static_cast<std::uint32_t>(offsets[m.code[p]]);
    p += n;
  }
  for (std::uint32_t t : targets)
    if (t >= size || !starts[t]) return kl::core::fail("malformed internal code: branch target");
  for (const CompiledFunc& f : m.funcs)
    if (f.entry >= size || !starts[f.entry]) return kl::core::fail("malformed internal code: function entry");
  return {};
}

}  // namespace kl::wasm::engine
