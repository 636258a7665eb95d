// The host of the QuickJS-ng module: its Emscripten imports (module "a"),
// the exports the checker calls, and the store each context lives in.
//
// The module is quickjs-emscripten's build of QuickJS-ng, whose exports are
// minified; the names used here are those of its Emscripten loader:
//   v  the start-up constructors, called once after instantiating
//   w  malloc               N  free
//   L  QTS_NewRuntime       M  QTS_FreeRuntime
//   z  QTS_RuntimeSetMemoryLimit
//   E  QTS_RuntimeSetMaxStackSize
//   O  QTS_NewContext       P  QTS_FreeContext
//   qa QTS_Eval             oa QTS_ResolveException
//   $  QTS_NewString        ia QTS_GetProp
//   aa QTS_GetString        T  QTS_FreeCString
//   sa QTS_Typeof           na QTS_Call
//   F  QTS_GetUndefined     Q  QTS_FreeValuePointer
#include "kl-journey/script_engine.hpp"

#include <chrono>
#include <cstring>
#include <ctime>
#include <limits>
#include <mutex>
#include <utility>
#include <vector>

#include "kl-core/utf8.hpp"
#include "kl-journey/quickjs_module.hpp"
#include "kl-wasm/engine/engine.hpp"

namespace kl::journey {

namespace wasm = kl::wasm::engine;
using kl::core::Error;
using kl::core::Result;

namespace {

constexpr std::uint64_t kPageSize = 65536;
// The memory the module asks for: 16 MiB at first, at most 2 GiB.
constexpr std::uint64_t kInitialPages = 256;
constexpr std::uint64_t kMaximumPages = 32768;
// QTS_Eval's flags: a global script (type 0), compiled only (1 << 5).
constexpr std::int32_t kEvalGlobal = 0;
constexpr std::int32_t kEvalCompileOnly = 1 << 5;
// QTS_NewContext's intrinsics: 0 is every standard built-in object.
constexpr std::int32_t kStandardIntrinsics = 0;

struct CompiledModule {
  std::shared_ptr<wasm::Engine> engine;
  wasm::ModulePtr module;
};

// The module is compiled once per process, on first use.
const Result<CompiledModule>& compiled_module() {
  static const Result<CompiledModule> compiled = []() -> Result<CompiledModule> {
    auto engine = wasm::Engine::create(wasm::EngineConfig{});
    if (!engine) return std::unexpected(engine.error());
    auto module = wasm::compile(**engine, quickjs_module_bytes());
    if (!module) return std::unexpected(std::move(module).error().wrap("cannot compile QuickJS-ng"));
    return CompiledModule{*engine, *module};
  }();
  return compiled;
}

// Bounds-checked access to the module's memory.
bool fits(std::span<const std::uint8_t> memory, std::uint64_t address, std::uint64_t size) {
  return address <= memory.size() && size <= memory.size() - address;
}

std::optional<std::uint32_t> load_u32(std::span<const std::uint8_t> memory, std::uint64_t address) {
  if (!fits(memory, address, 4)) return std::nullopt;
  std::uint32_t v = 0;
  std::memcpy(&v, memory.data() + address, 4);
  return v;
}

bool store_bytes(std::span<std::uint8_t> memory, std::uint64_t address, const void* bytes, std::size_t size) {
  if (!fits(memory, address, size)) return false;
  if (size) std::memcpy(memory.data() + address, bytes, size);
  return true;
}

template <class T>
bool store_value(std::span<std::uint8_t> memory, std::uint64_t address, T value) {
  return store_bytes(memory, address, &value, sizeof value);
}

// The NUL-terminated text at `address` (up to the end of memory).
std::string load_c_string(std::span<const std::uint8_t> memory, std::uint64_t address) {
  if (address >= memory.size()) return {};
  const auto* begin = reinterpret_cast<const char*>(memory.data() + address);
  const std::size_t room = memory.size() - address;
  const void* nul = std::memchr(begin, 0, room);
  return std::string(begin, nul ? static_cast<const char*>(nul) - begin : room);
}

Result<void> result_i32(std::span<wasm::Value> results, std::int32_t value) {
  results[0] = wasm::Value::i32(value);
  return {};
}

constexpr std::int32_t kErrnoFault = 21;   // EFAULT
constexpr std::int32_t kErrnoInval = 28;   // EINVAL
constexpr std::int32_t kErrnoNosys = 52;   // ENOSYS
constexpr std::int32_t kErrnoSpipe = 70;   // ESPIPE

// emscripten_resize_heap: grows the memory to hold `requested` bytes, with
// the loader's overgrowth (up to a fifth more, at most 96 MiB beyond the
// request), then without it, within the store's cap. 1 on success, else 0.
std::int32_t resize_heap(wasm::Store& store, wasm::Memory memory, std::uint32_t requested) {
  const std::uint64_t current = store.memory_data(memory).size();
  if (requested > (std::uint64_t{1} << 31)) return 0;
  const auto pages_for = [](std::uint64_t bytes) { return (bytes + kPageSize - 1) / kPageSize; };
  std::vector<std::uint64_t> sizes;
  for (int cut = 1; cut <= 4; cut *= 2) {
    auto over = static_cast<std::uint64_t>(static_cast<double>(current) * (1.0 + 0.2 / cut));
    over = std::min(over, std::uint64_t{requested} + (std::uint64_t{96} << 20));
    sizes.push_back(std::max<std::uint64_t>(requested, over));
  }
  sizes.push_back(requested);
  const std::uint64_t current_pages = current / kPageSize;
  for (std::uint64_t size : sizes) {
    const std::uint64_t pages = std::min(pages_for(size), kMaximumPages);
    if (pages * kPageSize < requested) continue;
    if (pages <= current_pages) return 1;
    if (store.memory_grow(memory, pages - current_pages)) return 1;
  }
  return 0;
}

// The broken-down UTC time of `seconds` as Emscripten's struct tm: seconds,
// minutes, hours, day of month, month, year - 1900, weekday, day of year,
// daylight saving (0), offset from UTC (0), each 32 bits.
bool store_utc_time(std::span<std::uint8_t> memory, std::uint64_t address, std::int64_t seconds) {
  std::tm tm{};
  const auto t = static_cast<std::time_t>(seconds);
  if (!gmtime_r(&t, &tm)) tm = std::tm{};
  const std::int32_t fields[] = {tm.tm_sec, tm.tm_min, tm.tm_hour, tm.tm_mday, tm.tm_mon,
                                 tm.tm_year, tm.tm_wday, tm.tm_yday, 0, 0};
  return store_bytes(memory, address, fields, sizeof fields);
}

std::int64_t nanoseconds_since_epoch(std::int32_t clock) {
  if (clock == 0)
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The host side of import "a" `name`; nothing for an import the module is
// not known to have.
std::optional<wasm::HostFunc> host_function(std::string_view name, wasm::Memory memory) {
  using Params = std::span<const wasm::Value>;
  using Results = std::span<wasm::Value>;
  const auto u32 = [](const wasm::Value& v) { return static_cast<std::uint32_t>(v.bits); };
  if (name == "b")  // __assert_fail(condition, file, line, function)
    return [u32](wasm::Caller& caller, Params p, Results) -> Result<void> {
      const auto memory = caller.memory();
      return kl::core::failf("QuickJS-ng assertion failed: {}, at {}:{} in {}", load_c_string(memory, u32(p[0])),
                             load_c_string(memory, u32(p[1])), p[2].as_i32(), load_c_string(memory, u32(p[3])));
    };
  if (name == "c")  // fd_write(fd, iovs, count, written): swallowed, reported as written
    return [u32](wasm::Caller& caller, Params p, Results r) -> Result<void> {
      const auto memory = caller.memory();
      std::uint32_t total = 0;
      for (std::uint32_t i = 0; i < u32(p[2]); ++i) {
        const auto length = load_u32(memory, std::uint64_t{u32(p[1])} + 8ull * i + 4);
        if (!length) return result_i32(r, kErrnoFault);
        total += *length;
      }
      if (!store_value(memory, u32(p[3]), total)) return result_i32(r, kErrnoFault);
      return result_i32(r, 0);
    };
  if (name == "d") return [](wasm::Caller&, Params, Results r) { return result_i32(r, kErrnoNosys); };  // fd_close
  if (name == "e") return [](wasm::Caller&, Params, Results r) { return result_i32(r, 0); };  // environ_get
  if (name == "f")  // environ_sizes_get(count, size): no environment
    return [u32](wasm::Caller& caller, Params p, Results r) -> Result<void> {
      const auto memory = caller.memory();
      if (!store_value(memory, u32(p[0]), std::uint32_t{0}) || !store_value(memory, u32(p[1]), std::uint32_t{0}))
        return result_i32(r, kErrnoFault);
      return result_i32(r, 0);
    };
  if (name == "g" || name == "h" || name == "t" || name == "u")  // module loader and host functions
    return [](wasm::Caller&, Params, Results) -> Result<void> {
      return kl::core::fail("QuickJS-ng called the host, which has no module loader and no host functions");
    };
  if (name == "i") return [](wasm::Caller&, Params, Results r) { return result_i32(r, 0); };  // interrupt: never
  if (name == "j") return [](wasm::Caller&, Params, Results r) { return result_i32(r, 0); };  // timers: none run
  if (name == "k")  // emscripten_resize_heap(bytes)
    return [u32, memory](wasm::Caller& caller, Params p, Results r) {
      return result_i32(r, resize_heap(caller.store(), memory, u32(p[0])));
    };
  if (name == "l") return [](wasm::Caller&, Params, Results) -> Result<void> { return {}; };
  if (name == "m")  // local time of (seconds, struct tm): UTC
    return [u32](wasm::Caller& caller, Params p, Results) -> Result<void> {
      if (!store_utc_time(caller.memory(), u32(p[1]), p[0].as_i64()))
        return kl::core::fail("QuickJS-ng asked for the time outside its memory");
      return {};
    };
  if (name == "n")  // tzset(timezone, daylight, standard name, daylight name): UTC
    return [u32](wasm::Caller& caller, Params p, Results) -> Result<void> {
      const auto memory = caller.memory();
      static constexpr char kUtc[] = "UTC";
      if (!store_value(memory, u32(p[0]), std::uint32_t{0}) || !store_value(memory, u32(p[1]), std::int32_t{0}) ||
          !store_bytes(memory, u32(p[2]), kUtc, sizeof kUtc) || !store_bytes(memory, u32(p[3]), kUtc, sizeof kUtc))
        return kl::core::fail("QuickJS-ng asked for the time zone outside its memory");
      return {};
    };
  if (name == "o") return [](wasm::Caller&, Params, Results r) { return result_i32(r, kErrnoSpipe); };  // fd_seek
  if (name == "p")  // emscripten_date_now: milliseconds since the epoch
    return [](wasm::Caller&, Params, Results r) -> Result<void> {
      r[0] = wasm::Value::f64(static_cast<double>(nanoseconds_since_epoch(0) / 1000000));
      return {};
    };
  if (name == "q")  // clock_time_get(clock, precision, time)
    return [u32](wasm::Caller& caller, Params p, Results r) -> Result<void> {
      const std::int32_t clock = p[0].as_i32();
      if (clock < 0 || clock > 3) return result_i32(r, kErrnoInval);
      if (!store_value(caller.memory(), u32(p[2]), nanoseconds_since_epoch(clock))) return result_i32(r, kErrnoFault);
      return result_i32(r, 0);
    };
  if (name == "r")
    return [](wasm::Caller&, Params, Results) -> Result<void> { return kl::core::fail("QuickJS-ng aborted"); };
  if (name == "s")
    return [](wasm::Caller&, Params p, Results) -> Result<void> {
      return kl::core::failf("QuickJS-ng exited with status {}", p[0].as_i32());
    };
  return std::nullopt;
}

}  // namespace

struct ScriptContext::State {
  explicit State(std::shared_ptr<wasm::Engine> engine) : store(std::move(engine)) {}

  wasm::Store store;
  wasm::Memory memory;
  struct Exports {
    wasm::Func init, malloc, free, new_runtime, free_runtime, set_memory_limit, set_max_stack_size, new_context,
        free_context, eval, resolve_exception, new_string, get_prop, get_string, free_c_string, type_of, call,
        get_undefined, free_value;
  } fn;
  std::uint32_t runtime = 0;
  std::uint32_t context = 0;
  // The first failure of a call into the module: the instance may be in any
  // state afterwards, so nothing runs in it again.
  std::optional<Error> broken;

  // Calls an export with i32 arguments; its i32 result, 0 when it has none.
  Result<std::uint32_t> call(wasm::Func f, std::initializer_list<std::uint32_t> args) {
    if (broken) return std::unexpected(*broken);
    std::vector<wasm::Value> values;
    values.reserve(args.size());
    for (std::uint32_t a : args) values.push_back(wasm::Value::i32(static_cast<std::int32_t>(a)));
    auto results = store.call(f, values);
    if (!results) {
      broken = results.error();
      return std::unexpected(results.error());
    }
    return results->empty() ? 0u : static_cast<std::uint32_t>(results->front().bits);
  }

  // A copy of `bytes` with a NUL after it in the module's heap, freed by the
  // caller; an allocation the module refuses is QuickJS-ng's out-of-memory.
  Result<std::uint32_t> copy_in(std::string_view bytes) {
    if (bytes.size() >= std::numeric_limits<std::uint32_t>::max()) return kl::core::fail("InternalError: out of memory");
    auto address = call(fn.malloc, {static_cast<std::uint32_t>(bytes.size() + 1)});
    if (!address) return address;
    if (*address == 0) return kl::core::fail("InternalError: out of memory");
    auto memory = store.memory_data(this->memory);
    if (!store_bytes(memory, *address, bytes.data(), bytes.size()) || !store_value(memory, *address + bytes.size(), '\0'))
      return kl::core::fail("QuickJS-ng allocated outside its memory");
    return address;
  }
};

ScriptContext::ScriptContext(std::unique_ptr<State> state) : state_(std::move(state)) {}
ScriptContext::ScriptContext(ScriptContext&&) noexcept = default;
ScriptContext& ScriptContext::operator=(ScriptContext&&) noexcept = default;

ScriptContext::~ScriptContext() {
  if (!state_ || state_->broken) return;
  if (state_->context) (void)state_->call(state_->fn.free_context, {state_->context});
  if (state_->runtime) (void)state_->call(state_->fn.free_runtime, {state_->runtime});
}

Result<ScriptContext> ScriptContext::create(const ScriptLimits& limits) {
  const auto& compiled = compiled_module();
  if (!compiled) return std::unexpected(compiled.error());
  auto state = std::make_unique<State>(compiled->engine);
  wasm::Store& store = state->store;
  wasm::ResourceLimits store_limits;
  store_limits.max_memory_bytes = kInitialPages * kPageSize + limits.memory_limit;
  store.set_limits(store_limits);
  auto memory = store.create_memory(wasm::MemoryType{wasm::Limits{kInitialPages, kMaximumPages}});
  if (!memory) return std::unexpected(memory.error());
  state->memory = *memory;

  wasm::Linker linker(compiled->engine);
  for (const wasm::ImportDesc& import : wasm::module_imports(*compiled->module)) {
    if (import.module != "a") return kl::core::failf("QuickJS-ng imports \"{}\" \"{}\"", import.module, import.name);
    if (import.kind == wasm::ExternKind::Memory) {
      auto ok = linker.define(store, import.module, import.name, wasm::Extern{wasm::ExternKind::Memory, memory->index});
      if (!ok) return std::unexpected(ok.error());
      continue;
    }
    if (import.kind != wasm::ExternKind::Func) return kl::core::failf("QuickJS-ng imports \"a\" \"{}\"", import.name);
    auto host = host_function(import.name, *memory);
    if (!host) return kl::core::failf("QuickJS-ng imports an unknown function \"a\" \"{}\"", import.name);
    auto ok = linker.define_func(import.module, import.name, import.func, std::move(*host));
    if (!ok) return std::unexpected(ok.error());
  }
  auto instance = linker.instantiate(store, compiled->module);
  if (!instance) return std::unexpected(std::move(instance).error().wrap("cannot instantiate QuickJS-ng"));

  const std::pair<wasm::Func State::Exports::*, std::string_view> exports[] = {
      {&State::Exports::init, "v"},
      {&State::Exports::malloc, "w"},
      {&State::Exports::free, "N"},
      {&State::Exports::new_runtime, "L"},
      {&State::Exports::free_runtime, "M"},
      {&State::Exports::set_memory_limit, "z"},
      {&State::Exports::set_max_stack_size, "E"},
      {&State::Exports::new_context, "O"},
      {&State::Exports::free_context, "P"},
      {&State::Exports::eval, "qa"},
      {&State::Exports::resolve_exception, "oa"},
      {&State::Exports::new_string, "$"},
      {&State::Exports::get_prop, "ia"},
      {&State::Exports::get_string, "aa"},
      {&State::Exports::free_c_string, "T"},
      {&State::Exports::type_of, "sa"},
      {&State::Exports::call, "na"},
      {&State::Exports::get_undefined, "F"},
      {&State::Exports::free_value, "Q"},
  };
  for (const auto& [member, name] : exports) {
    auto f = store.get_func(*instance, name);
    if (!f) return std::unexpected(std::move(f).error().wrap("QuickJS-ng"));
    state->fn.*member = *f;
  }

  auto ok = state->call(state->fn.init, {});
  if (!ok) return std::unexpected(ok.error());
  auto runtime = state->call(state->fn.new_runtime, {});
  if (!runtime) return std::unexpected(runtime.error());
  if (*runtime == 0) return kl::core::fail("cannot create a QuickJS-ng runtime");
  state->runtime = *runtime;
  const auto memory_limit = static_cast<std::uint32_t>(std::min<std::uint64_t>(limits.memory_limit, UINT32_MAX));
  if (auto set = state->call(state->fn.set_memory_limit, {*runtime, memory_limit}); !set)
    return std::unexpected(set.error());
  if (auto set = state->call(state->fn.set_max_stack_size, {*runtime, limits.max_stack_size}); !set)
    return std::unexpected(set.error());
  auto context = state->call(state->fn.new_context, {*runtime, static_cast<std::uint32_t>(kStandardIntrinsics)});
  if (!context) return std::unexpected(context.error());
  if (*context == 0) {
    (void)state->call(state->fn.free_runtime, {*runtime});
    return kl::core::fail("cannot create a QuickJS-ng context");
  }
  state->context = *context;
  return ScriptContext(std::move(state));
}

Result<ScriptValue> ScriptContext::eval(std::string_view code, std::string_view file_name, bool compile_only) {
  State& st = *state_;
  auto code_address = st.copy_in(code);
  if (!code_address) return std::unexpected(code_address.error());
  auto name_address = st.copy_in(file_name);
  if (!name_address) {
    (void)st.call(st.fn.free, {*code_address});
    return std::unexpected(name_address.error());
  }
  const std::int32_t flags = kEvalGlobal | (compile_only ? kEvalCompileOnly : 0);
  auto value = st.call(st.fn.eval, {st.context, *code_address, static_cast<std::uint32_t>(code.size()), *name_address,
                                    0, static_cast<std::uint32_t>(flags)});
  (void)st.call(st.fn.free, {*name_address});
  (void)st.call(st.fn.free, {*code_address});
  if (!value) return std::unexpected(value.error());
  if (st.broken) return std::unexpected(*st.broken);
  return ScriptValue{*value};
}

Result<std::optional<ScriptValue>> ScriptContext::take_exception(ScriptValue value) {
  State& st = *state_;
  auto exception = st.call(st.fn.resolve_exception, {st.context, value.address});
  if (!exception) return std::unexpected(exception.error());
  if (*exception == 0) return std::nullopt;
  return ScriptValue{*exception};
}

Result<ScriptValue> ScriptContext::get_property(ScriptValue object, std::string_view name) {
  State& st = *state_;
  auto name_address = st.copy_in(name);
  if (!name_address) return std::unexpected(name_address.error());
  auto key = st.call(st.fn.new_string, {st.context, *name_address});
  (void)st.call(st.fn.free, {*name_address});
  if (!key) return std::unexpected(key.error());
  auto value = st.call(st.fn.get_prop, {st.context, object.address, *key});
  (void)st.call(st.fn.free_value, {st.context, *key});
  if (!value) return std::unexpected(value.error());
  if (st.broken) return std::unexpected(*st.broken);
  return ScriptValue{*value};
}

Result<std::optional<std::string>> ScriptContext::to_string(ScriptValue value) {
  State& st = *state_;
  auto text = st.call(st.fn.get_string, {st.context, value.address});
  if (!text) return std::unexpected(text.error());
  if (*text == 0) return std::nullopt;
  std::string bytes = load_c_string(st.store.memory_data(st.memory), *text);
  if (auto freed = st.call(st.fn.free_c_string, {st.context, *text}); !freed) return std::unexpected(freed.error());
  return kl::core::utf8_lossy(bytes);
}

Result<std::string> ScriptContext::type_of(ScriptValue value) {
  State& st = *state_;
  auto text = st.call(st.fn.type_of, {st.context, value.address});
  if (!text) return std::unexpected(text.error());
  if (*text == 0) return kl::core::fail("InternalError: out of memory");
  std::string name = load_c_string(st.store.memory_data(st.memory), *text);
  if (auto freed = st.call(st.fn.free, {*text}); !freed) return std::unexpected(freed.error());
  return kl::core::utf8_lossy(name);
}

Result<ScriptValue> ScriptContext::call(ScriptValue function, std::span<const ScriptValue> args) {
  State& st = *state_;
  // The arguments are passed as an array of pointers to values.
  std::string pointers;
  for (const ScriptValue& arg : args) pointers.append(reinterpret_cast<const char*>(&arg.address), 4);
  auto argv = st.copy_in(pointers);
  if (!argv) return std::unexpected(argv.error());
  auto undefined = st.call(st.fn.get_undefined, {});
  if (!undefined) return std::unexpected(undefined.error());
  auto value = st.call(st.fn.call, {st.context, function.address, *undefined, static_cast<std::uint32_t>(args.size()),
                                    *argv});
  (void)st.call(st.fn.free, {*argv});
  if (!value) return std::unexpected(value.error());
  if (st.broken) return std::unexpected(*st.broken);
  return ScriptValue{*value};
}

Result<void> ScriptContext::free_value(ScriptValue value) {
  State& st = *state_;
  auto freed = st.call(st.fn.free_value, {st.context, value.address});
  if (!freed) return std::unexpected(freed.error());
  return {};
}

}  // namespace kl::journey
