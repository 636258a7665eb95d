#include "kl-commands/api/encode.hpp"

#include <gtest/gtest.h>

namespace kl::api {
namespace {

TEST(EncodeQueryValue, KeepsUnreservedAndEncodesTheRest) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"", ""},
      {"web-1.prod_a*", "web-1.prod_a*"},
      {"a b", "a%20b"},
      {"a+b", "a%2Bb"},
      {"a/b?c#d%e", "a%2Fb%3Fc%23d%25e"},
      {"..", ".."},
      {"~!'()", "%7E%21%27%28%29"},
      {"é", "%C3%A9"},
      {std::string("\0\n", 2), "%00%0A"},
  };
  for (const auto& c : cases) EXPECT_EQ(encode_query_value(c.in), c.out) << c.in;
}

TEST(EncodePathSegment, DotSegmentsAndEmptyText) {
  EXPECT_EQ(encode_path_segment(".").value(), "%2E");
  EXPECT_EQ(encode_path_segment("..").value(), "%2E%2E");
  EXPECT_EQ(encode_path_segment("...").value(), "...");
  EXPECT_EQ(encode_path_segment("a b/c").value(), "a%20b%2Fc");
  EXPECT_FALSE(encode_path_segment("").has_value());
}

TEST(CheckPathId, RefusesWhatWouldChangeThePath) {
  for (const std::string& bad : std::vector<std::string>{"", ".", "..", "a/b", "a?b", "a#b", "a%2F", "a\nb", std::string("a\0b", 3), "a\x7f"}) {
    EXPECT_FALSE(check_path_id(bad).has_value()) << bad;
  }
  for (const std::string& good : std::vector<std::string>{"0b7d3c1e-4f7a-4c2b-9d1e-3a5b6c7d8e9f", "host-1", "...", "a.b"}) {
    EXPECT_TRUE(check_path_id(good).has_value()) << good;
  }
  EXPECT_EQ(check_path_id("a/b").error().text(), "id \"a/b\" cannot be part of a request path");
}

TEST(PathWithSegment, EncodesTheTextOrChecksTheId) {
  EXPECT_EQ(path_with_segment("/api/v1/hosts", "a b/..").value(), "/api/v1/hosts/a%20b%2F..");
  EXPECT_EQ(path_with_segment("/api/v1/hosts", "..").value(), "/api/v1/hosts/%2E%2E");
  EXPECT_EQ(path_with_segment("/api/v1/hosts", "").error().text(), "an empty name cannot be part of a request path");
  EXPECT_EQ(path_with_id("/api/v1/users", "u-1").value(), "/api/v1/users/u-1");
  EXPECT_EQ(path_with_id("/api/v1/users", "a/b").error().text(), "id \"a/b\" cannot be part of a request path");
}

TEST(PathWithQuery, SkipsMissingValuesAndUsesPlusForSpaces) {
  EXPECT_EQ(path_with_query("/api/v1/hosts", {}), "/api/v1/hosts");
  EXPECT_EQ(path_with_query("/api/v1/hosts", {{"a", std::nullopt}}), "/api/v1/hosts");
  EXPECT_EQ(path_with_query("/api/v1/hosts", {{"selector", "stage in (prod),!x"},
                                             {"skip", std::nullopt},
                                             {"q", "a b+c"}}),
            "/api/v1/hosts?selector=stage+in+%28prod%29%2C%21x&q=a+b%2Bc");
  EXPECT_EQ(path_with_query("/p", {{"k y", ""}}), "/p?k+y=");
}

}  // namespace
}  // namespace kl::api
