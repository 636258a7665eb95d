// The store and its objects, the linker and instantiation.
#include <bit>
#include <cstdlib>
#include <new>

#include "kl-wasm/engine/internal.hpp"

namespace kl::wasm::engine {

// ---------------------------------------------------------------------------
// Values and errors

std::string_view val_type_name(ValType t) {
  switch (t) {
    case ValType::I32: return "i32";
    case ValType::I64: return "i64";
    case ValType::F32: return "f32";
    case ValType::F64: return "f64";
    case ValType::V128: return "v128";
    case ValType::FuncRef: return "funcref";
    case ValType::ExternRef: return "externref";
  }
  return "unknown";
}

Value Value::f32(float v) { return f32_bits(std::bit_cast<std::uint32_t>(v)); }
Value Value::f64(double v) { return f64_bits(std::bit_cast<std::uint64_t>(v)); }
float Value::as_f32() const { return std::bit_cast<float>(static_cast<std::uint32_t>(bits)); }
double Value::as_f64() const { return std::bit_cast<double>(bits); }

std::string_view trap_code_text(TrapCode code) {
  switch (code) {
    case TrapCode::Unreachable: return "unreachable";
    case TrapCode::MemoryOutOfBounds: return "out of bounds memory access";
    case TrapCode::TableOutOfBounds: return "out of bounds table access";
    case TrapCode::UninitializedElement: return "uninitialized element";
    case TrapCode::IndirectCallTypeMismatch: return "indirect call type mismatch";
    case TrapCode::NullReference: return "null reference";
    case TrapCode::IntegerDivideByZero: return "integer divide by zero";
    case TrapCode::IntegerOverflow: return "integer overflow";
    case TrapCode::InvalidConversion: return "invalid conversion to integer";
    case TrapCode::StackExhausted: return "call stack exhausted";
    case TrapCode::OutOfFuel: return "all fuel consumed";
    case TrapCode::Interrupt: return "interrupted: epoch deadline reached";
    case TrapCode::Instantiation: return "instantiation failed";
    case TrapCode::Host: return "host function failed";
    case TrapCode::UndefinedElement: return "undefined element";
  }
  return "trap";
}

Error make_trap(TrapCode code) { return Error::with_payload(std::string(trap_code_text(code)), Trap{code}); }
Error make_proc_exit(std::int32_t code) {
  return Error::with_payload(fmt::format("process exited with code {}", code), ProcExit{code});
}

namespace {
Error instantiation_error(std::string message) {
  return Error::with_payload(std::move(message), Trap{TrapCode::Instantiation});
}
}  // namespace

// ---------------------------------------------------------------------------
// Engine

// Bumped whenever the internal code or the serialised layout changes.
constexpr int kEngineVersion = 4;

Engine::Engine(EngineConfig config) : config_(config) {
  description_ = fmt::format(
      "kl-wasm-engine {}; target x86_64-unknown-linux-gnu; interpreter; "
      "fuel_metering={}; epoch_interruption={}; max_call_depth={}; max_value_stack={}; "
      "features=mvp,mutable-global,sign-ext,sat-float-to-int,bulk-memory,reference-types,multi-value,simd",
      kEngineVersion, config_.fuel_metering, config_.epoch_interruption, config_.max_call_depth,
      config_.max_value_stack);
}

Result<std::shared_ptr<Engine>> Engine::create(EngineConfig config) {
  if (config.max_call_depth == 0 || config.max_value_stack < 1024)
    return kl::core::fail("engine settings: call depth and value stack must not be empty");
  return std::shared_ptr<Engine>(new Engine(config));
}

const std::vector<ImportDesc>& module_imports(const Module& m) { return m.imports; }
const std::vector<ExportDesc>& module_exports(const Module& m) { return m.exports; }
const std::array<std::uint8_t, 32>& module_digest(const Module& m) { return m.digest; }

// ---------------------------------------------------------------------------
// Store objects

MemInst::~MemInst() { std::free(data); }

std::uint32_t StoreState::type_id(const FuncType& t) {
  auto [it, inserted] = type_ids.emplace(t, static_cast<std::uint32_t>(type_ids.size()));
  return it->second;
}

FuncInst* StoreState::add_host_func(std::shared_ptr<const FuncType> type, std::shared_ptr<const HostFunc> func) {
  auto f = std::make_unique<FuncInst>();
  f->index = static_cast<std::uint32_t>(funcs.size());
  f->type_id = type_id(*type);
  f->type = type.get();
  f->host_type = std::move(type);
  f->host = std::move(func);
  funcs.push_back(std::move(f));
  return funcs.back().get();
}

Result<TableInst*> StoreState::add_table(const TableType& type, std::uint64_t init) {
  if (tables.size() >= limits.max_tables) return std::unexpected(instantiation_error("too many tables in the store"));
  if (type.limits.min > limits.max_table_elements || type.limits.min > kMaxTableElements)
    return std::unexpected(instantiation_error("table minimum size exceeds the store's limit"));
  auto t = std::make_unique<TableInst>();
  t->index = static_cast<std::uint32_t>(tables.size());
  t->type = type;
  try {
    t->elems.assign(type.limits.min, init);
  } catch (const std::bad_alloc&) {
    return std::unexpected(instantiation_error("cannot allocate the table"));
  }
  tables.push_back(std::move(t));
  return tables.back().get();
}

Result<MemInst*> StoreState::add_memory(const MemoryType& type) {
  if (mems.size() >= limits.max_memories)
    return std::unexpected(instantiation_error("too many memories in the store"));
  std::uint64_t bytes = type.limits.min * kPageSize;
  if (bytes > limits.max_memory_bytes)
    return std::unexpected(instantiation_error(
        fmt::format("memory minimum size of {} pages exceeds the limit of {} bytes", type.limits.min,
                    limits.max_memory_bytes)));
  auto m = std::make_unique<MemInst>();
  m->index = static_cast<std::uint32_t>(mems.size());
  m->type = type;
  if (bytes) {
    m->data = static_cast<std::uint8_t*>(std::calloc(bytes, 1));
    if (!m->data) return std::unexpected(instantiation_error("cannot allocate the linear memory"));
  }
  m->size = bytes;
  mems.push_back(std::move(m));
  return mems.back().get();
}

GlobalInst* StoreState::add_global(const GlobalType& type, std::uint64_t lo, std::uint64_t hi) {
  auto g = std::make_unique<GlobalInst>();
  g->index = static_cast<std::uint32_t>(globals.size());
  g->type = type;
  g->lo = lo;
  g->hi = hi;
  globals.push_back(std::move(g));
  return globals.back().get();
}

std::int64_t memory_grow(StoreState& store, MemInst& mem, std::uint64_t pages) {
  std::uint64_t old = mem.size / kPageSize;
  if (pages == 0) return static_cast<std::int64_t>(old);
  std::uint64_t max = mem.type.limits.max.value_or(kMaxPages);
  std::uint64_t want = old + pages;
  if (want > max || want > kMaxPages) return -1;
  std::uint64_t bytes = want * kPageSize;
  if (bytes > store.limits.max_memory_bytes) return -1;
  auto* p = static_cast<std::uint8_t*>(std::realloc(mem.data, bytes));
  if (!p) return -1;
  std::memset(p + mem.size, 0, bytes - mem.size);
  mem.data = p;
  mem.size = bytes;
  return static_cast<std::int64_t>(old);
}

std::int64_t table_grow(StoreState& store, TableInst& table, std::uint64_t n, std::uint64_t init) {
  std::uint64_t old = table.elems.size();
  std::uint64_t want = old + n;
  std::uint64_t max = table.type.limits.max.value_or(UINT32_MAX);
  if (want > max || want > kMaxTableElements || want > store.limits.max_table_elements) return -1;
  try {
    table.elems.resize(want, init);
  } catch (const std::bad_alloc&) {
    return -1;
  } catch (const std::length_error&) {
    return -1;
  }
  return static_cast<std::int64_t>(old);
}

// ---------------------------------------------------------------------------
// Store

namespace {
std::atomic<std::uint64_t> next_store_id{1};

std::uint64_t ref_bits(const Value& v) { return v.bits; }

// A funcref from the host must be null or a function of this store: the
// interpreter calls through it without further checks.
bool valid_ref(const StoreState& st, const Value& v) {
  if (v.type != ValType::FuncRef || v.bits == 0) return true;
  for (const auto& f : st.funcs)
    if (reinterpret_cast<std::uint64_t>(f.get()) == v.bits) return true;
  return false;
}
}  // namespace

std::span<std::uint8_t> Caller::memory() {
  StoreState& st = store_.state();
  if (instance_.index >= st.instances.size()) return {};
  InstanceInst& inst = *st.instances[instance_.index];
  if (inst.mems.empty()) return {};
  return {inst.mems[0]->data, inst.mems[0]->size};
}

Store::Store(std::shared_ptr<Engine> engine) : state_(std::make_unique<StoreState>()) {
  state_->owner = this;
  state_->engine = std::move(engine);
  state_->id = next_store_id.fetch_add(1);
}
Store::~Store() = default;
Engine& Store::engine() const { return *state_->engine; }
std::any& Store::data() { return state_->data; }
void Store::set_limits(const ResourceLimits& limits) { state_->limits = limits; }
const ResourceLimits& Store::limits() const { return state_->limits; }

Result<void> Store::set_fuel(std::uint64_t fuel) {
  if (!state_->engine->config().fuel_metering) return kl::core::fail("fuel metering is not enabled in this engine");
  state_->fuel = fuel;
  return {};
}
Result<std::uint64_t> Store::get_fuel() const {
  if (!state_->engine->config().fuel_metering) return kl::core::fail("fuel metering is not enabled in this engine");
  return state_->fuel;
}
void Store::set_epoch_deadline(std::uint64_t ticks) {
  if (!state_->engine->config().epoch_interruption) return;
  std::uint64_t now = state_->engine->epoch();
  state_->deadline = ticks > UINT64_MAX - now ? UINT64_MAX : now + ticks;
}

Result<Func> Store::create_host_func(FuncType type, HostFunc func) {
  auto* f = state_->add_host_func(std::make_shared<const FuncType>(std::move(type)),
                                  std::make_shared<const HostFunc>(std::move(func)));
  return Func{f->index};
}
Result<Memory> Store::create_memory(const MemoryType& type) {
  auto m = state_->add_memory(type);
  if (!m) return std::unexpected(m.error());
  return Memory{(*m)->index};
}
Result<Table> Store::create_table(const TableType& type, Value init) {
  if (init.type != type.element || !valid_ref(*state_, init)) return kl::core::fail("invalid table initial value");
  auto t = state_->add_table(type, ref_bits(init));
  if (!t) return std::unexpected(t.error());
  return Table{(*t)->index};
}
Result<Global> Store::create_global(const GlobalType& type, Value value) {
  if (value.type != type.type || !valid_ref(*state_, value)) return kl::core::fail("invalid global value");
  return Global{state_->add_global(type, value.bits, value.high)->index};
}

std::optional<Extern> Store::get_export(Instance instance, std::string_view name) const {
  if (instance.index >= state_->instances.size()) return std::nullopt;
  const auto& exports = state_->instances[instance.index]->exports;
  auto it = exports.find(std::string(name));
  if (it == exports.end()) return std::nullopt;
  return it->second;
}

Result<Func> Store::get_func(Instance instance, std::string_view name) const {
  auto e = get_export(instance, name);
  if (!e) return kl::core::failf("no export named \"{}\"", name);
  if (e->kind != ExternKind::Func) return kl::core::failf("export \"{}\" is not a function", name);
  return Func{e->index};
}

const FuncType& Store::func_type(Func func) const { return *state_->funcs.at(func.index)->type; }

Result<std::vector<Value>> Store::call(Func func, std::span<const Value> args) {
  if (func.index >= state_->funcs.size()) return kl::core::fail("unknown function handle");
  FuncInst& f = *state_->funcs[func.index];
  const FuncType& t = *f.type;
  if (args.size() != t.params.size())
    return kl::core::failf("function expects {} arguments, {} given", t.params.size(), args.size());
  std::uint32_t in_slots = 0, out_slots = 0;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (!valid_ref(*state_, args[i])) return kl::core::failf("argument {} is not a function of this store", i);
    if (args[i].type != t.params[i])
      return kl::core::failf("argument {} has type {}, the function expects {}", i, val_type_name(args[i].type),
                             val_type_name(t.params[i]));
    in_slots += slots_of(t.params[i]);
  }
  for (ValType r : t.results) out_slots += slots_of(r);
  std::vector<std::uint64_t> buf(std::max(in_slots, out_slots) + 1);
  std::size_t k = 0;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::uint64_t bits = args[i].bits;
    if (t.params[i] == ValType::I32 || t.params[i] == ValType::F32) bits &= 0xFFFFFFFFull;
    buf[k++] = bits;
    if (t.params[i] == ValType::V128) buf[k++] = args[i].high;
  }
  auto ok = invoke(*state_, f, buf.data());
  if (!ok) return std::unexpected(ok.error());
  std::vector<Value> out;
  out.reserve(t.results.size());
  k = 0;
  for (ValType r : t.results) {
    Value v{r, buf[k++], 0};
    if (r == ValType::I32 || r == ValType::F32) v.bits &= 0xFFFFFFFFull;
    if (r == ValType::V128) v.high = buf[k++];
    out.push_back(v);
  }
  return out;
}

Value Store::global_get(Global global) const {
  const GlobalInst& g = *state_->globals.at(global.index);
  Value v{g.type.type, g.lo, g.hi};
  if (v.type == ValType::I32 || v.type == ValType::F32) v.bits &= 0xFFFFFFFFull;
  return v;
}
Result<void> Store::global_set(Global global, Value value) {
  GlobalInst& g = *state_->globals.at(global.index);
  if (!g.type.mutable_) return kl::core::fail("global is immutable");
  if (value.type != g.type.type) return kl::core::fail("type mismatch in global_set");
  if (!valid_ref(*state_, value)) return kl::core::fail("the value is not a function of this store");
  g.lo = value.bits;
  g.hi = value.high;
  return {};
}
std::span<std::uint8_t> Store::memory_data(Memory memory) {
  MemInst& m = *state_->mems.at(memory.index);
  return {m.data, m.size};
}
std::optional<std::uint64_t> Store::memory_grow(Memory memory, std::uint64_t pages) {
  std::int64_t old = engine::memory_grow(*state_, *state_->mems.at(memory.index), pages);
  if (old < 0) return std::nullopt;
  return static_cast<std::uint64_t>(old);
}
std::uint64_t Store::table_size(Table table) const { return state_->tables.at(table.index)->elems.size(); }

// ---------------------------------------------------------------------------
// Linker

namespace {

struct Definition {
  ExternKind kind = ExternKind::Func;
  // Host functions.
  std::shared_ptr<const FuncType> type;
  std::shared_ptr<const HostFunc> func;
  // Objects of one store.
  std::uint64_t store_id = 0;
  std::uint32_t index = UINT32_MAX;
  FuncType store_func_type;
};

std::string key_of(std::string_view module, std::string_view name) {
  std::string k;
  k.reserve(module.size() + name.size() + 1);
  k.append(module);
  k.push_back('\0');
  k.append(name);
  return k;
}

bool limits_fit(const Limits& actual, const Limits& wanted) {
  if (actual.min < wanted.min) return false;
  if (wanted.max) {
    if (!actual.max || *actual.max > *wanted.max) return false;
  }
  return true;
}

}  // namespace

struct Linker::Definitions {
  std::unordered_map<std::string, Definition> defs;
};

struct InstancePre::Resolved {
  std::vector<Definition> imports;  // one per import of the module, in order
  std::uint64_t store_id = 0;       // non-zero when bound to one store
};

Linker::Linker(std::shared_ptr<Engine> engine) : engine_(std::move(engine)), defs_(std::make_unique<Definitions>()) {}
Linker::~Linker() = default;
Linker::Linker(Linker&&) noexcept = default;
Linker& Linker::operator=(Linker&&) noexcept = default;

Result<void> Linker::define_func(std::string_view module, std::string_view name, FuncType type, HostFunc func) {
  Definition d;
  d.kind = ExternKind::Func;
  d.type = std::make_shared<const FuncType>(std::move(type));
  d.func = std::make_shared<const HostFunc>(std::move(func));
  if (!defs_->defs.emplace(key_of(module, name), std::move(d)).second)
    return kl::core::failf("\"{}\" \"{}\" is defined twice", module, name);
  return {};
}

Result<void> Linker::define(const Store& store, std::string_view module, std::string_view name, Extern item) {
  Definition d;
  d.kind = item.kind;
  d.store_id = store.state_->id;
  d.index = item.index;
  if (item.kind == ExternKind::Func) d.store_func_type = store.func_type(Func{item.index});
  defs_->defs[key_of(module, name)] = std::move(d);
  return {};
}

Result<void> Linker::define_instance(const Store& store, std::string_view module, Instance instance) {
  if (instance.index >= store.state_->instances.size()) return kl::core::fail("unknown instance");
  for (const auto& [name, ext] : store.state_->instances[instance.index]->exports) {
    auto ok = define(store, module, name, ext);
    if (!ok) return ok;
  }
  return {};
}

Result<InstancePrePtr> Linker::instantiate_pre(ModulePtr module) const {
  if (module->engine_description != engine_->compatibility_description())
    return kl::core::fail("the module was compiled for an engine with other settings");
  auto resolved = std::make_shared<InstancePre::Resolved>();
  for (const ImportDesc& imp : module->imports) {
    auto it = defs_->defs.find(key_of(imp.module, imp.name));
    if (it == defs_->defs.end()) return kl::core::failf("unknown import \"{}\" \"{}\"", imp.module, imp.name);
    const Definition& d = it->second;
    if (d.kind != imp.kind) return kl::core::failf("incompatible import type for \"{}\" \"{}\"", imp.module, imp.name);
    if (d.kind == ExternKind::Func) {
      const FuncType& have = d.type ? *d.type : d.store_func_type;
      if (!(have == imp.func))
        return kl::core::failf("incompatible import type for \"{}\" \"{}\"", imp.module, imp.name);
    }
    if (d.store_id) {
      if (resolved->store_id && resolved->store_id != d.store_id)
        return kl::core::fail("imports from two different stores");
      resolved->store_id = d.store_id;
    }
    resolved->imports.push_back(d);
  }
  return std::make_shared<const InstancePre>(std::move(module), std::move(resolved));
}

Result<Instance> Linker::instantiate(Store& store, ModulePtr module) const {
  auto pre = instantiate_pre(std::move(module));
  if (!pre) return std::unexpected(pre.error());
  return (*pre)->instantiate(store);
}

// ---------------------------------------------------------------------------
// Instantiation

namespace {

std::uint64_t eval_const(const InstanceInst& inst, const ConstExpr& e, std::uint64_t* hi = nullptr) {
  switch (e.kind) {
    case ConstExpr::Value_:
      if (hi) *hi = e.hi;
      return e.lo;
    case ConstExpr::GlobalGet:
      if (hi) *hi = inst.globals[e.index]->hi;
      return inst.globals[e.index]->lo;
    case ConstExpr::RefFunc: return reinterpret_cast<std::uint64_t>(inst.funcs[e.index]);
  }
  return 0;
}

Error link_error(const ImportDesc& imp) {
  return instantiation_error(fmt::format("incompatible import type for \"{}\" \"{}\"", imp.module, imp.name));
}

}  // namespace

Result<Instance> InstancePre::instantiate(Store& store) const {
  StoreState& st = store.state();
  const Module& m = *module_;
  if (m.engine_description != st.engine->compatibility_description())
    return std::unexpected(instantiation_error("the module was compiled for an engine with other settings"));
  if (resolved_->store_id && resolved_->store_id != st.id)
    return std::unexpected(instantiation_error("the linker holds objects of another store"));
  if (st.instances.size() >= st.limits.max_instances)
    return std::unexpected(instantiation_error("too many instances in the store"));

  auto owned = std::make_unique<InstanceInst>();
  InstanceInst& inst = *owned;
  inst.index = static_cast<std::uint32_t>(st.instances.size());
  inst.module = module_;
  st.instances.push_back(std::move(owned));

  inst.type_ids.reserve(m.types.size());
  for (const FuncType& t : m.types) inst.type_ids.push_back(st.type_id(t));

  // Imports, in the module's order.
  for (std::size_t i = 0; i < m.imports.size(); ++i) {
    const ImportDesc& imp = m.imports[i];
    const Definition& d = resolved_->imports[i];
    switch (imp.kind) {
      case ExternKind::Func:
        if (d.func) {
          inst.funcs.push_back(st.add_host_func(d.type, d.func));
        } else {
          inst.funcs.push_back(st.funcs.at(d.index).get());
        }
        break;
      case ExternKind::Table: {
        TableInst* t = st.tables.at(d.index).get();
        Limits now{t->elems.size(), t->type.limits.max};
        if (t->type.element != imp.table.element || !limits_fit(now, imp.table.limits))
          return std::unexpected(link_error(imp));
        inst.tables.push_back(t);
        break;
      }
      case ExternKind::Memory: {
        MemInst* mem = st.mems.at(d.index).get();
        Limits now{mem->size / kPageSize, mem->type.limits.max};
        if (!limits_fit(now, imp.memory.limits)) return std::unexpected(link_error(imp));
        inst.mems.push_back(mem);
        break;
      }
      case ExternKind::Global: {
        GlobalInst* g = st.globals.at(d.index).get();
        if (g->type.type != imp.global.type || g->type.mutable_ != imp.global.mutable_)
          return std::unexpected(link_error(imp));
        inst.globals.push_back(g);
        break;
      }
    }
  }

  // Defined functions.
  for (std::size_t i = 0; i < m.funcs.size(); ++i) {
    const CompiledFunc& cf = m.funcs[i];
    auto f = std::make_unique<FuncInst>();
    f->index = static_cast<std::uint32_t>(st.funcs.size());
    f->type_id = inst.type_ids[cf.type_index];
    f->type = &m.types[cf.type_index];
    f->instance = &inst;
    f->compiled = &cf;
    f->code = m.exec.data() + cf.entry;
    inst.funcs.push_back(f.get());
    st.funcs.push_back(std::move(f));
  }
  for (std::size_t i = 0; i < m.global_inits.size(); ++i) {
    std::uint64_t hi = 0;
    std::uint64_t lo = eval_const(inst, m.global_inits[i], &hi);
    inst.globals.push_back(st.add_global(m.globals[m.imported_globals + i], lo, hi));
  }
  for (std::size_t i = m.imported_tables; i < m.tables.size(); ++i) {
    auto t = st.add_table(m.tables[i], 0);
    if (!t) return std::unexpected(t.error());
    inst.tables.push_back(*t);
  }
  for (std::size_t i = m.imported_memories; i < m.memories.size(); ++i) {
    auto mem = st.add_memory(m.memories[i]);
    if (!mem) return std::unexpected(mem.error());
    inst.mems.push_back(*mem);
  }
  for (const ExportEntry& e : m.export_entries) {
    std::uint32_t index = 0;
    switch (e.kind) {
      case ExternKind::Func: index = inst.funcs[e.index]->index; break;
      case ExternKind::Table: index = inst.tables[e.index]->index; break;
      case ExternKind::Memory: index = inst.mems[e.index]->index; break;
      case ExternKind::Global: index = inst.globals[e.index]->index; break;
    }
    inst.exports.emplace(e.name, Extern{e.kind, index});
  }

  // Segments, in order; a failing one ends instantiation but what the ones
  // before it wrote stays.
  inst.elems.resize(m.elems.size());
  for (std::size_t i = 0; i < m.elems.size(); ++i) {
    const ElemSegment& seg = m.elems[i];
    std::vector<std::uint64_t> refs;
    refs.reserve(seg.items.size());
    for (const ConstExpr& e : seg.items) refs.push_back(eval_const(inst, e));
    if (seg.mode == SegmentMode::Passive) {
      inst.elems[i] = std::move(refs);
      continue;
    }
    if (seg.mode == SegmentMode::Declarative) continue;
    std::uint64_t offset = static_cast<std::uint32_t>(eval_const(inst, seg.offset));
    TableInst* t = inst.tables[seg.table];
    if (offset + refs.size() > t->elems.size()) return std::unexpected(make_trap(TrapCode::TableOutOfBounds));
    std::copy(refs.begin(), refs.end(), t->elems.begin() + static_cast<std::ptrdiff_t>(offset));
  }
  inst.data_dropped.assign(m.datas.size(), false);
  for (std::size_t i = 0; i < m.datas.size(); ++i) {
    const DataSegment& seg = m.datas[i];
    if (seg.mode != SegmentMode::Active) continue;
    inst.data_dropped[i] = true;
    std::uint64_t offset = static_cast<std::uint32_t>(eval_const(inst, seg.offset));
    MemInst* mem = inst.mems[seg.memory];
    if (offset + seg.bytes.size() > mem->size) return std::unexpected(make_trap(TrapCode::MemoryOutOfBounds));
    if (!seg.bytes.empty()) std::memcpy(mem->data + offset, seg.bytes.data(), seg.bytes.size());
  }
  if (m.start) {
    std::uint64_t none[1] = {0};
    auto ok = invoke(st, *inst.funcs[*m.start], none);
    if (!ok) return std::unexpected(ok.error());
  }
  return Instance{inst.index};
}

}  // namespace kl::wasm::engine
