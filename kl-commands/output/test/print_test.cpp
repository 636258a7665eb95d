#include "kl-commands/output/print.hpp"

#include <gtest/gtest.h>

#include "kl-commands/record/api_error.hpp"
#include "tests/support/streams.hpp"

namespace kl::output {
namespace {

// A writer whose n-th write (counted from 1) fails; 0 never fails.
class FlakyWriter final : public io::Writer {
 public:
  explicit FlakyWriter(int fail_at) : fail_at_(fail_at) {}
  core::Result<void> write_all(std::string_view bytes) override {
    ++writes;
    if (writes == fail_at_) return core::fail("Broken pipe (os error 32)");
    text.append(bytes);
    return {};
  }
  int writes = 0;
  std::string text;

 private:
  int fail_at_;
};

using Streams = kl::test_support::StringStreams;

TEST(Print, LinesAndTexts) {
  Streams s;
  ASSERT_TRUE(print_stdout(s.output, ""));
  EXPECT_EQ(s.out.text(), "");
  ASSERT_TRUE(print_stdout(s.output, "a\nb"));
  ASSERT_TRUE(print_stdout_line(s.output, ""));
  ASSERT_TRUE(print_stdout_line(s.output, "c"));
  EXPECT_EQ(s.out.text(), "a\nb\nc\n");
  print_stderr_line(s.output, "progress");
  EXPECT_EQ(s.err.text(), "progress\n");
}

TEST(Print, WriteFailures) {
  FlakyWriter first(1);
  record::Output o;
  o.out = &first;
  auto r = print_stdout_line(o, "text");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Broken pipe (os error 32)");
  EXPECT_EQ(first.writes, 1);  // no newline after a failed text

  FlakyWriter second(2);
  o.out = &second;
  EXPECT_FALSE(print_stdout_line(o, "text"));
  EXPECT_EQ(second.text, "text");

  FlakyWriter err(1);
  o.err = &err;
  print_stderr_line(o, "lost");  // hidden, and the newline is still tried
  EXPECT_EQ(err.writes, 2);
  EXPECT_EQ(err.text, "\n");

  FlakyWriter json(1);
  o.out = &json;
  EXPECT_FALSE(print_json(o, core::JsonValue::object()));
}

TEST(Print, Json) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"{}", "{}\n"},
      {"[]", "[]\n"},
      {R"("a\"b")", "\"a\\\"b\"\n"},
      {R"({"z": 1, "a": [true, null, 1.0, 1e16]})",
       "{\n  \"a\": [\n    true,\n    null,\n    1.0,\n    1e+16\n  ],\n  \"z\": 1\n}\n"},
  };
  for (const auto& [input, expected] : cases) {
    Streams s;
    ASSERT_TRUE(print_json(s.output, core::JsonValue::parse(input)));
    EXPECT_EQ(s.out.text(), expected) << input;
  }
  Streams s;
  ASSERT_TRUE(print_json(s.output, core::JsonValue(std::string("bad\xff"))));
  EXPECT_EQ(s.out.text(), "\"bad\xef\xbf\xbd\"\n");
  EXPECT_EQ(compact_json_text(core::JsonValue::parse(R"({"b": [1, "x"], "a": null})")),
            R"({"a":null,"b":[1,"x"]})");
}

TEST(Print, OutcomeAndMessageOrResponse) {
  Streams text;
  ASSERT_TRUE(print_outcome(text.output, "approved web-1"));
  EXPECT_EQ(text.out.text(), "approved web-1\n");

  Streams json(true);
  ASSERT_TRUE(print_outcome(json.output, "approved web-1"));
  EXPECT_EQ(json.out.text(), "{\n  \"message\": \"approved web-1\",\n  \"ok\": true\n}\n");

  const auto answer = core::JsonValue::parse(R"({"id": "x"})");
  Streams t2;
  ASSERT_TRUE(print_message_or_response(t2.output, answer, "enrolled"));
  EXPECT_EQ(t2.out.text(), "enrolled\n");
  Streams j2(true);
  ASSERT_TRUE(print_message_or_response(j2.output, answer, "enrolled"));
  EXPECT_EQ(j2.out.text(), "{\n  \"id\": \"x\"\n}\n");
}

TEST(Print, StripLineEnding) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"tok\n", "tok"},   {"tok\r\n", "tok"}, {"tok\n\n", "tok\n"}, {"tok\r", "tok\r"},
      {"\n", ""},         {"", ""},           {"tok", "tok"},       {"a\r\n\r\n", "a\r\n"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(strip_line_ending(in), out);
}

TEST(Print, JourneyResultExitCode) {
  EXPECT_EQ(journey_result_exit_code(core::JsonValue::parse(R"({"result": "passed"})")), 0);
  EXPECT_EQ(journey_result_exit_code(core::JsonValue::parse(R"({"result": "Passed"})")), 3);
  EXPECT_EQ(journey_result_exit_code(core::JsonValue::parse(R"({"result": "failed"})")), 3);
  EXPECT_EQ(journey_result_exit_code(core::JsonValue::parse(R"({"result": true})")), 3);
  EXPECT_EQ(journey_result_exit_code(core::JsonValue::parse("{}")), 3);
  EXPECT_EQ(journey_result_exit_code(core::JsonValue()), 3);
}

TEST(Print, ExitCode) {
  for (int status = 400; status < 600; ++status) {
    record::ApiError e;
    e.status = static_cast<std::uint16_t>(status);
    const auto error = core::Error::with_payload("api", e).wrap("context");
    const int expected = status == 409 || status == 412 || status == 422 ? 3 : 1;
    EXPECT_EQ(exit_code(error), expected) << status;
  }
  EXPECT_EQ(exit_code(core::Error::usage("bad flag").wrap("parsing")), 2);
  EXPECT_EQ(exit_code(core::Error("plain")), 1);
}

TEST(Print, FileContexts) {
  core::Result<std::string> failed = core::fail("No such file or directory (os error 2)");
  auto r = with_reading_context(failed, "/wc/.kelvane/base.json");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "reading /wc/.kelvane/base.json: No such file or directory (os error 2)");
  EXPECT_EQ(r.error().chain().size(), 2u);

  core::Result<void> write_failed = core::fail("Permission denied (os error 13)");
  EXPECT_EQ(with_writing_context(write_failed, "a\xff.toml").error().text(),
            "writing a\xef\xbf\xbd.toml: Permission denied (os error 13)");

  core::Result<int> ok = 5;
  EXPECT_EQ(with_reading_context(ok, "x").value(), 5);
}

}  // namespace
}  // namespace kl::output
