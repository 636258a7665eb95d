#include "kl-commands/record/api_error.hpp"

#include <fmt/format.h>

namespace kl::record {

std::string ApiError::text() const {
  std::string out = fmt::format("{} {}", status, detail ? *detail : title);
  if (!code.empty()) out += fmt::format(" ({})", code);
  return out;
}

}  // namespace kl::record
