#include "kl-core/semver.hpp"

#include <charconv>

#include "kl-core/quote.hpp"

namespace kl::core {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
bool all_digits(std::string_view t) {
  for (char c : t) {
    if (!is_digit(c)) return false;
  }
  return true;
}

std::vector<std::string_view> split_dots(std::string_view t) {
  std::vector<std::string_view> parts;
  while (true) {
    const std::size_t dot = t.find('.');
    parts.push_back(t.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    t.remove_prefix(dot + 1);
  }
}

// A numeric identifier: digits, no leading zero unless it is "0".
bool read_number(std::string_view t, std::uint64_t& out) {
  if (t.empty() || !all_digits(t) || (t.size() > 1 && t.front() == '0')) return false;
  auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
  return ec == std::errc{} && ptr == t.data() + t.size();
}

bool valid_identifiers(const std::vector<std::string_view>& ids, bool numeric_leading_zero_ok) {
  for (std::string_view id : ids) {
    if (id.empty()) return false;
    for (char c : id) {
      if (!is_ident_char(c)) return false;
    }
    if (!numeric_leading_zero_ok && all_digits(id) && id.size() > 1 && id.front() == '0') {
      return false;
    }
  }
  return true;
}

std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
  const bool an = all_digits(a);
  const bool bn = all_digits(b);
  if (an && bn) {
    // Valid numeric identifiers have no leading zeros: longer is larger.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  if (an != bn) return an ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

Result<SemVer> parse_semver(std::string_view text) {
  const auto bad = [&](std::string_view why) {
    return failf("invalid version {}: {}", core::quoted(text), why);
  };
  std::string_view rest = text;
  SemVer v;
  if (const std::size_t plus = rest.find('+'); plus != std::string_view::npos) {
    const std::string_view build = rest.substr(plus + 1);
    if (!valid_identifiers(split_dots(build), true)) return bad("bad build metadata");
    v.build = std::string(build);
    rest = rest.substr(0, plus);
  }
  if (const std::size_t minus = rest.find('-'); minus != std::string_view::npos) {
    const auto ids = split_dots(rest.substr(minus + 1));
    if (!valid_identifiers(ids, false)) return bad("bad pre-release");
    for (std::string_view id : ids) v.pre.emplace_back(id);
    rest = rest.substr(0, minus);
  }
  const auto core_parts = split_dots(rest);
  if (core_parts.size() != 3) return bad("expected MAJOR.MINOR.PATCH");
  if (!read_number(core_parts[0], v.major) || !read_number(core_parts[1], v.minor) ||
      !read_number(core_parts[2], v.patch)) {
    return bad("bad version number");
  }
  return v;
}

std::strong_ordering semver_precedence(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A release ranks above every pre-release of the same version.
  if (a.pre.empty() || b.pre.empty()) {
    if (a.pre.empty() && b.pre.empty()) return std::strong_ordering::equal;
    return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  for (std::size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
    if (auto c = compare_identifier(a.pre[i], b.pre[i]); c != 0) return c;
  }
  return a.pre.size() <=> b.pre.size();
}

}  // namespace kl::core
