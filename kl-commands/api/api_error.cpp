#include "kl-commands/record/api_error.hpp"

#include <fmt/format.h>

#include "kl-commands/api/request.hpp"
#include "kl-core/diagnostic_json.hpp"
#include "kl-core/json_util.hpp"

namespace kl::api {
namespace {

// The "diagnostics" array read as one list: when any element does not read,
// the error keeps none, so a partly understood answer shows no half list.
std::vector<core::Diagnostic> read_error_diagnostics(const core::JsonValue& body) {
  if (!body.is_object()) return {};
  auto it = body.find("diagnostics");
  if (it == body.end() || !it->is_array()) return {};
  std::vector<core::Diagnostic> out;
  for (const auto& element : *it) {
    auto d = core::diagnostic_from_json_value(element);
    if (!d) return {};
    out.push_back(std::move(*d));
  }
  return out;
}

}  // namespace

// An empty body gives no detail, so the title "HTTP {status}" is shown; a body
// that is not JSON is the detail as it came and the body a JSON string of it.
record::ApiError api_error_from_response(const record::ApiResponse& response) {
  record::ApiError e;
  e.status = response.status;
  // An error body nested too deeply for the writers is dropped: the error
  // then shows its status and "HTTP {status}".
  if (!response.body.empty() && json_nesting_depth(response.body) <= kMaxAnswerDepth) {
    auto parsed = core::JsonValue::parse(response.body, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded()) {
      e.body = response.body;
      e.detail = response.body;
    } else {
      e.body = std::move(parsed);
    }
  }
  e.code = core::json_string_or_empty(e.body, "code");
  const std::string* title = core::json_string_member(e.body, "title");
  e.title = title != nullptr ? *title : fmt::format("HTTP {}", response.status);
  if (!e.detail) {
    if (const std::string* detail = core::json_string_member(e.body, "detail")) e.detail = *detail;
  }
  e.diagnostics = read_error_diagnostics(e.body);
  return e;
}

core::Error api_error_to_error(record::ApiError error) {
  std::string message = error.text();
  return core::Error::with_payload(std::move(message), std::move(error));
}

}  // namespace kl::api
