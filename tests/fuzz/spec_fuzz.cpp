// libFuzzer target over the TOML reader, the comment collector and the spec
// file validator: no input may crash them, a valid file's canonical text must
// itself be a valid file, and from the second pass on the canonical text is a
// fixed point. (The first pass may still move a comment that stood above a
// table written without a header, and a merge path segment holding a control
// character reads back with the escape's letter.)

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kl-spec/comments.hpp"
#include "kl-spec/file.hpp"
#include "kl-spec/limits.hpp"
#include "kl-spec/toml.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)kl::spec::toml::parse(text);
  (void)kl::spec::parse_spec_toml(text);
  (void)kl::spec::collect_spec_comments(text);
  for (const char* path : {"layers/fuzz.toml", "settings/fuzz.toml", "policies/rollout/fuzz.toml"}) {
    auto first = kl::spec::validate_spec_file(path, text);
    if (!first) continue;
    auto second = kl::spec::validate_spec_file(path, first->canonical);
    if (!second) std::abort();  // the canonical text of a valid file must be valid
    auto third = kl::spec::validate_spec_file(path, second->canonical);
    if (!third || third->canonical != second->canonical) std::abort();
  }
  return 0;
}
