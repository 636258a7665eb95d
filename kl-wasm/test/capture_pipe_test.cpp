#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "kl-wasm/capture_pipe.hpp"

namespace kl::wasm {
namespace {

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(CapturePipe, RefusesAWriteThatDoesNotFitWholeAndTakesALaterOneThatFits) {
  CapturePipe pipe(10);
  EXPECT_EQ(pipe.writable(), 10u);
  EXPECT_TRUE(pipe.write(bytes_of("abcdef")));
  EXPECT_EQ(pipe.writable(), 4u);
  EXPECT_FALSE(pipe.write(bytes_of("ghijk")));  // 5 > 4: nothing of it is kept
  EXPECT_EQ(pipe.contents(), "abcdef");
  EXPECT_TRUE(pipe.write(bytes_of("ghij")));
  EXPECT_EQ(pipe.contents(), "abcdefghij");
  EXPECT_TRUE(pipe.closed());
  EXPECT_FALSE(pipe.write(bytes_of("k")));
  EXPECT_EQ(pipe.contents().size(), pipe.capacity());
}

TEST(CapturePipe, ZeroCapacityIsClosedFromTheStart) {
  CapturePipe pipe(0);
  EXPECT_TRUE(pipe.closed());
  EXPECT_FALSE(pipe.write(bytes_of("x")));
  EXPECT_EQ(pipe.contents(), "");
}

}  // namespace
}  // namespace kl::wasm
