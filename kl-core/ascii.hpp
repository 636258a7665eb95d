#pragma once
// ASCII case folding, for the words the system compares without case (header
// names, URN prefixes, typed values matched against their possible values).
// Bytes outside A-Z are left as they are, so UTF-8 text passes through.

#include <string>
#include <string_view>

namespace kl::core {

// The text with A-Z turned into a-z.
std::string ascii_lowercase(std::string_view text);

// True when the texts are equal once A-Z are taken as a-z.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

}  // namespace kl::core
