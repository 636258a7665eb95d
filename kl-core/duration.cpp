#include "kl-core/duration.hpp"

namespace kl::core {

Result<Duration> parse_duration(std::string_view text) {
  return failf("invalid duration {}", text.size());
}

}  // namespace kl::core
