#include "kl-wasm/module_key.hpp"

#include <cstdlib>

#include <openssl/evp.h>

namespace kl::wasm {

std::string ModuleKey::hex() const {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(digest.size() * 2);
  for (std::uint8_t b : digest) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0xf]);
  }
  return out;
}

ModuleKey sha256_digest(std::span<const std::uint8_t> bytes) {
  ModuleKey key;
  unsigned int len = 0;
  // The built-in SHA-256 fails only when memory runs out. Going on with a
  // made-up key could run the wrong cached module, so that is the end.
  if (EVP_Digest(bytes.data(), bytes.size(), key.digest.data(), &len, EVP_sha256(), nullptr) != 1 ||
      len != key.digest.size()) {
    std::abort();
  }
  return key;
}

}  // namespace kl::wasm
