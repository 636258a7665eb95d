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

TEST(UrlHostPort, GivesTheHostWithoutBracketsAndThePortOrTheSchemesDefault) {
  struct Case {
    std::string url, host, port;
    bool plain_http;
  };
  const Case cases[] = {
      {"https://127.0.0.1:8080/api", "127.0.0.1", "8080", false},
      {"https://kelvane.example.com", "kelvane.example.com", "443", false},
      {"HTTP://u:p@srv/x", "srv", "80", true},
      {"http://srv:/x", "srv", "80", true},
      {"https://[::1]:8444?q", "::1", "8444", false},
      {"https://[2001:db8::1]", "2001:db8::1", "443", false},
      {"https://[::1", "::1", "443", false},
  };
  for (const Case& c : cases) {
    const auto r = url_host_port(c.url);
    ASSERT_TRUE(r) << c.url;
    EXPECT_EQ(r->host, c.host) << c.url;
    EXPECT_EQ(r->port, c.port) << c.url;
    EXPECT_EQ(r->plain_http, c.plain_http) << c.url;
  }
  EXPECT_FALSE(url_host_port("srv:8443"));
}

TEST(ShownUrl, LeavesOutTheUserInformation) {
  EXPECT_EQ(shown_url("https://u:secret@srv:1/p?q"), "https://srv:1/p?q");
  EXPECT_EQ(shown_url("https://srv/p@q"), "https://srv/p@q");
  EXPECT_EQ(shown_url("u:secret@srv"), "u:secret@srv");
  EXPECT_EQ(shown_url("https://@srv"), "https://srv");
}

}  // namespace
}  // namespace kl::api
