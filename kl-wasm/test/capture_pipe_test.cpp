#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "kl-wasm/capture_pipe.hpp"
#include "kl-wasm/plugin_run.hpp"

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

TEST(StderrText, KeepsUtf8AndReplacesEachIllFormedPart) {
  EXPECT_EQ(stderr_text("plain text\n"), "plain text\n");
  EXPECT_EQ(stderr_text("caf\xc3\xa9 \xe2\x9c\x93 \xf0\x9f\x98\x80"), "caf\xc3\xa9 \xe2\x9c\x93 \xf0\x9f\x98\x80");
  EXPECT_EQ(stderr_text("a\xff" "b"), "a\xef\xbf\xbd" "b");
  EXPECT_EQ(stderr_text("\x80\x80"), "\xef\xbf\xbd\xef\xbf\xbd");
  // A truncated sequence is one ill-formed part.
  EXPECT_EQ(stderr_text("a\xe2\x82" "b"), "a\xef\xbf\xbd" "b");
  EXPECT_EQ(stderr_text(std::string_view("nul\0byte", 8)), std::string("nul\0byte", 8));
}

}  // namespace
}  // namespace kl::wasm
