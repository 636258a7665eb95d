#include <gtest/gtest.h>

#include "kl-core/url.hpp"

namespace kl::core {
namespace {

// Expected values as browsers give them (host and pathname).
TEST(Url, HostAndPathAsBrowsersSerialiseThem) {
  const struct {
    std::string_view input;
    std::string_view scheme;
    std::optional<std::string> host;
    std::string_view path;
    std::optional<std::uint16_t> port = std::nullopt;
  } cases[] = {
      {"https://Example.COM:443/a/./b/../c?q=1#f", "https", "example.com", "/a/c"},
      {"HTTP://EXAMPLE.com", "http", "example.com", "/"},
      {"http://example.com:8080/x", "http", "example.com", "/x", 8080},
      {"http://example.com:0080/", "http", "example.com", "/"},
      {"https://user:pass@host.example/p", "https", "host.example", "/p"},
      {"https:example.com", "https", "example.com", "/"},
      {"https:\\\\example.com\\a\\b", "https", "example.com", "/a/b"},
      {"  https://example.com/\t a b  ", "https", "example.com", "/%20a%20b"},
      {"https://example.com/%2e%2E/a/.%2e/b/%2e", "https", "example.com", "/b/"},
      {"https://example.com/a/..", "https", "example.com", "/"},
      {"https://example.com/\xc3\xa4{x}`^\"", "https", "example.com", "/%C3%A4%7Bx%7D%60%5E%22"},
      {"https://m\xc3\xbcnchen.de/", "https", "xn--mnchen-3ya.de", "/"},
      {"https://fa\xc3\x9f.de", "https", "xn--fa-hia.de", "/"},
      {"https://EXA%41mple.com./", "https", "exaample.com.", "/"},
      {"https://-x-.com", "https", "-x-.com", "/"},
      {"http://0x7f.1/", "http", "127.0.0.1", "/"},
      {"http://0300.0250.0.1", "http", "192.168.0.1", "/"},
      {"http://1.2.3", "http", "1.2.0.3", "/"},
      {"http://4294967295", "http", "255.255.255.255", "/"},
      {"http://[::1]:80/", "http", "[::1]", "/"},
      {"http://[0:0:0:0:0:0:13.1.68.3]", "http", "[::d01:4403]", "/"},
      {"http://[1:0::]", "http", "[1::]", "/"},
      {"http://[1:0:0:2:0:0:0:3]", "http", "[1:0:0:2::3]", "/"},
      {"wss://h/x", "wss", "h", "/x"},
      {"foo://Host:1/x/../y", "foo", "Host", "/y", 1},
      {"foo:///x", "foo", "", "/x"},
      {"foo:/x", "foo", std::nullopt, "/x"},
      {"about:blank", "about", std::nullopt, "blank"},
      {"mailto:a b@c\x01" "d", "mailto", std::nullopt, "a b@c%01d"},
      {"file:///C:/x/../../y", "file", "", "/C:/y"},
      {"file://localhost/etc", "file", "", "/etc"},
      {"file://C|/x", "file", "", "/C:/x"},
      {"file:x", "file", "", "/x"},
  };
  for (const auto& c : cases) {
    auto url = parse_url(c.input);
    ASSERT_TRUE(url) << c.input;
    EXPECT_EQ(url->scheme, c.scheme) << c.input;
    EXPECT_EQ(url->host, c.host) << c.input;
    EXPECT_EQ(url->path, c.path) << c.input;
    EXPECT_EQ(url->port, c.port) << c.input;
  }
  EXPECT_TRUE(parse_url("about:blank")->opaque_path);
  EXPECT_FALSE(parse_url("foo:/x")->opaque_path);
}

TEST(Url, RefusesWhatBrowsersRefuse) {
  for (std::string_view input : {"", "example.com/x", "/x", "1http://x", "https://",
                                 "https://a b.com", "https://ex%25ample.com", "https://a<b", "http://host:99999/",
                                 "http://host:8a/", "https://user@/p", "http://192.168.0.257",
                                 "http://4294967296", "http://1.2.3.09", "http://foo.09", "http://foo.0x",
                                 "http://1.2.3.4.5", "http://[::1", "http://[1:2:3:4:5:6:7:8:9]",
                                 "http://[1::2::3]", "http://[::1.2.3]", "https://a\xe2\x80\x8d" "b.com",
                                 "https://xn--a.com", "foo://a b/"}) {
    EXPECT_FALSE(parse_url(input)) << input;
  }
}

}  // namespace
}  // namespace kl::core
