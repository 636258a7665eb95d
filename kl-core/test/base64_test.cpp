#include <gtest/gtest.h>

#include "kl-core/base64.hpp"

namespace kl::core {
namespace {

TEST(Base64, DecodesCanonicalInput) {
  const struct {
    std::string_view text;
    std::string bytes;
  } cases[] = {
      {"", ""},
      {"Zg==", "f"},
      {"Zm8=", "fo"},
      {"Zm9v", "foo"},
      {"Zm9vYg==", "foob"},
      {"AP8+/w==", std::string("\x00\xff\x3e\xff", 4)},
  };
  for (const auto& c : cases) {
    auto got = decode_base64(c.text);
    ASSERT_TRUE(got) << c.text << ": " << got.error().text();
    EXPECT_EQ(*got, c.bytes) << c.text;
  }
}

TEST(Base64, DecodesWhatTheEncoderWrites) {
  std::string bytes;
  for (int i = 0; i < 1000; ++i) {
    bytes.push_back(static_cast<char>(i * 37));
    auto back = decode_base64(base64_encode(bytes));
    ASSERT_TRUE(back) << i;
    ASSERT_EQ(*back, bytes) << i;
  }
}

TEST(Base64, RefusesEverythingButTheCanonicalForm) {
  const struct {
    std::string_view text;
    std::string_view message;
  } cases[] = {
      {"Zg", "invalid Base64: length 2 is not a multiple of 4"},
      {"Zm9vY", "invalid Base64: length 5 is not a multiple of 4"},
      {"Zh==", "invalid Base64: non-zero trailing bits at offset 1"},
      {"Zm9=", "invalid Base64: non-zero trailing bits at offset 2"},
      {"Zm\n9", "invalid Base64: byte 0x0a at offset 2 is not in the alphabet"},
      {"Zm 9", "invalid Base64: byte 0x20 at offset 2 is not in the alphabet"},
      {"Zm-_", "invalid Base64: byte 0x2d at offset 2 is not in the alphabet"},
      {"Z=g=", "invalid Base64: padding at offset 1 before the end"},
      {"====", "invalid Base64: padding at offset 0 before the end"},
      {"Zg==Zg==", "invalid Base64: padding at offset 2 before the end"},
      {"Zm9v====", "invalid Base64: padding at offset 4 before the end"},
      {"Zm9\xc3", "invalid Base64: byte 0xc3 at offset 3 is not in the alphabet"},
  };
  for (const auto& c : cases) {
    auto got = decode_base64(c.text);
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error().text(), c.message) << c.text;
  }
}

}  // namespace
}  // namespace kl::core
