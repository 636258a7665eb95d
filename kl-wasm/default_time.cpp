#include "kl-wasm/default_time.hpp"

#include <chrono>
#include <optional>

#include <fmt/format.h>

#include "kl-core/calendar.hpp"

namespace kl::wasm {
namespace {

// The three ways a text fails to be a date-time, worded as users of RFC 3339
// parsers know them.
constexpr std::string_view kTooShort = "premature end of input";
constexpr std::string_view kInvalid = "input contains invalid characters";
constexpr std::string_view kOutOfRange = "input is out of range";
constexpr std::string_view kTrailing = "trailing input";

// Days from 1970-01-01 to the given civil date (negative before it).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  // Reads exactly n digits.
  std::optional<std::string_view> digits(std::size_t n, unsigned& out) {
    out = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (pos_ >= text_.size()) return kTooShort;
      const char c = text_[pos_];
      if (c < '0' || c > '9') return kInvalid;
      out = out * 10 + static_cast<unsigned>(c - '0');
      ++pos_;
    }
    return std::nullopt;
  }

  // Reads one character out of `allowed` into `out`.
  std::optional<std::string_view> one_of(std::string_view allowed, char& out) {
    if (pos_ >= text_.size()) return kTooShort;
    if (allowed.find(text_[pos_]) == std::string_view::npos) return kInvalid;
    out = text_[pos_++];
    return std::nullopt;
  }

  bool at(char c) const { return pos_ < text_.size() && text_[pos_] == c; }
  bool at_digit() const { return pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9'; }
  void skip() { ++pos_; }
  bool done() const { return pos_ == text_.size(); }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// Reads the text, or gives the reason it is not a date-time.
std::expected<OffsetDateTime, std::string_view> read_rfc3339(std::string_view text) {
  Scanner s(text);
  unsigned year, month, day, hour, minute, second;
  char sep;
  std::optional<std::string_view> err;
  if ((err = s.digits(4, year)) || (err = s.one_of("-", sep)) || (err = s.digits(2, month)) ||
      (err = s.one_of("-", sep)) || (err = s.digits(2, day)) || (err = s.one_of("Tt", sep)) ||
      (err = s.digits(2, hour)) || (err = s.one_of(":", sep)) || (err = s.digits(2, minute)) ||
      (err = s.one_of(":", sep)) || (err = s.digits(2, second))) {
    return std::unexpected(*err);
  }
  std::uint32_t nanos = 0;
  if (s.at('.')) {
    s.skip();
    if (!s.at_digit()) return std::unexpected(s.done() ? kTooShort : kInvalid);
    // Digits past the ninth are below a nanosecond: read and dropped.
    std::uint32_t scale = 100'000'000;
    while (s.at_digit()) {
      unsigned d;
      (void)s.digits(1, d);
      nanos += d * scale;
      scale /= 10;
    }
  }
  char zone;
  if ((err = s.one_of("Zz+-", zone))) return std::unexpected(*err);
  std::int32_t offset = 0;
  if (zone == '+' || zone == '-') {
    unsigned oh, om;
    if ((err = s.digits(2, oh)) || (err = s.one_of(":", sep)) || (err = s.digits(2, om))) {
      return std::unexpected(*err);
    }
    if (oh > 23 || om > 59) return std::unexpected(kOutOfRange);
    offset = static_cast<std::int32_t>(oh * 3600 + om * 60) * (zone == '-' ? -1 : 1);
  }
  if (!s.done()) return std::unexpected(kTrailing);
  if (month < 1 || month > 12 || day < 1 ||
      day > static_cast<unsigned>(core::days_in_month(year, static_cast<int>(month))) || hour > 23 ||
      minute > 59 || second > 60) {
    return std::unexpected(kOutOfRange);
  }
  return OffsetDateTime{static_cast<std::int32_t>(year), static_cast<std::uint8_t>(month),
                        static_cast<std::uint8_t>(day),  static_cast<std::uint8_t>(hour),
                        static_cast<std::uint8_t>(minute), static_cast<std::uint8_t>(second),
                        nanos, offset};
}

}  // namespace

PluginResult<OffsetDateTime> parse_default_time(std::string_view text) {
  auto parsed = read_rfc3339(text);
  if (!parsed) {
    return std::unexpected(
        PluginError::InvalidRequest{fmt::format("default_time {}: {}", text, parsed.error())});
  }
  return *parsed;
}

std::string format_default_time(const OffsetDateTime& t) {
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", t.year, t.month, t.day,
                                t.hour, t.minute, t.second);
  if (t.nanosecond != 0) {
    std::string frac = fmt::format("{:09}", t.nanosecond);
    frac.erase(frac.find_last_not_of('0') + 1);
    out += '.';
    out += frac;
  }
  if (t.offset_seconds == 0) {
    out += 'Z';
  } else {
    const std::int32_t minutes = (t.offset_seconds < 0 ? -t.offset_seconds : t.offset_seconds) / 60;
    out += fmt::format("{}{:02}:{:02}", t.offset_seconds < 0 ? '-' : '+', minutes / 60, minutes % 60);
  }
  return out;
}

Duration default_time_to_duration(const OffsetDateTime& t) {
  const std::int64_t seconds = days_from_civil(t.year, t.month, t.day) * 86400 + t.hour * 3600 +
                               t.minute * 60 + t.second - t.offset_seconds;
  // Before the epoch (a whole second or more) the nanoseconds cannot lift the
  // total above zero.
  if (seconds < 0) return Duration{};
  // 2^64 - 1 nanoseconds, split: the largest time a Duration holds.
  constexpr std::uint64_t kMaxSeconds = 18'446'744'073;
  constexpr std::uint32_t kMaxNanos = 709'551'615;
  const auto secs = static_cast<std::uint64_t>(seconds);
  if (secs > kMaxSeconds || (secs == kMaxSeconds && t.nanosecond > kMaxNanos)) {
    return Duration{kMaxSeconds, kMaxNanos};
  }
  return Duration{secs, t.nanosecond};
}

OffsetDateTime utc_now() {
  using namespace std::chrono;
  const auto now = time_point_cast<nanoseconds>(system_clock::now());
  const auto days = floor<std::chrono::days>(now);
  const year_month_day ymd{days};
  const hh_mm_ss<nanoseconds> tod{now - days};
  return OffsetDateTime{static_cast<std::int32_t>(static_cast<int>(ymd.year())),
                        static_cast<std::uint8_t>(static_cast<unsigned>(ymd.month())),
                        static_cast<std::uint8_t>(static_cast<unsigned>(ymd.day())),
                        static_cast<std::uint8_t>(tod.hours().count()),
                        static_cast<std::uint8_t>(tod.minutes().count()),
                        static_cast<std::uint8_t>(tod.seconds().count()),
                        static_cast<std::uint32_t>(tod.subseconds().count()),
                        0};
}

}  // namespace kl::wasm
