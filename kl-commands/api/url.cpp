#include "kl-commands/api/url.hpp"

#include <algorithm>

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

std::string shown_url(std::string_view url) {
  const auto parts = split_url_authority(url);
  if (!parts || parts->user_info.empty()) return std::string(url);
  return std::string(parts->scheme) + "://" + std::string(parts->host_port) + std::string(parts->rest);
}

}  // namespace kl::api
