// libFuzzer target over the reader of a plug-in request's default time
// (RFC 3339 text): no input may crash it or overflow the conversion to time
// since the epoch, and a time that reads must read back unchanged from the
// text the writer makes of it.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "kl-wasm/default_time.hpp"
#include "tests/fuzz/fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto time = kl::wasm::parse_default_time(kl::fuzz::as_text(data, size));
  if (!time) return 0;
  const auto since_epoch = kl::wasm::default_time_to_duration(*time);
  if (since_epoch.nanos >= 1'000'000'000u) std::abort();
  auto again = kl::wasm::parse_default_time(kl::wasm::format_default_time(*time));
  if (!again || *again != *time) std::abort();
  return 0;
}
