#pragma once
// Full Unicode case mapping (ICU, root locale): "ß" upper-cases to "SS".
// Text that is not valid UTF-8 is decoded lossily first.

#include <string>
#include <string_view>

namespace kl::core {

std::string to_upper_full(std::string_view text);
std::string to_lower_full(std::string_view text);

}  // namespace kl::core
