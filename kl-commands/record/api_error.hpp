#pragma once
// The error of a request answered with a status outside 200..299. It travels
// inside a core::Error as its payload.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kl-core/diagnostic.hpp"
#include "kl-core/json.hpp"

namespace kl::record {

struct ApiError {
  std::uint16_t status = 0;
  std::string code;                   // empty when the answer has none
  std::string title;                  // "HTTP {status}" when the answer has none
  std::optional<std::string> detail;  // the body's text when it is not JSON
  std::vector<core::Diagnostic> diagnostics;
  core::JsonValue body;

  // "{status} {detail or title}" and " ({code})" when a code is set.
  std::string text() const;
};

}  // namespace kl::record
