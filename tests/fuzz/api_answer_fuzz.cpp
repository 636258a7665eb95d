// libFuzzer target over what the request layer reads from a server's answer:
// the error record of a failed answer (its JSON body with diagnostics, or a
// body that is not JSON), the decoded body of a successful one as the JSON
// writers print it, and the retry-after header. The first two bytes are the status, the rest up to the
// first NUL the retry-after value, the remainder the body.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "kl-commands/api/request.hpp"
#include "kl-commands/output/print.hpp"
#include "tests/fuzz/fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const auto rest = kl::fuzz::as_text(data + 2, size - 2);
  const auto nul = rest.find('\0');
  kl::record::ApiResponse response;
  response.status = static_cast<std::uint16_t>(100 + (data[0] << 8 | data[1]) % 500);
  if (nul != std::string_view::npos) {
    response.headers.emplace_back("Retry-After", std::string(rest.substr(0, nul)));
    response.body = std::string(rest.substr(nul + 1));
  } else {
    response.body = std::string(rest);
  }
  // What the views see of an answer: it is refused when nested too deeply
  // for the writers, which must handle whatever is let through.
  const kl::record::ApiRequest request{kl::record::HttpMethod::Get, "/api/v1/hosts", {}, std::nullopt, std::nullopt,
                                    std::nullopt};
  auto answer = kl::api::decode_json_answer(request, response.body);
  if (answer.has_value() == (kl::api::json_nesting_depth(response.body) > kl::api::kMaxAnswerDepth)) std::abort();
  if (answer) {
    (void)kl::output::pretty_json_text(*answer);
    (void)kl::output::compact_json_text(*answer);
  }
  const auto pause = kl::api::retry_after_pause(response);
  if (pause < std::chrono::milliseconds(0) || pause > std::chrono::seconds(10)) std::abort();
  const auto error = kl::api::api_error_from_response(response);
  if (error.status != response.status || error.text().empty()) std::abort();
  (void)kl::output::pretty_json_text(error.body);
  (void)kl::api::api_error_to_error(error);
  return 0;
}
