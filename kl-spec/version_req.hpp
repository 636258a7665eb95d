#pragma once
// Semantic-version requirements, as agentVersions holds them (">=1.30, <2").

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kl-core/error.hpp"

namespace kl::spec {

enum class VersionOp : std::uint8_t { Exact, Greater, GreaterEq, Less, LessEq, Tilde, Caret, Wildcard };

struct VersionComparator {
  VersionOp op = VersionOp::Caret;
  std::uint64_t major = 0;
  std::optional<std::uint64_t> minor;
  std::optional<std::uint64_t> patch;
  std::string pre;  // pre-release identifiers after "-", kept; build metadata is dropped
  bool operator==(const VersionComparator&) const = default;
};

// No comparators: every version.
struct VersionReq {
  std::vector<VersionComparator> comparators;
  bool operator==(const VersionReq&) const = default;
};

inline constexpr std::size_t MAX_VERSION_COMPARATORS = 32;

// "*", "x" or "X" alone, or comparators separated by commas (an optional
// operator = > >= < <= ~ ^, none meaning ^, then major[.minor[.patch]] where
// minor and patch may be wildcards, a pre-release and build metadata after a
// full version); spaces may stand around operators, versions and commas. The
// error message is the reason alone ("unexpected end of input while parsing
// major version number", …).
core::Result<VersionReq> parse_version_req(std::string_view text);

}  // namespace kl::spec
