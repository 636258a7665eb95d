// libFuzzer target over the duration reader: no input may crash it, and a
// duration it gives stays within 100 years with its nanoseconds below one
// second.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "kl-core/duration.hpp"
#include "tests/fuzz/fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto d = kl::core::parse_duration(kl::fuzz::as_text(data, size));
  if (!d) return 0;
  constexpr std::uint64_t kMaxSecs = 3'153'600'000u;
  if (d->nanos >= 1'000'000'000u) std::abort();
  if (d->secs > kMaxSecs || (d->secs == kMaxSecs && d->nanos != 0)) std::abort();
  return 0;
}
