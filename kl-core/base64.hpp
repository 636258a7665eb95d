#pragma once
// Base64 in the standard alphabet of RFC 4648 section 4.

#include <string>
#include <string_view>

namespace kl::core {

// "=" padding to a multiple of four characters, no line breaks; empty bytes
// give the empty text.
std::string base64_encode(std::string_view bytes);

}  // namespace kl::core
