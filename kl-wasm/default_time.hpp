#pragma once
// The request's default time: the date-time a plug-in sees as "now". It is
// given as RFC 3339 text and frozen into the module's wall clock.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "kl-wasm/plugin_error.hpp"

namespace kl::wasm {

// A calendar date-time in the proleptic Gregorian calendar with its offset
// from UTC. The fields are the local ones, as written in the text.
struct OffsetDateTime {
  std::int32_t year = 1970;  // 0 to 9999
  std::uint8_t month = 1;
  std::uint8_t day = 1;
  std::uint8_t hour = 0;
  std::uint8_t minute = 0;
  std::uint8_t second = 0;  // 60 for a leap second
  std::uint32_t nanosecond = 0;
  std::int32_t offset_seconds = 0;  // local time minus UTC

  friend bool operator==(const OffsetDateTime&, const OffsetDateTime&) = default;
};

// Reads an RFC 3339 date-time; fails with InvalidRequest "default_time {}: {}".
PluginResult<OffsetDateTime> parse_default_time(std::string_view text);

// The RFC 3339 text of a date-time; the fraction only when it is not zero,
// "Z" for a zero offset.
std::string format_default_time(const OffsetDateTime& time);

// Time since the Unix epoch, clamped to the range of Duration (a time before
// 1970 is 0).
Duration default_time_to_duration(const OffsetDateTime& time);

// The current time in UTC, for a request that names no default time.
OffsetDateTime utc_now();

}  // namespace kl::wasm
