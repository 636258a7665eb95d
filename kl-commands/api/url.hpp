#pragma once
// URL texts as the client shows and derives them.

#include <optional>
#include <string>
#include <string_view>

namespace kl::api {

// A "scheme://…" URL cut around its authority, which ends at the first "/",
// "?" or "#" after "://" (or at the end). The parts joined again are the
// URL's text.
struct UrlAuthority {
  std::string_view scheme;     // before "://"
  std::string_view user_info;  // up to and with the authority's last "@"; empty without one
  std::string_view host_port;  // the rest of the authority
  std::string_view rest;       // path, query and fragment as written
};
// Nothing for a text without "://".
std::optional<UrlAuthority> split_url_authority(std::string_view url);

// Where a URL points: its host (an IPv6 literal without its brackets) and its
// port as written, or the scheme's default ("80" for http, "443" for https,
// compared ignoring case) when it names none or an empty one. Nothing for a
// text without "://".
struct UrlHostPort {
  std::string host;
  std::string port;
  bool plain_http = false;  // the scheme is "http"
};
std::optional<UrlHostPort> url_host_port(std::string_view url);

// The URL without a "user:password@" before its host: the form for error
// texts and links, which end up in terminals and CI logs.
std::string shown_url(std::string_view url);

}  // namespace kl::api
