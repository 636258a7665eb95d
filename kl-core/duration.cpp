#include "kl-core/duration.hpp"

#include <array>
#include <cstdint>

#include "kl-core/quote.hpp"
#include "kl-core/utf8.hpp"

namespace kl::core {
namespace {

__extension__ typedef unsigned __int128 Nanos;

constexpr std::uint64_t max_secs = 3'153'600'000;  // 100 years of 365 days
constexpr std::uint64_t nanos_per_sec = 1'000'000'000;

struct Unit {
  std::string_view name;
  std::uint64_t nanos;
};

// Longer names first so "ms" is not read as "m" followed by "s".
constexpr std::array<Unit, 8> units{{
    {"ns", 1},
    {"us", 1'000},
    {"\xc2\xb5s", 1'000},  // µs
    {"ms", 1'000'000},
    {"s", nanos_per_sec},
    {"m", 60 * nanos_per_sec},
    {"h", 3'600 * nanos_per_sec},
    {"d", 86'400 * nanos_per_sec},
}};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The value of one number written in `unit`, in nanoseconds, truncated.
// Saturates far above the limit so long digit runs cannot overflow.
Nanos scaled(std::string_view int_digits, std::string_view frac_digits, std::uint64_t unit) {
  const Nanos cap = static_cast<Nanos>(max_secs + 1) * nanos_per_sec;
  Nanos whole = 0;
  for (char c : int_digits) {
    whole = whole * 10 + static_cast<unsigned>(c - '0');
    if (whole * unit > cap) return cap;
  }
  Nanos total = whole * unit;
  // Fraction digits beyond the 19th cannot change a whole nanosecond of any unit.
  Nanos num = 0;
  Nanos den = 1;
  for (std::size_t i = 0; i < frac_digits.size() && i < 19; ++i) {
    num = num * 10 + static_cast<unsigned>(frac_digits[i] - '0');
    den *= 10;
  }
  return total + num * unit / den;
}

}  // namespace

// Choices: numbers are decimal digits with at most one "." and at least one
// digit ("1.", ".5" are accepted); pairs follow each other without blanks;
// a fraction below one nanosecond is dropped.
Result<Duration> parse_duration(std::string_view text) {
  const std::string_view t = trim_white_space(text);
  if (t.empty()) return fail("empty duration");
  if (t == "0") return Duration{};
  Nanos total = 0;
  std::size_t pos = 0;
  while (pos < t.size()) {
    const std::size_t start = pos;
    while (pos < t.size() && (is_digit(t[pos]) || t[pos] == '.')) ++pos;
    const std::string_view number = t.substr(start, pos - start);
    const std::size_t dot = number.find('.');
    const std::string_view int_digits = number.substr(0, dot);
    const std::string_view frac_digits =
        dot == std::string_view::npos ? std::string_view{} : number.substr(dot + 1);
    if (number.empty()) {
      return failf("unexpected {} in duration {}", quoted_char(decode_utf8(t, pos).scalar),
                   core::quoted(t));
    }
    if (frac_digits.find('.') != std::string_view::npos ||
        (int_digits.empty() && frac_digits.empty())) {
      return failf("invalid number in duration {}", core::quoted(t));
    }
    const Unit* unit = nullptr;
    for (const Unit& u : units) {
      if (t.substr(pos).starts_with(u.name) &&
          (unit == nullptr || u.name.size() > unit->name.size())) {
        unit = &u;
      }
    }
    if (unit == nullptr) {
      if (pos == t.size()) return failf("missing unit in duration {}", core::quoted(t));
      return failf("unknown unit in duration {}", core::quoted(t));
    }
    pos += unit->name.size();
    total += scaled(int_digits, frac_digits, unit->nanos);
    if (total > static_cast<Nanos>(max_secs) * nanos_per_sec) {
      return failf("duration {} is longer than 100 years", core::quoted(t));
    }
  }
  return Duration{static_cast<std::uint64_t>(total / nanos_per_sec),
                  static_cast<std::uint32_t>(total % nanos_per_sec)};
}

}  // namespace kl::core
