#pragma once
// The WebAssembly 2.0 engine: decoding, validation, translation into a compact
// internal code, an interpreter over that code, WASI preview 1 host functions
// over in-memory streams, fuel metering, epoch interruption, resource limits
// and a checked serialised form of a compiled module.
//
// Thread safety: an Engine, a compiled Module and an InstancePre are immutable
// after creation and may be shared between threads (Engine::increment_epoch is
// atomic). A Store and everything living in it (instances, memories, tables,
// globals, functions) belongs to one thread at a time.
//
// The engine does no I/O of its own: the caller reads and writes files, and
// WASI standard streams are the buffers and pipes handed in by WasiConfig.

#include <any>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kl-core/error.hpp"

namespace kl::wasm::engine {

using kl::core::Error;
using kl::core::Result;

// ---------------------------------------------------------------------------
// Types and values

enum class ValType : std::uint8_t {
  I32 = 0x7F,
  I64 = 0x7E,
  F32 = 0x7D,
  F64 = 0x7C,
  V128 = 0x7B,
  FuncRef = 0x70,
  ExternRef = 0x6F,
};

// "i32", "i64", "f32", "f64", "v128", "funcref", "externref".
std::string_view val_type_name(ValType t);

struct FuncType {
  std::vector<ValType> params;
  std::vector<ValType> results;
  bool operator==(const FuncType&) const = default;
};

struct Limits {
  std::uint64_t min = 0;
  std::optional<std::uint64_t> max;
  bool operator==(const Limits&) const = default;
};

struct TableType {
  ValType element = ValType::FuncRef;
  Limits limits;  // in elements
};

struct MemoryType {
  Limits limits;  // in 64 KiB pages
};

struct GlobalType {
  ValType type = ValType::I32;
  bool mutable_ = false;
};

enum class ExternKind : std::uint8_t { Func = 0, Table = 1, Memory = 2, Global = 3 };

// A value crossing the boundary between the host and WebAssembly code.
// Numbers are held as their bit patterns (an i32 zero-extended into `bits`,
// floats as IEEE bits so NaN payloads survive). A reference is 0 when null;
// a funcref otherwise is an opaque handle of its store, an externref is the
// host's own number plus one (see Value::extern_ref).
struct Value {
  ValType type = ValType::I32;
  std::uint64_t bits = 0;
  std::uint64_t high = 0;  // upper 64 bits of a v128

  static Value i32(std::int32_t v) { return {ValType::I32, static_cast<std::uint32_t>(v), 0}; }
  static Value i64(std::int64_t v) { return {ValType::I64, static_cast<std::uint64_t>(v), 0}; }
  static Value f32_bits(std::uint32_t b) { return {ValType::F32, b, 0}; }
  static Value f64_bits(std::uint64_t b) { return {ValType::F64, b, 0}; }
  static Value f32(float v);
  static Value f64(double v);
  static Value v128(std::uint64_t low, std::uint64_t high_) { return {ValType::V128, low, high_}; }
  static Value null_ref(ValType t) { return {t, 0, 0}; }
  // An externref carrying the host's number `n` (never null).
  static Value extern_ref(std::uint64_t n) { return {ValType::ExternRef, n + 1, 0}; }

  std::int32_t as_i32() const { return static_cast<std::int32_t>(static_cast<std::uint32_t>(bits)); }
  std::int64_t as_i64() const { return static_cast<std::int64_t>(bits); }
  float as_f32() const;
  double as_f64() const;
  bool is_null() const { return bits == 0; }
  bool operator==(const Value&) const = default;
};

// ---------------------------------------------------------------------------
// Failures of a run

enum class TrapCode : std::uint8_t {
  Unreachable,               // "unreachable"
  MemoryOutOfBounds,         // "out of bounds memory access"
  TableOutOfBounds,          // "out of bounds table access"
  UninitializedElement,      // "uninitialized element" (call_indirect on null)
  IndirectCallTypeMismatch,  // "indirect call type mismatch"
  NullReference,             // "null reference"
  IntegerDivideByZero,       // "integer divide by zero"
  IntegerOverflow,           // "integer overflow"
  InvalidConversion,         // "invalid conversion to integer"
  StackExhausted,            // "call stack exhausted"
  OutOfFuel,                 // "all fuel consumed"
  Interrupt,                 // "interrupted: epoch deadline reached"
  Instantiation,             // instantiation failed (limits, allocation, segment bounds)
  Host,                      // a host function failed
  UndefinedElement,          // "undefined element" (call_indirect past the table's end)
};

std::string_view trap_code_text(TrapCode code);

// Payload of an Error that ended a call with a trap. The Error's message is
// the trap text; its causes (for Host traps) follow in the chain.
struct Trap {
  TrapCode code = TrapCode::Unreachable;
};

// Payload of an Error that ended a call because the module asked to exit the
// process (WASI proc_exit). Code 0 is a successful end.
struct ProcExit {
  std::int32_t code = 0;
};

// The payloads above, when the error carries one.
inline const Trap* trap_of(const Error& e) { return e.payload<Trap>(); }
inline const ProcExit* proc_exit_of(const Error& e) { return e.payload<ProcExit>(); }
// An Error carrying Trap{code} with the code's text as message.
Error make_trap(TrapCode code);
Error make_proc_exit(std::int32_t code);

// ---------------------------------------------------------------------------
// Engine

struct EngineConfig {
  // Count instructions against the store's fuel; a run that uses it all up
  // traps with OutOfFuel. Off: no fuel is consumed and set_fuel fails.
  bool fuel_metering = false;
  // Check the store's epoch deadline at every function entry and loop
  // back-edge; reaching it traps with Interrupt. Off: deadlines are ignored.
  bool epoch_interruption = false;
  // Largest number of nested WebAssembly calls; one more traps with
  // StackExhausted instead of exhausting the machine's stack.
  std::uint32_t max_call_depth = 20000;
  // Largest number of 64-bit operand and local slots of all active calls.
  std::uint32_t max_value_stack = 1u << 20;
};

class Engine {
 public:
  static Result<std::shared_ptr<Engine>> create(EngineConfig config);

  const EngineConfig& config() const { return config_; }

  // Adds one to the engine-wide epoch; any thread may call it while stores of
  // this engine run on others.
  void increment_epoch() { epoch_.fetch_add(1, std::memory_order_relaxed); }
  std::uint64_t epoch() const { return epoch_.load(std::memory_order_relaxed); }

  // Everything that decides whether serialised code fits this engine: the
  // format and engine versions, target, settings and enabled features. Equal
  // descriptions load each other's serialised modules; feed it to a hasher
  // for cache keys.
  const std::string& compatibility_description() const { return description_; }

  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

 private:
  explicit Engine(EngineConfig config);
  EngineConfig config_;
  std::string description_;
  std::atomic<std::uint64_t> epoch_{0};
};

// ---------------------------------------------------------------------------
// Modules

struct ImportDesc {
  std::string module;
  std::string name;
  ExternKind kind = ExternKind::Func;
  FuncType func;      // kind Func
  TableType table;    // kind Table
  MemoryType memory;  // kind Memory
  GlobalType global;  // kind Global
};

struct ExportDesc {
  std::string name;
  ExternKind kind = ExternKind::Func;
};

// A decoded, validated and translated module. Immutable; share it freely.
// Its code is specific to the engine settings it was compiled with.
class Module;
using ModulePtr = std::shared_ptr<const Module>;

const std::vector<ImportDesc>& module_imports(const Module& m);
const std::vector<ExportDesc>& module_exports(const Module& m);
// The SHA-256 digest of the module bytes it was compiled from (kept in the
// serialised form, so a loaded module can be matched against its source).
const std::array<std::uint8_t, 32>& module_digest(const Module& m);

// Decodes, validates and translates a binary module. The error's message is
// one line such as "function 3 at offset 0x1f2: type mismatch: expected i32,
// found i64".
Result<ModulePtr> compile(const Engine& engine, std::span<const std::uint8_t> bytes);

// The serialised form of a compiled module: format version, the engine's
// compatibility description, the SHA-256 digest of the original module bytes,
// the translated module, and a checksum over all of it.
Result<std::vector<std::uint8_t>> serialise(const Engine& engine, const Module& module);
// compile + serialise.
Result<std::vector<std::uint8_t>> precompile(const Engine& engine, std::span<const std::uint8_t> bytes);
// Loads a serialised module. Refuses (with an error, never by crashing) bytes
// that are truncated, damaged, of another format version or of an engine
// with another compatibility description; every length is checked before
// anything is allocated for it.
Result<ModulePtr> deserialise(const Engine& engine, std::span<const std::uint8_t> bytes);

// ---------------------------------------------------------------------------
// Store objects: handles into one Store, valid while it lives.

struct Func {
  std::uint32_t index = UINT32_MAX;
};
struct Table {
  std::uint32_t index = UINT32_MAX;
};
struct Memory {
  std::uint32_t index = UINT32_MAX;
};
struct Global {
  std::uint32_t index = UINT32_MAX;
};
struct Instance {
  std::uint32_t index = UINT32_MAX;
};
struct Extern {
  ExternKind kind = ExternKind::Func;
  std::uint32_t index = UINT32_MAX;
};

// ---------------------------------------------------------------------------
// WASI preview 1 context

struct WasiTimestamp {
  std::uint64_t seconds = 0;
  std::uint32_t nanoseconds = 0;
};

// An output stream of fixed capacity that the host reads after the run.
class WasiOutputPipe {
 public:
  virtual ~WasiOutputPipe() = default;
  // Bytes it can still take; 0 means it is closed (full).
  virtual std::uint64_t writable() const = 0;
  // Appends all of `bytes` and returns true, or stores none and returns false.
  virtual bool write(std::span<const std::uint8_t> bytes) = 0;
};

class WasiWallClock {
 public:
  virtual ~WasiWallClock() = default;
  virtual WasiTimestamp now() = 0;
  virtual std::uint64_t resolution_ns() const { return 1; }
};

class WasiRandom {
 public:
  virtual ~WasiRandom() = default;
  virtual void fill(std::span<std::uint8_t> out) = 0;
};

// What a module run under WASI preview 1 can observe. There is deliberately
// no environment, no preopened directory and no socket: path and socket
// calls answer as for a process without any (EBADF, ENOTDIR, ENOTSUP).
struct WasiConfig {
  std::vector<std::string> args;
  std::vector<std::uint8_t> stdin_bytes;  // then end of input
  std::shared_ptr<WasiOutputPipe> stdout_pipe;  // null: writes fail with EBADF
  std::shared_ptr<WasiOutputPipe> stderr_pipe;  // null: writes fail with EBADF
  std::shared_ptr<WasiWallClock> wall_clock;    // null: the host's real clock
  std::shared_ptr<WasiRandom> random;           // random_get; null: zero bytes
  // The non-cryptographic source and seed; preview 1 has no call that reads
  // them, they are kept so the context is complete.
  std::shared_ptr<WasiRandom> insecure_random;
  std::array<std::uint64_t, 2> insecure_random_seed{0, 0};
  // The monotonic clock is always the host's real one.
};

// ---------------------------------------------------------------------------
// Store

struct ResourceLimits {
  // Largest size any linear memory may reach; larger growth is refused
  // (memory.grow answers -1) and a larger initial size fails instantiation.
  std::uint64_t max_memory_bytes = std::uint64_t{1} << 32;
  // Largest number of elements of any table, same rules as memories. The
  // engine itself never lets a table exceed 10,000,000 elements.
  std::uint64_t max_table_elements = UINT32_MAX;
  // Counts of objects the store may hold (host-created ones included).
  std::uint32_t max_instances = 10000;
  std::uint32_t max_tables = 10000;
  std::uint32_t max_memories = 10000;
  // A refused growth traps instead of answering -1.
  bool trap_on_grow_failure = false;
};

class Store;

// What a host function sees of its caller.
class Caller {
 public:
  Store& store() { return store_; }
  // The calling instance's memory 0 as it is now (empty when it has none).
  // Growing memory invalidates the span.
  std::span<std::uint8_t> memory();
  Instance instance() const { return instance_; }

  Caller(Store& store, Instance instance) : store_(store), instance_(instance) {}

 private:
  Store& store_;
  Instance instance_;
};

// A host function: reads `params`, writes every entry of `results` (already
// sized to the type), and fails with an Error to end the run: an error
// carrying ProcExit or Trap keeps its payload; any other error becomes a
// trap of code Host whose causes are that error's chain.
using HostFunc = std::function<Result<void>(Caller&, std::span<const Value> params, std::span<Value> results)>;

struct StoreState;  // the store's insides (engine-internal)

class Store {
 public:
  explicit Store(std::shared_ptr<Engine> engine);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  Engine& engine() const;

  // The host's own data for this run (for example its HostState).
  std::any& data();

  void set_limits(const ResourceLimits& limits);
  const ResourceLimits& limits() const;

  // Fuel: fails when the engine has fuel metering off. A new store has 0.
  Result<void> set_fuel(std::uint64_t fuel);
  Result<std::uint64_t> get_fuel() const;

  // The deadline is the engine's current epoch plus `ticks`; reaching it
  // makes running code trap with Interrupt. A new store has no deadline.
  void set_epoch_deadline(std::uint64_t ticks);

  // The WASI context that the wasi_snapshot_preview1 functions reach.
  void set_wasi(WasiConfig config);

  // Objects created by the host (for example the "spectest" module).
  Result<Func> create_host_func(FuncType type, HostFunc func);
  Result<Memory> create_memory(const MemoryType& type);
  Result<Table> create_table(const TableType& type, Value init);
  Result<Global> create_global(const GlobalType& type, Value value);

  // Exports of an instance.
  std::optional<Extern> get_export(Instance instance, std::string_view name) const;
  // The exported function `name`; an error when there is none.
  Result<Func> get_func(Instance instance, std::string_view name) const;
  const FuncType& func_type(Func func) const;

  // Calls a function with arguments of its parameter types. The error of a
  // trap carries Trap, that of a process exit ProcExit; a wrong number or
  // type of arguments, or a funcref that is not of this store, is an error
  // without payload.
  Result<std::vector<Value>> call(Func func, std::span<const Value> args);

  Value global_get(Global global) const;
  Result<void> global_set(Global global, Value value);
  std::span<std::uint8_t> memory_data(Memory memory);
  // Grows a memory by `pages` 64 KiB pages, as memory.grow does, within its
  // maximum and the store's limits: its old size in pages, or nothing when
  // the growth is refused (trap_on_grow_failure does not apply here). Spans
  // of the memory taken before are invalid afterwards.
  std::optional<std::uint64_t> memory_grow(Memory memory, std::uint64_t pages);
  std::uint64_t table_size(Table table) const;

  StoreState& state() { return *state_; }

 private:
  friend class Linker;
  std::unique_ptr<StoreState> state_;
};

// ---------------------------------------------------------------------------
// Linking and instantiation

class Linker;

// A module with all of its imports resolved against a linker; instantiate it
// into any store of the same engine. Immutable and shareable between threads
// when it was made from host functions only.
class InstancePre {
 public:
  const Module& module() const { return *module_; }
  const ModulePtr& module_ptr() const { return module_; }
  // Instantiates: allocates memories, tables and globals within the store's
  // limits, copies active segments and runs the start function. A failure is
  // an error carrying Trap (code Instantiation for refused allocations and
  // out-of-bounds segments) or ProcExit.
  Result<Instance> instantiate(Store& store) const;

  struct Resolved;  // engine-internal
  InstancePre(ModulePtr module, std::shared_ptr<const Resolved> resolved)
      : module_(std::move(module)), resolved_(std::move(resolved)) {}
  const Resolved& resolved() const { return *resolved_; }

 private:
  ModulePtr module_;
  std::shared_ptr<const Resolved> resolved_;
};
using InstancePrePtr = std::shared_ptr<const InstancePre>;

class Linker {
 public:
  explicit Linker(std::shared_ptr<Engine> engine);
  ~Linker();
  Linker(Linker&&) noexcept;
  Linker& operator=(Linker&&) noexcept;

  // A host function under module/name; defining a name twice is an error.
  Result<void> define_func(std::string_view module, std::string_view name, FuncType type, HostFunc func);
  // An object of `store` under module/name (for example a registered
  // instance's export). A linker holding such definitions only instantiates
  // into that store.
  Result<void> define(const Store& store, std::string_view module, std::string_view name, Extern item);
  // Every export of `instance` under `module`.
  Result<void> define_instance(const Store& store, std::string_view module, Instance instance);

  // Resolves every import of `module`: an import with no definition, or one
  // of another kind or type, is an error naming it ("unknown import
  // \"env\" \"f\"", "incompatible import type for \"m\" \"x\"").
  Result<InstancePrePtr> instantiate_pre(ModulePtr module) const;
  // instantiate_pre + instantiate.
  Result<Instance> instantiate(Store& store, ModulePtr module) const;

  struct Definitions;  // engine-internal
 private:
  std::shared_ptr<Engine> engine_;
  std::unique_ptr<Definitions> defs_;
};

// Defines every function of "wasi_snapshot_preview1" in `linker`; the
// functions reach the WASI context of the calling store (Store::set_wasi).
Result<void> add_wasi(Linker& linker);

}  // namespace kl::wasm::engine
