#pragma once
// Semantic versions (Semantic Versioning 2.0.0): parsing and precedence.

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kl-core/error.hpp"

namespace kl::core {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;  // pre-release identifiers, empty for a release
  std::string build;             // build metadata without "+", ignored by precedence

  bool operator==(const SemVer&) const = default;
};

// MAJOR.MINOR.PATCH[-PRE][+BUILD] exactly as SemVer 2.0.0 writes it (no "v",
// no leading zeros in numbers). Fails with "invalid version {}: …" (quoted).
Result<SemVer> parse_semver(std::string_view text);

// Precedence: numbers, then a release above its pre-releases, then the
// pre-release identifiers one by one; build metadata does not count.
std::strong_ordering semver_precedence(const SemVer& a, const SemVer& b);

}  // namespace kl::core
