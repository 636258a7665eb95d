#include "kl-core/base64.hpp"

#include <algorithm>

#include <openssl/evp.h>

namespace kl::core {

std::string base64_encode(std::string_view bytes) {
  // EVP_EncodeBlock takes an int length: encode in pieces whose size is a
  // multiple of three, so that only the last one is padded.
  constexpr std::size_t kPiece = 3 * 1024 * 1024;
  std::string out((bytes.size() + 2) / 3 * 4, '\0');
  std::size_t written = 0;
  for (std::size_t at = 0; at < bytes.size(); at += kPiece) {
    const std::size_t n = std::min(kPiece, bytes.size() - at);
    written += static_cast<std::size_t>(
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + written),
                        reinterpret_cast<const unsigned char*>(bytes.data() + at), static_cast<int>(n)));
  }
  out.resize(written);
  return out;
}

}  // namespace kl::core
