#include "kl-commands/api/request.hpp"

#include <gtest/gtest.h>

#include "kl-commands/api/test/scripted_transport.hpp"

namespace kl::api {
namespace {

using std::chrono::milliseconds;
using scripted::answer;
using scripted::ScriptedTransport;

struct Fixture {
  std::shared_ptr<ScriptedTransport> t = std::make_shared<ScriptedTransport>();
  std::vector<milliseconds> pauses;
  io::StringWriter out_w, err_w;
  record::Output out;
  Fixture() {
    out.client = t;
    out.out = &out_w;
    out.err = &err_w;
    out.sleep = [this](milliseconds d) { pauses.push_back(d); };
  }
  void push(core::Result<record::ApiResponse> r) { t->script.push_back(std::move(r)); }
  void push_n(int n, const record::ApiResponse& r) {
    for (int i = 0; i < n; ++i) push(r);
  }
  const std::string* header(std::size_t i, std::string_view name) const {
    for (const auto& [k, v] : t->sent.at(i).headers) {
      if (k == name) return &v;
    }
    return nullptr;
  }
};

core::Result<record::ApiResponse> broken() { return core::fail("GET https://api.test/x: Connection refused"); }

record::ApiResponse with_retry_after(std::uint16_t status, std::string value) {
  return answer(status, "", {{"Retry-After", std::move(value)}});
}

TEST(SendWithRetry, TransportErrorsOfRepeatableRequestsGetThreeAttempts) {
  Fixture f;
  f.push(broken());
  f.push(broken());
  f.push(broken());
  auto r = send_with_retry(f.out, api_request_new(record::HttpMethod::Get, "/x"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "GET https://api.test/x: Connection refused");
  EXPECT_EQ(f.t->sent.size(), 3u);
  EXPECT_EQ(f.pauses, (std::vector<milliseconds>{milliseconds{500}, milliseconds{1000}}));
}

TEST(SendWithRetry, WhichRequestsAreRepeatedAfterTransportErrorsAnd503) {
  struct Case {
    record::HttpMethod method;
    std::string path;
    bool agent;
    bool repeatable;
  };
  const Case cases[] = {
      {record::HttpMethod::Get, "/api/v1/hosts", false, true},
      {record::HttpMethod::Get, "/agent/v1/enroll", true, true},
      {record::HttpMethod::Post, "/api/v1/change-sets", false, true},
      {record::HttpMethod::Post, "/api/v1/tokens", false, false},
      {record::HttpMethod::Post, "/api/v1/tokens/abc/rotate", false, false},
      {record::HttpMethod::Post, "/api/v1/enrollment-tokens", false, false},
      {record::HttpMethod::Post, "/agent/v1/enroll", true, false},
      {record::HttpMethod::Put, "/api/v1/secrets/a", false, false},
      {record::HttpMethod::Patch, "/api/v1/teams/a", false, false},
      {record::HttpMethod::Delete, "/api/v1/pins/a", false, false},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.push(broken());
    f.push_n(3, answer(503));
    auto req = api_request_new(c.method, c.path);
    if (c.agent) req.target = "https://agent.test";
    auto r = send_with_retry(f.out, req);
    EXPECT_EQ(is_repeatable(req), c.repeatable) << c.path;
    if (c.repeatable) {
      ASSERT_TRUE(r.has_value()) << c.path;
      EXPECT_EQ(r->status, 503);  // the third attempt's answer is given back
      EXPECT_EQ(f.t->sent.size(), 3u) << c.path;
    } else {
      EXPECT_FALSE(r.has_value()) << c.path;
      EXPECT_EQ(f.t->sent.size(), 1u) << c.path;
    }
  }
}

TEST(SendWithRetry, Status429IsRetriedForEveryRequestUpToFiveAttempts) {
  for (record::HttpMethod m : {record::HttpMethod::Get, record::HttpMethod::Post, record::HttpMethod::Put, record::HttpMethod::Patch, record::HttpMethod::Delete}) {
    Fixture f;
    f.push_n(6, with_retry_after(429, "2"));
    auto r = send_with_retry(f.out, api_request_new(m, "/api/v1/tokens"));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->status, 429);
    EXPECT_EQ(f.t->sent.size(), 5u) << record::http_method_text(m);
    EXPECT_EQ(f.pauses, std::vector<milliseconds>(4, milliseconds{2000}));
  }
}

TEST(SendWithRetry, AttemptsAreCountedAcrossKindsOfFailure) {
  Fixture f;
  f.push(broken());
  f.push(answer(503));
  f.push(answer(503));  // third attempt: no more retries for a 503
  auto r = send_with_retry(f.out, api_request_new(record::HttpMethod::Get, "/x"));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, 503);
  EXPECT_EQ(f.t->sent.size(), 3u);

  Fixture g;
  g.push(answer(503));
  g.push(answer(503));
  g.push(answer(429));
  g.push(answer(429));
  g.push(answer(200, "{}"));
  auto s = send_with_retry(g.out, api_request_new(record::HttpMethod::Get, "/x"));
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->status, 200);
  EXPECT_EQ(g.t->sent.size(), 5u);
}

TEST(RetryAfterPause, WholeSecondsCappedAtTen) {
  struct Case {
    std::optional<std::string> value;
    int ms;
  };
  const Case cases[] = {{std::nullopt, 1000}, {"0", 0},       {"3", 3000},   {"+4", 4000},  {" 5 ", 5000},
                        {"10", 10000},        {"11", 10000},  {"99999999999", 10000},       {"1.5", 1000},
                        {"-2", 1000},         {"soon", 1000}, {"", 1000},    {"+", 1000},
                        {"Wed, 21 Oct 2015 07:28:00 GMT", 1000}};
  for (const auto& c : cases) {
    record::ApiResponse r = c.value ? with_retry_after(503, *c.value) : answer(503);
    EXPECT_EQ(retry_after_pause(r), milliseconds{c.ms}) << c.value.value_or("(none)");
  }
}

TEST(SendWithRetry, RepeatablePostKeepsOneIdempotencyKeyOnEveryAttempt) {
  Fixture f;
  f.push(broken());
  f.push(answer(503));
  f.push(answer(201, "{}"));
  ASSERT_TRUE(api_post_json(f.out, "/api/v1/change-sets", {{"title", "t"}}).has_value());
  ASSERT_EQ(f.t->sent.size(), 3u);
  const std::string* key = f.header(0, "idempotency-key");
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->size(), 36u);
  EXPECT_EQ((*key)[14], '4');
  for (std::size_t i = 1; i < 3; ++i) EXPECT_EQ(*f.header(i, "idempotency-key"), *key);
  EXPECT_EQ(*f.header(0, "content-type"), "application/json");
  EXPECT_EQ(f.t->sent[0].body, R"({"title":"t"})");

  Fixture g;
  g.push(answer(200));
  auto req = api_request_header_str(api_request_new(record::HttpMethod::Post, "/api/v1/rollouts"), "Idempotency-Key", "mine");
  ASSERT_TRUE(send_with_retry(g.out, req).has_value());
  EXPECT_EQ(g.t->sent[0].headers.size(), 1u);
  EXPECT_EQ(g.t->sent[0].headers[0].second, "mine");
}

TEST(SendWithRetry, OnlyRepeatablePostsGetAKey) {
  Fixture f;
  f.push(answer(200));
  f.push(answer(200));
  f.push(answer(429));
  f.push(answer(200));
  f.push(answer(200));
  ASSERT_TRUE(api_get_json(f.out, "/api/v1/hosts").has_value());
  ASSERT_TRUE(api_delete(f.out, "/api/v1/pins/p").has_value());
  ASSERT_TRUE(api_post_json(f.out, "/api/v1/tokens", {}).has_value());
  ASSERT_EQ(f.t->sent.size(), 4u);
  for (std::size_t i = 0; i < f.t->sent.size(); ++i) EXPECT_EQ(f.header(i, "idempotency-key"), nullptr) << i;
  EXPECT_EQ(f.pauses, std::vector<milliseconds>{milliseconds{1000}});
}

TEST(SendWithRetry, NotConfiguredIsNeverRetried) {
  Fixture f;
  f.push(core::fail(core::Error::with_payload("no server", record::NotConfigured{})));
  EXPECT_FALSE(send_with_retry(f.out, api_request_new(record::HttpMethod::Get, "/x")).has_value());
  EXPECT_EQ(f.t->sent.size(), 1u);
  EXPECT_TRUE(f.pauses.empty());
}

TEST(DecodeJsonBody, EmptyJsonAndText) {
  EXPECT_TRUE(decode_json_body("").is_null());
  EXPECT_EQ(decode_json_body(R"({"b":1,"a":2})").dump(), R"({"a":2,"b":1})");
  EXPECT_EQ(decode_json_body("plain text"), core::JsonValue("plain text"));
  EXPECT_EQ(decode_json_body("\"s\""), core::JsonValue("s"));
}

// Answers whose text means nothing: only JSON counts, after the depth guard.
TEST(DecodeJsonAnswerOrNull, EmptyOrNonJsonBodiesAreNull) {
  auto req = api_request_new(record::HttpMethod::Put, "/api/v1/assistant/providers");
  EXPECT_TRUE(decode_json_answer_or_null(req, "")->is_null());
  EXPECT_TRUE(decode_json_answer_or_null(req, "accepted")->is_null());
  EXPECT_TRUE(decode_json_answer_or_null(req, "{\"items\": [")->is_null());
  EXPECT_EQ(*decode_json_answer_or_null(req, "\"s\""), core::JsonValue("s"));
  EXPECT_EQ(decode_json_answer_or_null(req, " {\"b\":1,\"a\":[]}\n")->dump(), R"({"a":[],"b":1})");
  auto deep = decode_json_answer_or_null(req, std::string(600, '[') + "x");
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error().text(), "PUT /api/v1/assistant/providers: the answer is nested more than 512 levels deep");
}

TEST(DecodeJsonAnswer, RefusesNestingDeeperThanTheWritersCanTake) {
  EXPECT_EQ(json_nesting_depth(R"({"a":[1,{"b":"[[[{{{\"]]"}]})"), 3u);
  EXPECT_EQ(json_nesting_depth("plain"), 0u);
  const std::string ok = std::string(512, '[') + std::string(512, ']');
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  auto req = api_request_new(record::HttpMethod::Get, "/api/v1/spec/revisions?limit=20");
  EXPECT_TRUE(decode_json_answer(req, ok).has_value());
  auto r = decode_json_answer(req, deep);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "GET /api/v1/spec/revisions?limit=20: the answer is nested more than 512 levels deep");

  Fixture f;
  f.push(answer(200, deep));
  f.push(answer(404, deep));
  EXPECT_FALSE(api_get_json(f.out, "/x").has_value());
  auto e = api_get_json(f.out, "/x");
  ASSERT_FALSE(e.has_value());
  EXPECT_EQ(e.error().text(), "404 HTTP 404");
  EXPECT_TRUE(e.error().payload<record::ApiError>()->body.is_null());
}

TEST(ApiErrorFromResponse, FieldsTextAndDiagnostics) {
  auto e = api_error_from_response(answer(422, R"({"code":"spec.invalid","title":"Unprocessable","detail":"bad spec",
    "diagnostics":[{"level":"spec","severity":"error","code":"spec.invalid_name","message":"m"},
                   ["schema","warning","c2","m2"]]})"));
  EXPECT_EQ(e.status, 422);
  EXPECT_EQ(e.code, "spec.invalid");
  EXPECT_EQ(e.title, "Unprocessable");
  EXPECT_EQ(e.detail, "bad spec");
  EXPECT_EQ(e.text(), "422 bad spec (spec.invalid)");
  ASSERT_EQ(e.diagnostics.size(), 2u);
  EXPECT_EQ(e.diagnostics[1].code, "c2");
  EXPECT_EQ(e.body["title"], "Unprocessable");

  auto one_bad = api_error_from_response(answer(422, R"({"diagnostics":[
      {"level":"spec","severity":"error","code":"c","message":"m"}, {"level":"spec"}]})"));
  EXPECT_TRUE(one_bad.diagnostics.empty());
  EXPECT_EQ(one_bad.text(), "422 HTTP 422");

  auto empty = api_error_from_response(answer(500));
  EXPECT_EQ(empty.text(), "500 HTTP 500");
  EXPECT_TRUE(empty.body.is_null());
  EXPECT_FALSE(empty.detail.has_value());

  auto text = api_error_from_response(answer(502, "bad gateway"));
  EXPECT_EQ(text.text(), "502 bad gateway");
  EXPECT_EQ(text.body, core::JsonValue("bad gateway"));

  auto title_only = api_error_from_response(answer(404, R"({"title":"Not Found","code":""})"));
  EXPECT_EQ(title_only.text(), "404 Not Found");
}

TEST(SendChecked, FailureCarriesTheApiError) {
  Fixture f;
  f.push(answer(409, R"({"title":"Conflict","code":"conflict"})"));
  auto r = api_get_json(f.out, "/x");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "409 Conflict (conflict)");
  ASSERT_NE(r.error().payload<record::ApiError>(), nullptr);
  EXPECT_EQ(r.error().payload<record::ApiError>()->status, 409);
}

TEST(ApiGetOptional, NotFoundIsNothing) {
  Fixture f;
  f.push(answer(404, R"({"title":"Not Found"})"));
  f.push(answer(200, "[1]"));
  f.push(answer(500));
  auto a = api_get_optional(f.out, "/x");
  ASSERT_TRUE(a.has_value());
  EXPECT_FALSE(a->has_value());
  auto b = api_get_optional(f.out, "/x");
  ASSERT_TRUE(b.has_value() && b->has_value());
  EXPECT_EQ(**b, core::JsonValue::parse("[1]"));
  EXPECT_FALSE(api_get_optional(f.out, "/x").has_value());
}

TEST(ApiGetAll, FollowsCursorsAndMergesItems) {
  Fixture f;
  f.push(answer(200, R"({"items":[1,2],"next_cursor":"c 1/x"})"));
  f.push(answer(200, R"({"items":[3],"next_cursor":"c2"})"));
  f.push(answer(200, R"({"items":[4],"next_cursor":null,"total":4})"));
  auto r = api_get_all(f.out, "/api/v1/hosts?selector=a");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->dump(), R"({"items":[1,2,3,4],"next_cursor":null,"total":4})");
  ASSERT_EQ(f.t->sent.size(), 3u);
  EXPECT_EQ(f.t->sent[0].path, "/api/v1/hosts?selector=a&limit=1000");
  EXPECT_EQ(f.t->sent[1].path, "/api/v1/hosts?selector=a&limit=1000&cursor=c%201%2Fx");
  EXPECT_EQ(f.t->sent[2].path, "/api/v1/hosts?selector=a&limit=1000&cursor=c2");

  Fixture g;
  g.push(answer(200, "[]"));
  auto s = api_get_all(g.out, "/api/v1/hosts");
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->dump(), R"({"items":[],"next_cursor":null})");
  EXPECT_EQ(g.t->sent[0].path, "/api/v1/hosts?limit=1000");
}

TEST(ApiGetAll, RepeatedCursorStopsTheListing) {
  Fixture f;
  f.push(answer(200, R"({"items":[1],"next_cursor":"a"})"));
  f.push(answer(200, R"({"items":[2],"next_cursor":"b"})"));
  f.push(answer(200, R"({"items":[3],"next_cursor":"a"})"));
  auto r = api_get_all(f.out, "/api/v1/hosts");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "the server repeated the cursor \"a\" while listing /api/v1/hosts");
  EXPECT_EQ(f.t->sent.size(), 3u);
}

TEST(ApiGetAll, ErrorOfAnyPageIsReturned) {
  Fixture f;
  f.push(answer(200, R"({"items":[1],"next_cursor":"a"})"));
  f.push(answer(403, R"({"title":"Forbidden"})"));
  auto r = api_get_all(f.out, "/api/v1/hosts");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "403 Forbidden");
}

TEST(ApiGetFirstPage, OneRequestAndAWarningForACutList) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"items":[1],"next_cursor":"c2"})", "warning: /api/v1/pins has more items than its first page\n"},
      {R"({"items":[1],"next_cursor":""})", ""},
      {R"({"items":[1],"next_cursor":null})", ""},
      {R"({"items":[1]})", ""},
      {R"([1])", ""},
  };
  for (const auto& [body, warning] : cases) {
    Fixture f;
    f.push(answer(200, body));
    auto r = api_get_first_page(f.out, "/api/v1/pins");
    ASSERT_TRUE(r) << body;
    EXPECT_EQ(*r, core::JsonValue::parse(body));
    EXPECT_EQ(f.err_w.text(), warning) << body;
    ASSERT_EQ(f.t->sent.size(), 1u);
    EXPECT_EQ(f.t->sent[0].path, "/api/v1/pins");
  }
}

// A server that always answers with a fresh cursor.
class EndlessListing final : public record::Transport {
 public:
  std::optional<std::string> server_url() const override { return "https://api.test"; }
  core::Result<record::ApiResponse> send(const record::ApiRequest&) override {
    ++sent;
    return record::ApiResponse{200, {}, R"({"items":[1],"next_cursor":"c)" + std::to_string(sent) + R"("})"};
  }
  std::size_t sent = 0;
};

TEST(ApiGetAll, AnEndlessListingEndsAtThePageOrByteCap) {
  auto endless = std::make_shared<EndlessListing>();
  record::Output out;
  out.client = endless;
  auto pages = api_get_all(out, "/api/v1/agents");
  ASSERT_FALSE(pages);
  EXPECT_EQ(pages.error().text(), "the listing of /api/v1/agents has more than 100000 pages");
  EXPECT_EQ(endless->sent, 100000u);

  endless->sent = 0;
  auto bytes = api_get_all(out, "/api/v1/agents", ListingLimits{.max_bytes = 2u << 20, .max_pages = 1000000});
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error().text(), "the listing of /api/v1/agents is larger than 2 MiB");
  EXPECT_GT(endless->sent, 2u << 20 >> 6);
  EXPECT_LT(endless->sent, 2u << 20 >> 4);
}

// A transport that puts every request on the wire twice (a dead reused
// connection, then its own resend) and fails it.
class ResendingTransport final : public record::Transport {
 public:
  std::optional<std::string> server_url() const override { return "https://api.test"; }
  core::Result<record::ApiResponse> send(const record::ApiRequest& request) override {
    fresh.push_back(request.fresh_connection);
    last = request.fresh_connection ? 1 : 2;
    return core::fail("connection reset");
  }
  int sends_of_last_request() const override { return last; }
  std::vector<bool> fresh;
  int last = 1;
};

TEST(SendWithRetry, ResendsOfTheTransportCountAsAttempts) {
  auto t = std::make_shared<ResendingTransport>();
  record::Output out;
  out.client = t;
  out.sleep = [](std::chrono::milliseconds) {};
  EXPECT_FALSE(api_post_json(out, "/api/v1/change-sets", {}));
  EXPECT_EQ(t->fresh, (std::vector<bool>{false, true}));  // 2 + 1 on the wire
  t->fresh.clear();
  EXPECT_FALSE(api_post_json(out, "/api/v1/tokens", {}));
  EXPECT_EQ(t->fresh, (std::vector<bool>{true}));
  t->fresh.clear();
  EXPECT_FALSE(api_delete(out, "/api/v1/pins/p1"));
  EXPECT_EQ(t->fresh, (std::vector<bool>{true}));
}

TEST(SendWithRetry, AFinalFailureIsNotRetried) {
  Fixture f;
  f.push(core::fail(core::Error::with_payload("GET x: the answer is larger than 512 MiB", record::FinalFailure{})));
  auto r = api_get_json(f.out, "/api/v1/spec/revisions/3/archive");
  ASSERT_FALSE(r);
  EXPECT_EQ(f.t->sent.size(), 1u);
}

}  // namespace
}  // namespace kl::api
