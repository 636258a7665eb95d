#pragma once
// Durations written as number-unit pairs ("1h30m", "1.5s", "250ms").

#include <cstdint>
#include <string_view>

#include "kl-core/error.hpp"

namespace kl::core {

struct Duration {
  std::uint64_t secs = 0;
  std::uint32_t nanos = 0;  // below 1'000'000'000

  bool operator==(const Duration&) const = default;
};

// The text is trimmed; "0" alone is zero; otherwise one or more pairs of a
// number (digits and ".") and a unit ns, us, µs, ms, s, m, h or d. An empty
// text, a missing or unknown unit, a bad number or a total over 100 years
// (3'153'600'000 s) fails with a one-line message.
Result<Duration> parse_duration(std::string_view text);

}  // namespace kl::core
