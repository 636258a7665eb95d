#include "kl-commands/api/operation.hpp"

#include <gtest/gtest.h>

#include "kl-commands/api/test/scripted_transport.hpp"

namespace kl::api {
namespace {

using scripted::answer;

struct OpFixture {
  std::shared_ptr<scripted::ScriptedTransport> t = std::make_shared<scripted::ScriptedTransport>();
  io::StringWriter out_w, err_w;
  std::vector<std::chrono::milliseconds> pauses;
  record::Output out;
  OpFixture() {
    out.client = t;
    out.out = &out_w;
    out.err = &err_w;
    out.poll_interval = std::chrono::milliseconds{7};
    out.sleep = [this](std::chrono::milliseconds d) { pauses.push_back(d); };
  }
};

TEST(WaitForOperation, PollsUntilFinalAndPrintsChangedProgress) {
  OpFixture f;
  f.t->script.push_back(answer(200, R"({"id":"op 1","state":"running","progress":10})"));
  f.t->script.push_back(answer(200, R"({"id":"op 1","state":"running","progress":10})"));
  f.t->script.push_back(answer(200, R"({"id":"op 1","state":"running","progress":55})"));
  f.t->script.push_back(answer(200, R"({"id":"op 1","state":"failed","error":{"detail":"d"}})"));
  auto op = wait_for_operation(f.out, core::JsonValue{{"id", "op 1"}});
  ASSERT_TRUE(op.has_value()) << op.error().text();
  EXPECT_EQ((*op)["state"], "failed");
  EXPECT_EQ(f.t->sent.size(), 4u);
  EXPECT_EQ(f.t->sent[0].path, "/api/v1/operations/op%201");
  EXPECT_EQ(f.err_w.text(), "operation op 1: running 10%\noperation op 1: running 55%\noperation op 1: failed\n");
  EXPECT_EQ(f.pauses, std::vector<std::chrono::milliseconds>(3, std::chrono::milliseconds{7}));
}

TEST(WaitForOperation, ExtraFinalStatesEndTheWait) {
  for (std::string state : {"succeeded", "cancelled", "canceled", "expired", "aborted"}) {
    OpFixture f;
    f.t->script.push_back(answer(200, R"({"id":"o","state":")" + state + R"("})"));
    auto op = wait_for_operation(f.out, core::JsonValue{{"id", "o"}});
    ASSERT_TRUE(op.has_value()) << state;
    EXPECT_EQ((*op)["state"], state);
  }
}

TEST(WaitForOperation, NoIdAndRequestErrors) {
  OpFixture f;
  auto r = wait_for_operation(f.out, core::JsonValue{{"state", "queued"}});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), R"(no operation id in {"state":"queued"})");
  EXPECT_TRUE(f.t->sent.empty());
  f.t->script.push_back(answer(404, R"({"title":"Not Found"})"));
  auto e = wait_for_operation(f.out, core::JsonValue{{"id", "x"}});
  ASSERT_FALSE(e.has_value());
  EXPECT_EQ(e.error().text(), "404 Not Found");
}

TEST(OperationErrorDetail, DetailTextElseTheErrorAsJson) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"state": "failed", "error": {"detail": "bad signature", "code": "x"}})", "bad signature"},
      {R"({"state": "failed", "error": {"detail": 3}})", R"({"detail":3})"},
      {R"({"state": "failed", "error": "boom"})", R"("boom")"},
      {R"({"state": "cancelled"})", "null"},
      {R"([])", "null"},
  };
  for (const auto& [operation, detail] : cases) {
    EXPECT_EQ(operation_error_detail(core::JsonValue::parse(operation)), detail) << operation;
  }
}

TEST(PrintResult, JsonModeAndTableMode) {
  OpFixture f;
  ASSERT_TRUE(print_result(f.out, core::JsonValue{{"b", 1}, {"a", 2}}, "done").has_value());
  EXPECT_EQ(f.out_w.text(), "done\n");
  f.out.json = true;
  f.out_w.clear();
  ASSERT_TRUE(print_result(f.out, nullptr, "done").has_value());
  EXPECT_EQ(f.out_w.text(), "{\n  \"ok\": true\n}\n");
  f.out_w.clear();
  ASSERT_TRUE(print_result(f.out, core::JsonValue{{"b", 1}, {"a", 2}}, "done").has_value());
  EXPECT_EQ(f.out_w.text(), "{\n  \"a\": 2,\n  \"b\": 1\n}\n");
}

}  // namespace
}  // namespace kl::api
