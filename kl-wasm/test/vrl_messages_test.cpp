#include "kl-wasm/vrl_messages.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "kl-wasm/test/test_support.hpp"

namespace kl::wasm {
namespace {

using core::JsonValue;

// "ok <JSON form>", or the variant and display text of the failure.
std::string outcome(const PluginResult<VrlResponse>& r) {
  if (r) return "ok " + vrl_response_to_json(*r).dump();
  return test::failure_text(r.error());
}

struct AnswerCase {
  const char* name;
  std::string answer;
  std::string outcome;
};

class VrlAnswer : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(VrlAnswer, ReadsOrFails) { EXPECT_EQ(outcome(read_vrl_answer(GetParam().answer)), GetParam().outcome); }

const std::string kRequired = R"("abi":1,"vector_version":"0.40.1","vrl_version":"0.19.0","compiled":true)";
const std::string kEmptyForm =
    R"({"abi":1,"compiled":true,"diagnostics":[],"diagnostics_text":"","results":[],)"
    R"("vector_version":"0.40.1","vrl_version":"0.19.0"})";

std::string with_results(const std::string& results) { return "{" + kRequired + ",\"results\":" + results + "}"; }
std::string results_form(const std::string& results) {
  return R"(ok {"abi":1,"compiled":true,"diagnostics":[],"diagnostics_text":"","results":)" + results +
         R"(,"vector_version":"0.40.1","vrl_version":"0.19.0"})";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VrlAnswer,
    ::testing::Values(
        AnswerCase{"required_only", "{" + kRequired + "}", "ok " + kEmptyForm},
        AnswerCase{"error_null", "{\"error\":null," + kRequired + "}", "ok " + kEmptyForm},
        AnswerCase{"line_feed_after", "{" + kRequired + "}\r\n", "ok " + kEmptyForm},
        AnswerCase{"empty_error_text", "{\"error\":\"\"," + kRequired + "}", "rejected: "},
        AnswerCase{"error_before_anything_else", R"({"abi":"x","error":"bad program"})", "rejected: bad program"},
        AnswerCase{"error_number", R"({"error":5})",
                   "response: invalid module response: invalid type: integer `5`, expected a string at line 1 "
                   "column 10"},
        AnswerCase{"abi_7", R"({"abi":7,"vector_version":"v","vrl_version":"w","compiled":false})",
                   R"(ok {"abi":7,"compiled":false,"diagnostics":[],"diagnostics_text":"","results":[],)"
                   R"("vector_version":"v","vrl_version":"w"})"},
        AnswerCase{"abi_above_u32", R"({"abi":4294967296})",
                   "response: invalid module response: invalid value: integer `4294967296`, expected u32 at line "
                   "1 column 17"},
        AnswerCase{"abi_negative", R"({"abi":-1})",
                   "response: invalid module response: invalid value: integer `-1`, expected u32 at line 1 column "
                   "9"},
        AnswerCase{"abi_fraction", R"({"abi":1.0})",
                   "response: invalid module response: invalid type: floating point `1.0`, expected u32 at line 1 "
                   "column 10"},
        AnswerCase{"no_compiled", R"({"abi":1,"vector_version":"v","vrl_version":"w"})",
                   "response: invalid module response: missing field `compiled` at line 1 column 48"},
        AnswerCase{"no_abi_nor_compiled", R"({"vector_version":"v","vrl_version":"w"})",
                   "response: invalid module response: missing field `abi` at line 1 column 40"},
        AnswerCase{"duplicate", "{" + kRequired + ",\"compiled\":true}",
                   "response: invalid module response: duplicate field `compiled` at line 1 column 84"},
        AnswerCase{"diagnostics_null", "{" + kRequired + ",\"diagnostics\":null}",
                   "response: invalid module response: invalid type: null, expected a sequence at line 1 column "
                   "92"},
        AnswerCase{"second_document", "{" + kRequired + "} {}",
                   "response: invalid module response: trailing characters at line 1 column 76"},
        AnswerCase{"empty", "", "response: invalid module response: EOF while parsing a value at line 1 column 0"},
        AnswerCase{"white_space", " \n", "response: invalid module response: EOF while parsing a value at line 2 "
                                          "column 0"},
        AnswerCase{"string", R"("fine")",
                   "response: invalid module response: invalid type: string \"fine\", expected struct Raw at line "
                   "1 column 6"},
        AnswerCase{"array_with_text", R"(["no"])", "rejected: no"},
        AnswerCase{"empty_array", "[]",
                   "response: invalid module response: invalid length 0, expected struct VrlResponse with 7 "
                   "elements at line 1 column 2"},
        AnswerCase{"array_with_null", "[null]",
                   "response: invalid module response: invalid type: null, expected u32 at line 1 column 5"},
        AnswerCase{"array_with_number", "[1]",
                   "response: invalid module response: invalid type: integer `1`, expected a string at line 1 "
                   "column 2"},
        AnswerCase{"array_of_two", "[null,1]",
                   "response: invalid module response: trailing characters at line 1 column 7"},
        AnswerCase{"result_array_of_three", with_results(R"([[{"a":1},null,false]])"),
                   "response: invalid module response: invalid length 3, expected struct VrlResult with 4 "
                   "elements at line 1 column 105"},
        AnswerCase{"result_array_of_four", with_results(R"([[{"b":1,"a":2},null,true,null]])"),
                   results_form(R"([{"dropped":true,"error":null,"event":{"a":2,"b":1},"output":null}])")},
        AnswerCase{"result_without_output_and_error", with_results(R"([{"event":null,"dropped":false}])"),
                   results_form(R"([{"dropped":false,"error":null,"event":null,"output":null}])")},
        AnswerCase{"result_output_keeps_later_key",
                   with_results(R"([{"event":1,"output":{"b":1,"a":{"d":1,"c":2},"b":3},"dropped":false}])"),
                   results_form(R"([{"dropped":false,"error":null,"event":1,"output":{"a":{"c":2,"d":1},"b":3}}])")},
        AnswerCase{"result_not_a_record", with_results("[5]"),
                   "response: invalid module response: invalid type: integer `5`, expected struct VrlResult at "
                   "line 1 column 86"},
        AnswerCase{"unknown_members_at_every_level",
                   R"({"x":{"y":[1,{"z":null}]},)" + kRequired +
                       R"(,"diagnostics":[{"severity":"error","code":18446744073709551615,"message":"m","q":[],)"
                       R"("labels":[{"message":"l","primary":true,"start":0,"end":3,"q":{}}],"notes":["n"]}],)"
                       R"("results":[{"event":{},"dropped":false,"q":[[[]]]}]})",
                   R"(ok {"abi":1,"compiled":true,"diagnostics":[{"code":18446744073709551615,"labels":[{"end":3,)"
                   R"("message":"l","primary":true,"start":0}],"message":"m","notes":["n"],"severity":"error"}],)"
                   R"("diagnostics_text":"","results":[{"dropped":false,"error":null,"event":{},"output":null}],)"
                   R"("vector_version":"0.40.1","vrl_version":"0.19.0"})"},
        AnswerCase{"diagnostic_array_form", "{" + kRequired + R"(,"diagnostics":[["warning",2,"m"]]})",
                   R"(ok {"abi":1,"compiled":true,"diagnostics":[{"code":2,"labels":[],"message":"m","notes":[],)"
                   R"("severity":"warning"}],"diagnostics_text":"","results":[],"vector_version":"0.40.1",)"
                   R"("vrl_version":"0.19.0"})"},
        AnswerCase{"label_array_of_three", "{" + kRequired + R"(,"diagnostics":[["e",2,"m",[["l",true,1]]]]})",
                   "response: invalid module response: invalid length 3, expected struct VrlLabel with 4 "
                   "elements at line 1 column 113"},
        AnswerCase{"event_nested_to_the_limit",
                   with_results("[{\"event\":" + std::string(124, '[') + std::string(124, ']') +
                                ",\"dropped\":false}]"),
                   results_form("[{\"dropped\":false,\"error\":null,\"event\":" + std::string(124, '[') +
                                std::string(124, ']') + ",\"output\":null}]")},
        AnswerCase{"event_nested_beyond_the_limit",
                   with_results("[{\"event\":" + std::string(125, '[') + std::string(125, ']') +
                                ",\"dropped\":false}]"),
                   "response: invalid module response: recursion limit exceeded at line 1 column 219"}),
    [](const ::testing::TestParamInfo<AnswerCase>& info) { return info.param.name; });

TEST(VrlRequest, CompactDocumentInMemberOrder) {
  VrlRequest request;
  request.program = ".x = \"a\\tb\"\t\x1f/\xC3\xA9";
  request.events = {JsonValue::parse(R"({"b":1,"a":[1.0,-2,"\u0001"]})"), JsonValue(nullptr)};
  request.default_time = "2024-01-02T03:04:05Z";
  EXPECT_EQ(write_vrl_request(request),
            R"({"abi":1,"program":".x = \"a\\tb\"\t\u001f/)"
            "\xC3\xA9"
            R"(","events":[{"a":[1.0,-2,"\u0001"],"b":1},null],"default_time":"2024-01-02T03:04:05Z"})");
  request.events.clear();
  request.default_time.reset();
  request.timezone = "Europe/Berlin";
  EXPECT_EQ(write_vrl_request(request),
            R"({"abi":1,"program":".x = \"a\\tb\"\t\u001f/)"
            "\xC3\xA9"
            R"(","events":[],"timezone":"Europe/Berlin"})");
}

class VrlRun : public ::testing::Test {
 protected:
  VrlRunInput input(const std::string& plugin_name, std::string program = ".") {
    VrlRunInput in;
    const std::vector<std::uint8_t> module = test::plugin(plugin_name);
    in.call.compiled_dir = dir.path() / "compiled";
    in.call.module.assign(module.begin(), module.end());
    in.call.time = "2024-01-02T03:04:05.5+01:00";
    in.program = std::move(program);
    in.events = {JsonValue::parse(R"({"b":1,"a":2})"), JsonValue::parse(R"({"drop":true})"),
                 JsonValue::parse(R"({"fail":1})")};
    return in;
  }
  test::TempDir dir;
};

TEST_F(VrlRun, TheModuleAnswersItsRequest) {
  auto response = run_vrl_program(input("vrl_answer"));
  ASSERT_TRUE(response) << plugin_error_display(response.error());
  EXPECT_EQ(response->vector_version, "0.40.1");
  ASSERT_EQ(response->results.size(), 3u);
  EXPECT_EQ(response->results[0].output->dump(), R"({"a":2,"b":1,"processed":true})");
  EXPECT_TRUE(response->results[1].dropped);
  EXPECT_EQ(response->results[2].error, "function call error: event failed");
  EXPECT_EQ(test::file_names(dir.path() / "compiled").size(), 1u);

  auto broken = run_vrl_program(input("vrl_answer", "broken"));
  ASSERT_TRUE(broken);
  EXPECT_FALSE(broken->compiled);
  EXPECT_EQ(broken->diagnostics_text, "error[E100]: unexpected token\n");

  EXPECT_EQ(outcome(run_vrl_program(input("vrl_answer", "refuse"))),
            "rejected: refused: the program asked for it");
}

TEST_F(VrlRun, TheRequestTheModuleReads) {
  auto sent = run_vrl_program(input("request_to_stderr"));
  ASSERT_FALSE(sent);
  EXPECT_EQ(plugin_error_display(sent.error()),
            R"(the module exited with code 3: {"abi":1,"program":".","events":[{"a":2,"b":1},{"drop":true},)"
            R"({"fail":1}],"default_time":"2024-01-02T03:04:05.5+01:00"})");

  VrlRunInput now = input("request_to_stderr");
  now.call.time.reset();
  now.timezone = "UTC";
  auto sent_now = run_vrl_program(std::move(now));
  ASSERT_FALSE(sent_now);
  EXPECT_THAT(plugin_error_display(sent_now.error()),
              ::testing::MatchesRegex(R"(.*"default_time":"[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2})"
                                      R"((\.[0-9]*[1-9])?Z","timezone":"UTC"\})"));
}

TEST_F(VrlRun, RequestChecksComeBeforeTheModuleRuns) {
  VrlRunInput abi = input("loop");
  abi.call.abi = 2;
  EXPECT_EQ(outcome(run_vrl_program(std::move(abi))),
            "other: invalid request: abi 2 is not supported, this host speaks 1");
  VrlRunInput time = input("loop");
  time.call.time = "2024-02-30T00:00:00Z";
  EXPECT_THAT(outcome(run_vrl_program(std::move(time))),
              ::testing::StartsWith("other: invalid request: default_time 2024-02-30T00:00:00Z: "));
}

}  // namespace
}  // namespace kl::wasm
