#pragma once
// Small text helpers of the spec code.

#include <string_view>

namespace kl::spec {

// The text without Unicode white space at either end.
std::string_view trim_white_space(std::string_view text);

}  // namespace kl::spec
