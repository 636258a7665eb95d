// libFuzzer target over the two version readers: semantic versions (agent
// versions in server answers and on the command line) and the version
// requirements of spec files. The input split at NUL gives two texts. Besides
// not crashing, precedence must be a consistent order: reflexive, and
// antisymmetric between the two versions.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "kl-core/semver.hpp"
#include "kl-spec/version_req.hpp"
#include "tests/fuzz/fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto parts = kl::fuzz::split_at_nul(kl::fuzz::as_text(data, size));
  parts.resize(2);
  (void)kl::spec::parse_version_req(parts[0]);
  auto a = kl::core::parse_semver(parts[0]);
  auto b = kl::core::parse_semver(parts[1]);
  if (a && kl::core::semver_precedence(*a, *a) != std::strong_ordering::equal) std::abort();
  if (a && b) {
    const auto ab = kl::core::semver_precedence(*a, *b);
    const auto ba = kl::core::semver_precedence(*b, *a);
    if ((ab < 0) != (ba > 0) || (ab == 0) != (ba == 0)) std::abort();
  }
  return 0;
}
