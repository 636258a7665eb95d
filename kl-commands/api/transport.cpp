#include "kl-commands/api/transport.hpp"

#include "kl-core/ascii.hpp"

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
  for (const auto& [key, value] : headers) {
    if (core::equals_ignoring_ascii_case(key, name)) return &value;
  }
  return nullptr;
}

}  // namespace kl::api
