// Placeholder bodies of the engine's entry points while the decoder, the
// validator and the interpreter are being written.
#include "kl-wasm/engine/engine.hpp"

#include <bit>

namespace kl::wasm::engine {

namespace {
Error not_ready() { return Error("the WebAssembly engine is not available yet"); }
}  // namespace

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
  return "?";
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
  }
  return "trap";
}

Error make_trap(TrapCode code) { return Error::with_payload(std::string(trap_code_text(code)), Trap{code}); }
Error make_proc_exit(std::int32_t code) {
  return Error::with_payload(fmt::format("exited with code {}", code), ProcExit{code});
}

Engine::Engine(EngineConfig config) : config_(config) {
  description_ = fmt::format("kl-wasm-engine 0; fuel={} epoch={} depth={} stack={}", config_.fuel_metering,
                             config_.epoch_interruption, config_.max_call_depth, config_.max_value_stack);
}
Result<std::shared_ptr<Engine>> Engine::create(EngineConfig config) {
  return std::shared_ptr<Engine>(new Engine(config));
}

class Module {
 public:
  std::vector<ImportDesc> imports;
  std::vector<ExportDesc> exports;
};
const std::vector<ImportDesc>& module_imports(const Module& m) { return m.imports; }
const std::vector<ExportDesc>& module_exports(const Module& m) { return m.exports; }

Result<ModulePtr> compile(const Engine&, std::span<const std::uint8_t>) { return std::unexpected(not_ready()); }
Result<std::vector<std::uint8_t>> serialise(const Engine&, const Module&) { return std::unexpected(not_ready()); }
Result<std::vector<std::uint8_t>> precompile(const Engine&, std::span<const std::uint8_t>) {
  return std::unexpected(not_ready());
}
Result<ModulePtr> deserialise(const Engine&, std::span<const std::uint8_t>) { return std::unexpected(not_ready()); }

std::span<std::uint8_t> Caller::memory() { return {}; }

struct StoreState {
  std::shared_ptr<Engine> engine;
  std::any data;
  ResourceLimits limits;
  FuncType empty_type;
};

Store::Store(std::shared_ptr<Engine> engine) : state_(std::make_unique<StoreState>()) {
  state_->engine = std::move(engine);
}
Store::~Store() = default;
Engine& Store::engine() const { return *state_->engine; }
std::any& Store::data() { return state_->data; }
void Store::set_limits(const ResourceLimits& limits) { state_->limits = limits; }
const ResourceLimits& Store::limits() const { return state_->limits; }
Result<void> Store::set_fuel(std::uint64_t) { return std::unexpected(not_ready()); }
Result<std::uint64_t> Store::get_fuel() const { return std::unexpected(not_ready()); }
void Store::set_epoch_deadline(std::uint64_t) {}
void Store::set_wasi(WasiConfig) {}
Result<Func> Store::create_host_func(FuncType, HostFunc) { return std::unexpected(not_ready()); }
Result<Memory> Store::create_memory(const MemoryType&) { return std::unexpected(not_ready()); }
Result<Table> Store::create_table(const TableType&, Value) { return std::unexpected(not_ready()); }
Result<Global> Store::create_global(const GlobalType&, Value) { return std::unexpected(not_ready()); }
std::optional<Extern> Store::get_export(Instance, std::string_view) const { return std::nullopt; }
Result<Func> Store::get_func(Instance, std::string_view) const { return std::unexpected(not_ready()); }
const FuncType& Store::func_type(Func) const { return state_->empty_type; }
Result<std::vector<Value>> Store::call(Func, std::span<const Value>) { return std::unexpected(not_ready()); }
Value Store::global_get(Global) const { return {}; }
Result<void> Store::global_set(Global, Value) { return std::unexpected(not_ready()); }
std::span<std::uint8_t> Store::memory_data(Memory) { return {}; }
std::uint64_t Store::table_size(Table) const { return 0; }

Result<Instance> InstancePre::instantiate(Store&) const { return std::unexpected(not_ready()); }

struct Linker::Definitions {};
Linker::Linker(std::shared_ptr<Engine> engine) : engine_(std::move(engine)), defs_(std::make_unique<Definitions>()) {}
Linker::~Linker() = default;
Linker::Linker(Linker&&) noexcept = default;
Linker& Linker::operator=(Linker&&) noexcept = default;
Result<void> Linker::define_func(std::string_view, std::string_view, FuncType, HostFunc) { return {}; }
Result<void> Linker::define(const Store&, std::string_view, std::string_view, Extern) { return {}; }
Result<void> Linker::define_instance(const Store&, std::string_view, Instance) { return {}; }
Result<InstancePrePtr> Linker::instantiate_pre(ModulePtr) const { return std::unexpected(not_ready()); }
Result<Instance> Linker::instantiate(Store&, ModulePtr) const { return std::unexpected(not_ready()); }

Result<void> add_wasi(Linker&) { return {}; }

}  // namespace kl::wasm::engine
