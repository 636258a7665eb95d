#include "kl-commands/api/request.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <thread>

#include "kl-commands/api/encode.hpp"
#include "kl-commands/output/print.hpp"
#include "kl-commands/output/terminal.hpp"
#include "kl-core/ascii.hpp"
#include "kl-core/json_util.hpp"
#include "kl-core/quote.hpp"
#include "kl-core/utf8.hpp"

namespace kl::api {
namespace {

constexpr std::string_view kIdempotencyKey = "idempotency-key";

bool is_token_path(std::string_view path) {
  return path.starts_with("/api/v1/tokens") || path.starts_with("/api/v1/enrollment-tokens");
}

bool has_header(const record::ApiRequest& request, std::string_view name) {
  return std::ranges::any_of(request.headers, [&](const record::Header& h) { return core::equals_ignoring_ascii_case(h.first, name); });
}

bool is_success(std::uint16_t status) { return status >= 200 && status <= 299; }

}  // namespace

record::ApiRequest api_request_new(record::HttpMethod method, std::string path) {
  record::ApiRequest r;
  r.method = method;
  r.path = std::move(path);
  return r;
}

record::ApiRequest api_request_header(record::ApiRequest request, std::string name, std::string value) {
  request.headers.emplace_back(std::move(name), std::move(value));
  return request;
}

record::ApiRequest api_request_header_str(record::ApiRequest request, std::string_view name, std::string_view value) {
  request.headers.emplace_back(std::string(name), std::string(value));
  return request;
}

record::ApiRequest set_json_body(record::ApiRequest request, const core::JsonValue& body) {
  request.body = output::compact_json_text(body);
  return api_request_header_str(std::move(request), "content-type", "application/json");
}

bool is_repeatable(const record::ApiRequest& request) {
  if (request.method == record::HttpMethod::Get) return true;
  return request.method == record::HttpMethod::Post && !request.target && !is_token_path(request.path);
}

std::chrono::milliseconds retry_after_pause(const record::ApiResponse& response) {
  using std::chrono::seconds;
  constexpr seconds kMax{10};
  const std::string* value = response.header("retry-after");
  if (!value) return seconds{1};
  std::string_view v = *value;
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  if (v.starts_with('+')) v.remove_prefix(1);
  if (v.empty() || !std::ranges::all_of(v, [](char c) { return c >= '0' && c <= '9'; })) return seconds{1};
  // Anything longer than two digits is above the cap anyway.
  if (v.size() > 2) return kMax;
  return std::min(seconds{std::stoi(std::string(v))}, kMax);
}

std::string new_uuid_v4() {
  std::array<unsigned char, 16> b{};
  if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) {
    // The generator of OpenSSL does not fail once seeded; keep going with
    // whatever it wrote rather than sending no key.
  }
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[b[i] >> 4];
    out += kHex[b[i] & 0xF];
  }
  return out;
}

void pause(const record::Output& out, std::chrono::milliseconds duration) {
  if (out.sleep) {
    out.sleep(duration);
  } else {
    std::this_thread::sleep_for(duration);
  }
}

core::Result<record::ApiResponse> send_with_retry(const record::Output& out, record::ApiRequest request) {
  if (!out.client) return core::fail(core::Error::with_payload("no API client", record::NotConfigured{}));
  const bool repeatable = is_repeatable(request);
  if (repeatable && request.method == record::HttpMethod::Post && !has_header(request, kIdempotencyKey)) {
    request = api_request_header(std::move(request), std::string(kIdempotencyKey), new_uuid_v4());
  }
  // Attempts count what reached the wire: a send the transport repeated by
  // itself (a reused connection that died unanswered) is two. A request that
  // is never repeated, and the send after which no repeat is left, go on a
  // fresh connection, where the transport has nothing to repeat.
  int attempts = 0;
  for (;;) {
    request.fresh_connection = !repeatable || attempts >= 2;
    auto response = out.client->send(request);
    attempts += std::max(1, out.client->sends_of_last_request());
    if (!response) {
      const core::Error& e = response.error();
      if (!repeatable || attempts >= 3 || e.payload<record::NotConfigured>() || e.payload<record::FinalFailure>()) {
        return core::fail(record::with_attempts(e, attempts));
      }
      pause(out, attempts == 1 ? std::chrono::milliseconds{500} : std::chrono::milliseconds{1000});
      continue;
    }
    const bool retry = (response->status == 503 && repeatable && attempts < 3) ||
                       (response->status == 429 && attempts <= 4);
    if (!retry) return response;
    pause(out, retry_after_pause(*response));
  }
}

core::Result<record::ApiResponse> send_checked(const record::Output& out, record::ApiRequest request) {
  auto response = send_with_retry(out, std::move(request));
  if (!response) return response;
  if (!is_success(response->status)) return core::fail(api_error_to_error(api_error_from_response(*response)));
  return response;
}

core::JsonValue decode_json_body(std::string_view body) {
  if (body.empty()) return nullptr;
  auto value = core::JsonValue::parse(body, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return core::JsonValue(std::string(body));
  return value;
}

std::size_t json_nesting_depth(std::string_view text) {
  std::size_t depth = 0, deepest = 0;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i++];
    if (c == '"') {
      // To the quote that ends the string; a backslash escapes the byte after it.
      for (bool high = false;;) {
        i = core::json_string_run_end(text, i, high);
        if (i >= text.size()) return deepest;
        if (text[i] == '"') {
          ++i;
          break;
        }
        i += text[i] == '\\' ? 2 : 1;
      }
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

core::Result<void> check_answer_depth(const record::ApiRequest& request, std::string_view body) {
  if (json_nesting_depth(body) <= kMaxAnswerDepth) return {};
  return core::failf("{} {}: the answer is nested more than {} levels deep", record::http_method_text(request.method),
                     request.path, kMaxAnswerDepth);
}

core::Result<core::JsonValue> decode_json_answer(const record::ApiRequest& request, std::string_view body) {
  if (auto depth = check_answer_depth(request, body); !depth) return core::fail(std::move(depth).error());
  return decode_json_body(body);
}

core::Result<core::JsonValue> decode_json_answer_or_null(const record::ApiRequest& request, std::string_view body) {
  if (auto depth = check_answer_depth(request, body); !depth) return core::fail(std::move(depth).error());
  auto value = core::JsonValue::parse(body, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return core::JsonValue();
  return value;
}

core::Result<core::JsonValue> parse_json_answer(const record::ApiRequest& request, std::string_view body) {
  if (auto depth = check_answer_depth(request, body); !depth) return core::fail(std::move(depth).error());
  try {
    return core::JsonValue::parse(body);
  } catch (const core::JsonValue::exception& e) {
    return core::fail(e.what());
  }
}

core::Result<core::JsonValue> send_decode_json(const record::Output& out, record::ApiRequest request) {
  auto response = send_checked(out, request);
  if (!response) return core::fail(std::move(response).error());
  return decode_json_answer(request, response->body);
}

core::Result<core::JsonValue> api_get_json(const record::Output& out, std::string_view path) {
  return send_decode_json(out, api_request_new(record::HttpMethod::Get, std::string(path)));
}

core::Result<std::optional<core::JsonValue>> api_get_optional(const record::Output& out, std::string_view path) {
  const record::ApiRequest request = api_request_new(record::HttpMethod::Get, std::string(path));
  auto response = send_with_retry(out, request);
  if (!response) return core::fail(std::move(response).error());
  if (response->status == 404) return std::optional<core::JsonValue>{};
  if (!is_success(response->status)) return core::fail(api_error_to_error(api_error_from_response(*response)));
  auto value = decode_json_answer(request, response->body);
  if (!value) return core::fail(std::move(value).error());
  return std::optional<core::JsonValue>(std::move(*value));
}

core::Result<std::string> api_get_bytes(const record::Output& out, std::string_view path) {
  auto response = send_checked(out, api_request_new(record::HttpMethod::Get, std::string(path)));
  if (!response) return core::fail(std::move(response).error());
  return std::move(response->body);
}

core::Result<core::JsonValue> api_post_json(const record::Output& out, std::string_view path,
                                            const core::JsonValue& body) {
  return send_decode_json(out, set_json_body(api_request_new(record::HttpMethod::Post, std::string(path)), body));
}

core::Result<core::JsonValue> api_patch_json(const record::Output& out, std::string_view path,
                                             const core::JsonValue& body) {
  return send_decode_json(out, set_json_body(api_request_new(record::HttpMethod::Patch, std::string(path)), body));
}

core::Result<core::JsonValue> api_delete(const record::Output& out, std::string_view path) {
  return send_decode_json(out, api_request_new(record::HttpMethod::Delete, std::string(path)));
}

core::Result<core::JsonValue> api_get_first_page(const record::Output& out, std::string_view path) {
  auto page = api_get_json(out, path);
  if (!page) return page;
  const std::string* next = core::json_string_member(*page, "next_cursor");
  if (next != nullptr && !next->empty()) {
    output::print_stderr_line(
        out, fmt::format("warning: {} has more items than its first page", output::for_stderr(out, path)));
  }
  return page;
}

}  // namespace kl::api
