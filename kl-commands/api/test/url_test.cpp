#include "kl-commands/api/url.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kl::api {
namespace {

// The parts joined again give the text; the authority ends at the first "/",
// "?" or "#" after "://", and the host starts after its last "@".
TEST(SplitUrlAuthority, CutsAroundTheAuthority) {
  struct Case {
    std::string url;
    std::string scheme, user_info, host_port, rest;
  };
  const Case cases[] = {
      {"https://srv:8443/a?b#c", "https", "", "srv:8443", "/a?b#c"},
      {"https://u:p@srv", "https", "u:p@", "srv", ""},
      {"http://a@b@[::1]:80?x", "http", "a@b@", "[::1]:80", "?x"},
      {"https://srv/x@y", "https", "", "srv", "/x@y"},
      {"https://#f", "https", "", "", "#f"},
      {"://", "", "", "", ""},
  };
  for (const Case& c : cases) {
    const auto parts = split_url_authority(c.url);
    ASSERT_TRUE(parts) << c.url;
    EXPECT_EQ(parts->scheme, c.scheme) << c.url;
    EXPECT_EQ(parts->user_info, c.user_info) << c.url;
    EXPECT_EQ(parts->host_port, c.host_port) << c.url;
    EXPECT_EQ(parts->rest, c.rest) << c.url;
  }
  EXPECT_FALSE(split_url_authority("srv:8443/a"));
}

TEST(ShownUrl, LeavesOutTheUserInformation) {
  EXPECT_EQ(shown_url("https://u:secret@srv:1/p?q"), "https://srv:1/p?q");
  EXPECT_EQ(shown_url("https://srv/p@q"), "https://srv/p@q");
  EXPECT_EQ(shown_url("u:secret@srv"), "u:secret@srv");
  EXPECT_EQ(shown_url("https://@srv"), "https://srv");
}

}  // namespace
}  // namespace kl::api
