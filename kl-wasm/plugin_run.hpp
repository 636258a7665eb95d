#pragma once
// One run of a plug-in: the request on standard input, "_start" run to its
// end under the runtime's limits, the captured standard output as the answer.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "kl-wasm/capture_pipe.hpp"
#include "kl-wasm/default_time.hpp"
#include "kl-wasm/engine/engine.hpp"
#include "kl-wasm/module_cache.hpp"
#include "kl-wasm/plugin_error.hpp"
#include "kl-wasm/runtime.hpp"

namespace kl::wasm {

// Capacity of a run's captured standard error.
inline constexpr std::uint64_t kStderrCapacity = 65'536;

// A wall clock frozen at one instant, with a resolution of 1 ns.
class FixedWallClock final : public engine::WasiWallClock {
 public:
  explicit FixedWallClock(Duration since_epoch) : at_(since_epoch) {}
  engine::WasiTimestamp now() override { return {at_.secs, at_.nanos}; }
  std::uint64_t resolution_ns() const override { return 1; }

 private:
  Duration at_;
};

// The bytes 0x00, 0x01, …, 0x1F repeated without end; each request goes on
// where the previous one of the same source stopped.
class FixedByteSource final : public engine::WasiRandom {
 public:
  void fill(std::span<std::uint8_t> out) override;

 private:
  std::uint8_t next_ = 0;
};

// The host data of one store: what the module can observe and what it may
// take. The host keeps its own handles to the two pipes.
struct HostState {
  engine::WasiConfig wasi;
  engine::ResourceLimits limits;
};

// The state of a run on `runtime` with standard input `request`, output into
// the two pipes and the wall clock at `default_time`.
HostState make_host_state(const PluginRuntime& runtime, std::string_view request,
                          const OffsetDateTime& default_time, std::shared_ptr<CapturePipe> stdout_pipe,
                          std::shared_ptr<CapturePipe> stderr_pipe);

// Captured standard error as text: invalid UTF-8 becomes U+FFFD.
std::string stderr_text(std::string_view bytes);

// Runs the module once on the request; gives its standard output, or the
// PluginError of whatever went wrong (on failure the output is dropped).
PluginResult<std::string> plugin_run(PluginRuntime& runtime, const ModuleSource& source,
                                     std::string_view request, const OffsetDateTime& default_time);

}  // namespace kl::wasm
