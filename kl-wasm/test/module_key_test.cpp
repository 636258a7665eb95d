#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "kl-wasm/module_key.hpp"
#include "kl-wasm/siphash.hpp"

namespace kl::wasm {
namespace {

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::vector<std::uint8_t> counting(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i);
  return v;
}

TEST(ModuleKey, IsSha256InLowercaseHexFirstByteFirst) {
  EXPECT_EQ(sha256_digest(bytes_of("")).hex(),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_digest(bytes_of("abc")).hex(),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(ModuleKey, OneChangedByteIsAnotherKey) {
  std::vector<std::uint8_t> a = counting(100), b = a;
  b[50] ^= 1;
  EXPECT_NE(sha256_digest(a), sha256_digest(b));
  EXPECT_EQ(sha256_digest(a), sha256_digest(counting(100)));
}

// Keys 0; expected values from an independent SipHash-1-3 with zero keys
// (CPython's bytes hash with PYTHONHASHSEED=0) and the reference
// implementation's output for the empty message.
TEST(SipHash13, MatchesReferenceValuesWithZeroKeys) {
  struct Case {
    std::vector<std::uint8_t> data;
    std::uint64_t expected;
  };
  const Case cases[] = {
      {{}, 0xd1fba762150c532cULL},
      {{'a'}, 0x407448d2b89b1813ULL},
      {{'a', 'b', 'c'}, 0xc03bc3a0042630f2ULL},
      {counting(7), 0x2f098ab0c751325aULL},
      {counting(8), 0xead411e67ebe2eeaULL},
      {counting(9), 0x75927f9d95124362ULL},
      {counting(15), 0xf30eb725bb91c9eaULL},
      {counting(16), 0x8972188433a5c5b7ULL},
      {counting(64), 0x75e05fd5bbc870c6ULL},
      {counting(100), 0x1c6a66e1506e7908ULL},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(siphash13(0, 0, c.data), c.expected) << "length " << c.data.size();
  }
}

TEST(SipHash13, MixesInBothKeys) {
  EXPECT_NE(siphash13(1, 0, counting(8)), siphash13(0, 0, counting(8)));
  EXPECT_NE(siphash13(0, 1, counting(8)), siphash13(0, 0, counting(8)));
}

}  // namespace
}  // namespace kl::wasm
