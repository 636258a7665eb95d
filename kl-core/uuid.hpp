#pragma once
// Recognising UUIDs in the text forms users type.

#include <string_view>

namespace kl::core {

// True for 32 hex digits; 8-4-4-4-12 hex digits with hyphens; that form in
// braces; or that form behind "urn:uuid:" (prefix in any letter case). Hex
// digits in either case.
bool is_uuid(std::string_view text);

}  // namespace kl::core
