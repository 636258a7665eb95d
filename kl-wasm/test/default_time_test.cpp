#include <gtest/gtest.h>

#include <string>

#include "kl-wasm/default_time.hpp"

namespace kl::wasm {
namespace {

TEST(DefaultTime, ParsesAndFormatsRfc3339) {
  struct Case {
    const char* text;
    const char* formatted;
    Duration since_epoch;
  };
  const Case cases[] = {
      {"2024-01-02T03:04:05Z", "2024-01-02T03:04:05Z", {1704164645, 0}},
      {"2024-01-02t03:04:05z", "2024-01-02T03:04:05Z", {1704164645, 0}},
      {"2024-01-02T03:04:05.5Z", "2024-01-02T03:04:05.5Z", {1704164645, 500'000'000}},
      {"2024-01-02T03:04:05.000000001Z", "2024-01-02T03:04:05.000000001Z", {1704164645, 1}},
      // Digits below a nanosecond are dropped.
      {"2024-01-02T03:04:05.1234567899Z", "2024-01-02T03:04:05.123456789Z",
       {1704164645, 123'456'789}},
      {"2024-01-02T03:04:05.000Z", "2024-01-02T03:04:05Z", {1704164645, 0}},
      {"2024-01-02T05:34:05+02:30", "2024-01-02T05:34:05+02:30", {1704164645, 0}},
      {"2024-01-01T22:04:05-05:00", "2024-01-01T22:04:05-05:00", {1704164645, 0}},
      {"2024-01-02T03:04:05+00:00", "2024-01-02T03:04:05Z", {1704164645, 0}},
      {"2024-02-29T00:00:00Z", "2024-02-29T00:00:00Z", {1709164800, 0}},
      {"1970-01-01T00:00:00Z", "1970-01-01T00:00:00Z", {0, 0}},
      // Before the epoch reads as 0.
      {"1969-12-31T23:59:59.999999999Z", "1969-12-31T23:59:59.999999999Z", {0, 0}},
      {"0000-01-01T00:00:00Z", "0000-01-01T00:00:00Z", {0, 0}},
      // Past 2^64 - 1 nanoseconds the duration stays at its largest value.
      {"9999-12-31T23:59:59Z", "9999-12-31T23:59:59Z", {18'446'744'073, 709'551'615}},
      {"2554-07-21T23:34:33.709551615Z", "2554-07-21T23:34:33.709551615Z",
       {18'446'744'073, 709'551'615}},
  };
  for (const Case& c : cases) {
    auto t = parse_default_time(c.text);
    ASSERT_TRUE(t.has_value()) << c.text << ": " << plugin_error_display(t.error());
    EXPECT_EQ(format_default_time(*t), c.formatted) << c.text;
    EXPECT_EQ(default_time_to_duration(*t), c.since_epoch) << c.text;
  }
}

TEST(DefaultTime, RefusesWhatIsNotADateTime) {
  struct Case {
    const char* text;
    const char* reason;
  };
  const Case cases[] = {
      {"2024-02-30T00:00:00Z", "input is out of range"},
      {"2023-02-29T00:00:00Z", "input is out of range"},
      {"2024-13-01T00:00:00Z", "input is out of range"},
      {"2024-01-01T24:00:00Z", "input is out of range"},
      {"2024-01-01T00:00:00+24:00", "input is out of range"},
      {"2024-01-01", "premature end of input"},
      {"2024-01-01T00:00:00", "premature end of input"},
      {"2024-01-01T00:00:00.", "premature end of input"},
      {"", "premature end of input"},
      {"2024-01-01 00:00:00Z", "input contains invalid characters"},
      {"2024-01-01T00:00:00.Z", "input contains invalid characters"},
      {"2024-1-01T00:00:00Z", "input contains invalid characters"},
      {"2024-01-01T00:00:00+0100", "input contains invalid characters"},
      {"now", "input contains invalid characters"},
      {"2024-01-01T00:00:00Zjunk", "trailing input"},
  };
  for (const Case& c : cases) {
    auto t = parse_default_time(c.text);
    ASSERT_FALSE(t.has_value()) << c.text;
    const auto* invalid = t.error().get<PluginError::InvalidRequest>();
    ASSERT_NE(invalid, nullptr) << c.text;
    EXPECT_EQ(plugin_error_display(t.error()),
              std::string("invalid request: default_time ") + c.text + ": " + c.reason);
  }
}

TEST(DefaultTime, CurrentTimeFormatsInUtc) {
  const OffsetDateTime now = utc_now();
  const std::string text = format_default_time(now);
  auto back = parse_default_time(text);
  ASSERT_TRUE(back.has_value()) << text;
  EXPECT_EQ(*back, now);
  EXPECT_EQ(text.back(), 'Z');
}

}  // namespace
}  // namespace kl::wasm
