#pragma once
// Base64 in the standard alphabet of RFC 4648 section 4, with "=" padding.

#include <string>
#include <string_view>

#include "kl-core/error.hpp"

namespace kl::core {

// "=" padding to a multiple of four characters, no line breaks; empty bytes
// give the empty text.
std::string base64_encode(std::string_view bytes);

// The decoded bytes, decoded strictly: the only form accepted is the one an
// encoder writes. Refused, with a message naming the offset: a length that is
// not a multiple of 4, a character outside the alphabet (white space and the
// URL-safe "-" and "_" included), padding anywhere but at the end or more
// than two "=", and non-zero bits after the last decoded byte.
Result<std::string> decode_base64(std::string_view text);

}  // namespace kl::core
