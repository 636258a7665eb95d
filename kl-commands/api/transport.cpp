#include "kl-commands/api/transport.hpp"

#include <algorithm>

namespace kl::api {

const char* http_method_text(HttpMethod m) {
  switch (m) {
    case HttpMethod::Get: return "GET";
    case HttpMethod::Post: return "POST";
    case HttpMethod::Put: return "PUT";
    case HttpMethod::Patch: return "PATCH";
    case HttpMethod::Delete: return "DELETE";
  }
  return "GET";
}

const std::string* ApiResponse::header(std::string_view name) const {
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  for (const auto& [key, value] : headers) {
    if (std::ranges::equal(key, name, [&](char a, char b) { return lower(a) == lower(b); })) return &value;
  }
  return nullptr;
}

}  // namespace kl::api
