#include "kl-commands/api/url.hpp"

#include <algorithm>

#include "kl-core/ascii.hpp"

namespace kl::api {

std::optional<UrlAuthority> split_url_authority(std::string_view url) {
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::nullopt;
  const std::size_t start = scheme_end + 3;
  const std::size_t end = std::min(url.find_first_of("/?#", start), url.size());
  const std::string_view authority = url.substr(start, end - start);
  const std::size_t at = authority.rfind('@');
  const std::size_t host = at == std::string_view::npos ? 0 : at + 1;
  return UrlAuthority{url.substr(0, scheme_end), authority.substr(0, host), authority.substr(host), url.substr(end)};
}

std::optional<UrlHostPort> url_host_port(std::string_view url) {
  const auto parts = split_url_authority(url);
  if (!parts) return std::nullopt;
  UrlHostPort r;
  r.plain_http = core::equals_ignoring_ascii_case(parts->scheme, "http");
  const std::string_view authority = parts->host_port;
  std::string_view port;
  if (authority.starts_with('[')) {
    const std::size_t close = std::min(authority.find(']'), authority.size());
    r.host = std::string(authority.substr(1, close - 1));
    if (close + 1 < authority.size() && authority[close + 1] == ':') port = authority.substr(close + 2);
  } else {
    const std::size_t colon = authority.rfind(':');
    r.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  r.port = !port.empty() ? std::string(port) : r.plain_http ? "80" : "443";
  return r;
}

std::string shown_url(std::string_view url) {
  const auto parts = split_url_authority(url);
  if (!parts || parts->user_info.empty()) return std::string(url);
  return std::string(parts->scheme) + "://" + std::string(parts->host_port) + std::string(parts->rest);
}

}  // namespace kl::api
