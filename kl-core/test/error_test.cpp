#include "kl-core/error.hpp"

#include <gtest/gtest.h>

namespace kl::core {
namespace {

TEST(Error, WrapPutsContextInFrontAndKeepsPayload) {
  Error e = Error::usage("--limit: not a number").wrap("reading {}", "args");
  EXPECT_EQ(e.text(), "reading args: --limit: not a number");
  EXPECT_EQ(e.message(), "reading args");
  ASSERT_TRUE(e.is_usage());
  EXPECT_EQ(e.payload<UsageError>()->message, "--limit: not a number");
  EXPECT_EQ(e.payload<int>(), nullptr);
}

TEST(Error, PlainErrorHasNoPayload) {
  Result<int> r = failf("unknown {}", 7);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "unknown 7");
  EXPECT_FALSE(r.error().is_usage());
}

}  // namespace
}  // namespace kl::core
