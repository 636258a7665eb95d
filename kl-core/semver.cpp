#include "kl-core/semver.hpp"

namespace kl::core {

Result<SemVer> parse_semver(std::string_view) { return fail("todo"); }
std::strong_ordering semver_precedence(const SemVer&, const SemVer&) {
  return std::strong_ordering::equal;
}

}  // namespace kl::core
