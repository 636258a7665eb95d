#include "kl-wasm/plugin_run.hpp"

#include <fmt/format.h>

#include "kl-core/utf8.hpp"

namespace kl::wasm {
namespace {

// Ticks of the epoch ticker (one per 10 ms) in the timeout: its whole
// milliseconds divided by 10, at least one.
std::uint64_t deadline_ticks(Duration timeout) {
  constexpr std::uint64_t kMaxSecs = (UINT64_MAX - 99) / 100;
  if (timeout.secs > kMaxSecs) return UINT64_MAX;
  const std::uint64_t ticks = timeout.secs * 100 + timeout.nanos / 10'000'000;
  return ticks < 1 ? 1 : ticks;
}

// Instantiates the prepared module and calls "_start".
core::Result<void> run_start(engine::Store& store, const PreparedModule& module) {
  auto instance = module.instantiate(store);
  if (!instance) return core::fail(std::move(instance.error()));
  auto start = store.get_func(*instance, "_start");
  if (!start) return core::fail(std::move(start.error()));
  const engine::FuncType& type = store.func_type(*start);
  if (!type.params.empty() || !type.results.empty()) {
    return core::fail("the export \"_start\" is not a function without parameters or results");
  }
  auto called = store.call(*start, {});
  if (!called) return core::fail(std::move(called.error()));
  return {};
}

// The PluginError of a run that ended with `error`, or nothing when the end
// counts as success (an exit with code 0).
std::optional<PluginError> outcome_of(const core::Error& error, const PluginRuntime& runtime,
                                      const CapturePipe& stderr_pipe) {
  // A process exit first: an exit is what the module asked for.
  if (const engine::ProcExit* exit = engine::proc_exit_of(error)) {
    if (exit->code == 0) return std::nullopt;
    return PluginError::Exit{exit->code, stderr_text(stderr_pipe.contents())};
  }
  if (const engine::Trap* trap = engine::trap_of(error)) {
    if (trap->code == engine::TrapCode::Interrupt) return PluginError::Timeout{runtime.config.timeout};
    if (trap->code == engine::TrapCode::OutOfFuel) return PluginError::OutOfFuel{};
  }
  return PluginError::Trap{error.text(), stderr_text(stderr_pipe.contents())};
}

}  // namespace

void FixedByteSource::fill(std::span<std::uint8_t> out) {
  for (std::uint8_t& b : out) {
    b = next_;
    next_ = static_cast<std::uint8_t>((next_ + 1) % 32);
  }
}

std::string stderr_text(std::string_view bytes) { return core::utf8_lossy(bytes); }

HostState make_host_state(const PluginRuntime& runtime, std::string_view request,
                          const OffsetDateTime& default_time, std::shared_ptr<CapturePipe> stdout_pipe,
                          std::shared_ptr<CapturePipe> stderr_pipe) {
  HostState state;
  state.wasi.args = {"module"};
  state.wasi.stdin_bytes.assign(request.begin(), request.end());
  state.wasi.stdout_pipe = std::move(stdout_pipe);
  state.wasi.stderr_pipe = std::move(stderr_pipe);
  state.wasi.wall_clock = std::make_shared<FixedWallClock>(default_time_to_duration(default_time));
  state.wasi.random = std::make_shared<FixedByteSource>();
  state.wasi.insecure_random = std::make_shared<FixedByteSource>();
  state.wasi.insecure_random_seed = {0, 0};

  state.limits.max_memory_bytes = runtime.config.memory_limit;
  state.limits.max_table_elements = UINT64_MAX;
  state.limits.max_instances = 1;
  state.limits.max_tables = 4;
  state.limits.max_memories = 1;
  state.limits.trap_on_grow_failure = false;
  return state;
}

PluginResult<std::string> plugin_run(PluginRuntime& runtime, const ModuleSource& source,
                                     std::string_view request, const OffsetDateTime& default_time) {
  if (request.size() > runtime.config.request_limit) {
    return std::unexpected(PluginError::InvalidRequest{
        fmt::format("request larger than {} bytes", runtime.config.request_limit)});
  }
  auto prepared = module_cache_get(runtime, source);
  if (!prepared) return std::unexpected(std::move(prepared.error()));

  auto stdout_pipe = std::make_shared<CapturePipe>(runtime.config.stdout_limit);
  auto stderr_pipe = std::make_shared<CapturePipe>(kStderrCapacity);
  HostState state = make_host_state(runtime, request, default_time, stdout_pipe, stderr_pipe);

  std::optional<PluginError> failure;
  {
    engine::Store store(runtime.engine);
    store.set_limits(state.limits);
    store.set_wasi(std::move(state.wasi));
    store.set_epoch_deadline(deadline_ticks(runtime.config.timeout));
    if (runtime.config.fuel) {
      if (auto fuelled = store.set_fuel(*runtime.config.fuel); !fuelled) {
        return std::unexpected(PluginError::Instantiate{fuelled.error().message()});
      }
    }
    if (auto ran = run_start(store, **prepared); !ran) {
      failure = outcome_of(ran.error(), runtime, *stderr_pipe);
    }
  }
  if (failure) return std::unexpected(std::move(*failure));
  return stdout_pipe->contents();
}

}  // namespace kl::wasm
