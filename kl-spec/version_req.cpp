#include "kl-spec/version_req.hpp"

#include "kl-core/quote.hpp"
#include "kl-core/utf8.hpp"

namespace kl::spec {

namespace {

enum class Part : std::uint8_t { Major, Minor, Patch, Pre, Build };

std::string part_name(Part p) {
  switch (p) {
    case Part::Major: return "major version number";
    case Part::Minor: return "minor version number";
    case Part::Patch: return "patch version number";
    case Part::Pre: return "pre-release identifier";
    case Part::Build: return "build metadata";
  }
  return "";
}

// The character at the start of a text, in single quotes.
std::string first_char(std::string_view s) { return core::quoted_char(core::decode_utf8(s, 0).scalar); }

std::string_view trim_spaces(std::string_view s) {
  while (s.starts_with(' ')) s.remove_prefix(1);
  return s;
}

std::optional<char> wildcard(std::string_view& s) {
  if (s.starts_with('*') || s.starts_with('x') || s.starts_with('X')) {
    const char c = s.front();
    s.remove_prefix(1);
    return c;
  }
  return std::nullopt;
}

core::Result<std::uint64_t> numeric(std::string_view& s, Part part) {
  std::size_t len = 0;
  std::uint64_t value = 0;
  while (len < s.size() && s[len] >= '0' && s[len] <= '9') {
    if (value == 0 && len > 0) return core::fail("invalid leading zero in " + part_name(part));
    const auto digit = static_cast<std::uint64_t>(s[len] - '0');
    if (value > (UINT64_MAX - digit) / 10) return core::fail("value of " + part_name(part) + " exceeds u64::MAX");
    value = value * 10 + digit;
    ++len;
  }
  if (len == 0) {
    if (s.empty()) return core::fail("unexpected end of input while parsing " + part_name(part));
    return core::fail("unexpected character " + first_char(s) + " while parsing " + part_name(part));
  }
  s.remove_prefix(len);
  return value;
}

// Dot-separated identifiers of ASCII letters, digits and "-"; pre-release
// numbers may not have leading zeros.
core::Result<std::string> identifier(std::string_view& s, Part part) {
  std::size_t done = 0;
  std::size_t seg = 0;
  bool nondigit = false;
  while (true) {
    const char c = done + seg < s.size() ? s[done + seg] : '\0';
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-') {
      ++seg;
      nondigit = true;
      continue;
    }
    if (c >= '0' && c <= '9') {
      ++seg;
      continue;
    }
    if (seg == 0) {
      if (done == 0 && c != '.') return std::string();
      return core::fail("empty identifier segment in " + part_name(part));
    }
    if (part == Part::Pre && seg > 1 && !nondigit && s[done] == '0') {
      return core::fail("invalid leading zero in " + part_name(part));
    }
    done += seg;
    if (c == '.') {
      ++done;
      seg = 0;
      nondigit = false;
      continue;
    }
    std::string out(s.substr(0, done));
    s.remove_prefix(done);
    return out;
  }
}

VersionOp read_op(std::string_view& s, bool& given) {
  given = true;
  const auto take = [&](std::size_t n, VersionOp op) {
    s.remove_prefix(n);
    return op;
  };
  if (s.starts_with(">=")) return take(2, VersionOp::GreaterEq);
  if (s.starts_with("<=")) return take(2, VersionOp::LessEq);
  if (s.starts_with('=')) return take(1, VersionOp::Exact);
  if (s.starts_with('>')) return take(1, VersionOp::Greater);
  if (s.starts_with('<')) return take(1, VersionOp::Less);
  if (s.starts_with('~')) return take(1, VersionOp::Tilde);
  if (s.starts_with('^')) return take(1, VersionOp::Caret);
  given = false;
  return VersionOp::Caret;
}

struct Parsed {
  VersionComparator comparator;
  Part last_part;
};

core::Result<Parsed> comparator(std::string_view& s) {
  bool given = false;
  VersionComparator c;
  c.op = read_op(s, given);
  s = trim_spaces(s);
  Part part = Part::Major;
  auto major = numeric(s, part);
  if (!major) return std::unexpected(major.error());
  c.major = *major;
  bool has_wildcard = false;
  if (s.starts_with('.')) {
    s.remove_prefix(1);
    part = Part::Minor;
    if (wildcard(s)) {
      has_wildcard = true;
      if (!given) c.op = VersionOp::Wildcard;
    } else {
      auto minor = numeric(s, part);
      if (!minor) return std::unexpected(minor.error());
      c.minor = *minor;
    }
  }
  if (s.starts_with('.')) {
    s.remove_prefix(1);
    part = Part::Patch;
    if (wildcard(s)) {
      if (!given) c.op = VersionOp::Wildcard;
    } else if (has_wildcard) {
      return core::fail("unexpected character after wildcard in version req");
    } else {
      auto patch = numeric(s, part);
      if (!patch) return std::unexpected(patch.error());
      c.patch = *patch;
    }
  }
  if (c.patch && s.starts_with('-')) {
    part = Part::Pre;
    s.remove_prefix(1);
    auto pre = identifier(s, part);
    if (!pre) return std::unexpected(pre.error());
    if (pre->empty()) return core::fail("empty identifier segment in " + part_name(part));
    c.pre = std::move(*pre);
  }
  if (c.patch && s.starts_with('+')) {
    part = Part::Build;
    s.remove_prefix(1);
    auto build = identifier(s, part);
    if (!build) return std::unexpected(build.error());
    if (build->empty()) return core::fail("empty identifier segment in " + part_name(part));
  }
  s = trim_spaces(s);
  return Parsed{std::move(c), part};
}

std::string wildcard_only(char c) {
  return std::string("wildcard req (") + c + ") must be the only comparator in the version req";
}

}  // namespace

core::Result<VersionReq> parse_version_req(std::string_view text) {
  std::string_view s = trim_spaces(text);
  if (s.empty()) return core::fail("empty string, expected a semver version");
  {
    std::string_view rest = s;
    if (const auto w = wildcard(rest)) {
      rest = trim_spaces(rest);
      if (rest.empty()) return VersionReq{};
      if (rest.starts_with(',')) return core::fail(wildcard_only(*w));
      return core::fail("unexpected character after wildcard in version req");
    }
  }
  VersionReq req;
  while (true) {
    const std::string_view before = s;
    auto parsed = comparator(s);
    if (!parsed) {
      std::string_view rest = before;
      if (const auto w = wildcard(rest)) {
        rest = trim_spaces(rest);
        if (rest.empty() || rest.starts_with(',')) return core::fail(wildcard_only(*w));
      }
      return std::unexpected(parsed.error());
    }
    req.comparators.push_back(std::move(parsed->comparator));
    if (s.empty()) return req;
    if (!s.starts_with(',')) {
      return core::fail("expected comma after " + part_name(parsed->last_part) + ", found " + first_char(s));
    }
    s = trim_spaces(s.substr(1));
    if (req.comparators.size() == MAX_VERSION_COMPARATORS) {
      return core::fail("excessive number of version comparators");
    }
  }
}

}  // namespace kl::spec
