#pragma once
// The request layer: every API request of a command goes through these. It
// adds idempotency keys, retries by fixed rules, follows pagination and turns
// failed answers into an ApiError carried by the returned error.
//
// Retry rules of `send_with_retry` (attempts counted from 1):
// - GET, and POST to the server except paths beginning "/api/v1/tokens" or
//   "/api/v1/enrollment-tokens", are repeatable. A repeatable POST keeps the
//   "idempotency-key" it has or gets one fresh random UUID, the same on every
//   attempt; no other request gets one.
// - A transport error or a 503 of a repeatable request is retried while fewer
//   than 3 attempts were made; after a transport error the pause is 500 ms
//   following the first attempt and 1 s following the second.
// - A 429 of any request is retried while at most 4 attempts were made.
// - After a 503 or 429 the pause is the "retry-after" header's whole seconds
//   (1 when absent or not a number), at most 10 s.
// - An attempt is what reached the server: a send the transport repeated by
//   itself counts twice. Requests that are never repeated, and the last
//   attempt the rules allow, go on a fresh connection, so the server never
//   sees more attempts than these rules allow. A failure with the
//   FinalFailure payload (an answer over the size cap) is not retried.
// - A transport error left after more than one attempt says how many were
//   made: "{METHOD} {URL}: {cause} ({n} attempts){hint}".

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "kl-commands/record/api_error.hpp"
#include "kl-commands/record/output.hpp"
#include "kl-commands/record/transport.hpp"
#include "kl-core/diagnostic.hpp"
#include "kl-core/error.hpp"
#include "kl-core/json.hpp"

namespace kl::api {

// A request for the server with no headers and no body.
record::ApiRequest api_request_new(record::HttpMethod method, std::string path);
record::ApiRequest api_request_header(record::ApiRequest request, std::string name, std::string value);
record::ApiRequest api_request_header_str(record::ApiRequest request, std::string_view name, std::string_view value);
// The value serialised as the body, with "content-type: application/json".
record::ApiRequest set_json_body(record::ApiRequest request, const core::JsonValue& body);

// Whether the retry rules repeat this request after a transport error or a 503.
bool is_repeatable(const record::ApiRequest& request);
// The pause after a 503 or 429 answer, from its "retry-after" header.
std::chrono::milliseconds retry_after_pause(const record::ApiResponse& response);

// The answer whatever its status, or the transport error left after the retries.
core::Result<record::ApiResponse> send_with_retry(const record::Output& out, record::ApiRequest request);
// As send_with_retry; a status outside 200..299 fails with its ApiError.
core::Result<record::ApiResponse> send_checked(const record::Output& out, record::ApiRequest request);
// As send_checked, giving the answer body decoded with `decode_json_body`.
core::Result<core::JsonValue> send_decode_json(const record::Output& out, record::ApiRequest request);

// An empty body is null, a body that is not JSON is a JSON string of its text.
// It does not check the nesting depth; answers go through `decode_json_answer`.
core::JsonValue decode_json_body(std::string_view body);

// Answers nested deeper than this are refused: every writer and view of JSON
// recurses, and a hostile answer must not exhaust the stack.
inline constexpr std::size_t kMaxAnswerDepth = 512;
// The deepest nesting of arrays and objects in a JSON text (strings skipped).
std::size_t json_nesting_depth(std::string_view text);
// Refuses an answer to `request` nested deeper than kMaxAnswerDepth with
// "{METHOD} {path}: the answer is nested more than 512 levels deep".
core::Result<void> check_answer_depth(const record::ApiRequest& request, std::string_view body);
// `decode_json_body` of an answer to `request`, refusing one nested deeper
// than kMaxAnswerDepth with "{METHOD} {path}: the answer is nested more than
// 512 levels deep".
core::Result<core::JsonValue> decode_json_answer(const record::ApiRequest& request, std::string_view body);
// As decode_json_answer, but a body that is empty or not JSON is null rather
// than a JSON string of its text: for answers whose text means nothing.
core::Result<core::JsonValue> decode_json_answer_or_null(const record::ApiRequest& request, std::string_view body);
// For answers that must be JSON: the body as exactly one JSON value, white
// space around it allowed; anything else fails with the JSON reader's
// message. Depth is refused as by `decode_json_answer`.
core::Result<core::JsonValue> parse_json_answer(const record::ApiRequest& request, std::string_view body);

core::Result<core::JsonValue> api_get_json(const record::Output& out, std::string_view path);
// As api_get_json, but a 404 answer gives nothing.
core::Result<std::optional<core::JsonValue>> api_get_optional(const record::Output& out, std::string_view path);
// The raw answer body.
core::Result<std::string> api_get_bytes(const record::Output& out, std::string_view path);
core::Result<core::JsonValue> api_post_json(const record::Output& out, std::string_view path,
                                            const core::JsonValue& body);
core::Result<core::JsonValue> api_patch_json(const record::Output& out, std::string_view path,
                                             const core::JsonValue& body);
core::Result<core::JsonValue> api_delete(const record::Output& out, std::string_view path);

// Every page of a listing ("limit=1000", then "&cursor=" with the previous
// page's "next_cursor"): the last page's object with "items" holding the items
// of all pages and "next_cursor" null. A cursor that repeats an earlier one of
// the same listing is an error rather than an endless loop.
// A listing ends with an error past 512 MiB of page bodies ("the listing of
// {path} is larger than 512 MiB") or past 100,000 pages ("the listing of
// {path} has more than 100000 pages"): a server that always answers with a
// fresh cursor cannot exhaust memory. (kl-commands/api/listing.cpp, beside
// print_all_pages, which pages the same way.)
core::Result<core::JsonValue> api_get_all(const record::Output& out, std::string_view path);

struct ListingLimits {
  std::size_t max_bytes = std::size_t{512} << 20;
  std::size_t max_pages = 100000;
};
// api_get_all with other limits (tests).
core::Result<core::JsonValue> api_get_all(const record::Output& out, std::string_view path, const ListingLimits& limits);

// One GET of a listing's first page, the path as given (no "limit"). When the
// answer's "next_cursor" is a non-empty text the list was cut, which is said
// on standard error: "warning: {path} has more items than its first page".
core::Result<core::JsonValue> api_get_first_page(const record::Output& out, std::string_view path);

// The ApiError of an answer outside 200..299.
record::ApiError api_error_from_response(const record::ApiResponse& response);
// The error value that carries it.
core::Error api_error_to_error(record::ApiError error);

// A fresh random UUID version 4 in its hyphenated lower-case form.
std::string new_uuid_v4();

// Pauses the run through `out.sleep`, or for real when that is not set.
void pause(const record::Output& out, std::chrono::milliseconds duration);

}  // namespace kl::api
