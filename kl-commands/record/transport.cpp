#include "kl-commands/record/transport.hpp"

#include <fmt/format.h>

#include "kl-core/ascii.hpp"

namespace kl::record {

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

core::Error no_answer_error(std::string cause, std::string hint) {
  std::string message = cause + hint;
  return core::Error::with_payload(std::move(message), NoAnswer{std::move(cause), std::move(hint)});
}

core::Error with_attempts(const core::Error& error, int attempts) {
  const NoAnswer* failure = error.payload<NoAnswer>();
  if (failure == nullptr || attempts <= 1) return error;
  return core::Error::with_payload(fmt::format("{} ({} attempts){}", failure->cause, attempts, failure->hint), *failure);
}

}  // namespace kl::record
