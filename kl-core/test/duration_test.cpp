#include "kl-core/duration.hpp"

#include <gtest/gtest.h>

namespace kl::core {
namespace {

TEST(Duration, Parses) {
  struct Case {
    std::string_view text;
    std::uint64_t secs;
    std::uint32_t nanos;
  };
  const Case cases[] = {
      {"0", 0, 0},           {" 0 ", 0, 0},         {"\xc2\xa0" "5m\xe3\x80\x80", 300, 0},         {"0s", 0, 0},
      {"1h30m", 5400, 0},    {"\t90s\n", 90, 0},    {"1.5s", 1, 500'000'000},
      {"250ms", 0, 250'000'000}, {"10us", 0, 10'000}, {"10\xc2\xb5s", 0, 10'000},
      {"5ns", 0, 5},         {"1d", 86'400, 0},     {"1.5h", 5400, 0},
      {"1m1ms1us1ns", 60, 1'001'001}, {"2h2h", 14'400, 0},
      {".5s", 0, 500'000'000}, {"1.s", 1, 0},       {"0.1ns", 0, 0},
      {"36500d", 3'153'600'000, 0},
      {"0.333333333333333333333333d", 28'799, 999'999'999},
  };
  for (const auto& c : cases) {
    auto d = parse_duration(c.text);
    ASSERT_TRUE(d) << c.text << ": " << d.error().text();
    EXPECT_EQ(*d, (Duration{c.secs, c.nanos})) << c.text;
  }
}

TEST(Duration, Refuses) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", "empty duration"},
      {"   ", "empty duration"},
      {"5", R"(missing unit in duration "5")"},
      {"00", R"(missing unit in duration "00")"},
      {"1h30", R"(missing unit in duration "1h30")"},
      {"5x", R"(unknown unit in duration "5x")"},
      {"5S", R"(unknown unit in duration "5S")"},
      {"1h 30m", R"(unexpected ' ' in duration "1h 30m")"},
      {"1e3s", R"(unknown unit in duration "1e3s")"},
      {"h", R"(unexpected 'h' in duration "h")"},
      {"-1s", R"(unexpected '-' in duration "-1s")"},
      {"1..5s", R"(invalid number in duration "1..5s")"},
      {".s", R"(invalid number in duration ".s")"},
      {"36500d1ns", R"(duration "36500d1ns" is longer than 100 years)"},
      {"36501d", R"(duration "36501d" is longer than 100 years)"},
      {"99999999999999999999999999999h", R"(duration "99999999999999999999999999999h" is longer than 100 years)"},
  };
  for (const auto& [text, message] : cases) {
    auto d = parse_duration(text);
    ASSERT_FALSE(d) << text;
    EXPECT_EQ(d.error().text(), message);
  }
}

}  // namespace
}  // namespace kl::core
