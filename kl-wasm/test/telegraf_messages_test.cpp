#include "kl-wasm/telegraf_messages.hpp"

#include <gtest/gtest.h>

#include <string>

#include "kl-wasm/test/test_support.hpp"

namespace kl::wasm {
namespace {

using core::JsonValue;

std::string outcome(const PluginResult<TelegrafParseOutput>& r) {
  if (r) return "ok " + telegraf_parse_output_to_json(*r).dump();
  return test::failure_text(r.error());
}

struct AnswerCase {
  const char* name;
  std::string answer;
  std::string outcome;
};

class TelegrafAnswer : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(TelegrafAnswer, ReadsOrFails) {
  EXPECT_EQ(outcome(read_telegraf_answer(GetParam().answer)), GetParam().outcome);
}

std::string with_results(const std::string& results) { return R"({"abi":1,"results":)" + results + "}"; }
std::string form(const std::string& results) {
  return R"(ok {"abi":1,"results":)" + results + R"(,"telegraf_version":""})";
}
const std::string kBareResult =
    R"({"error":null,"line_protocol":"","metrics":[],"sample":"s","warnings":[]})";
std::string metric_result(const std::string& metric) {
  return with_results(R"([{"sample":"s","metrics":[)" + metric + "]}]");
}
std::string metric_form(const std::string& metric) {
  return form(R"([{"error":null,"line_protocol":"","metrics":[)" + metric + R"(],"sample":"s","warnings":[]}])");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TelegrafAnswer,
    ::testing::Values(
        AnswerCase{"empty_results", R"({"abi":1,"results":[],"telegraf_version":"1.30.0"})",
                   R"(ok {"abi":1,"results":[],"telegraf_version":"1.30.0"})"},
        AnswerCase{"abi_only", R"({"abi":1})", "response: invalid module response: no results"},
        AnswerCase{"results_null", R"({"abi":1,"results":null,"error":null})",
                   "response: invalid module response: no results"},
        AnswerCase{"empty_error_text", R"({"abi":1,"results":[],"error":""})", "rejected: "},
        AnswerCase{"error_before_abi", R"({"abi":2,"error":"unknown data format"})",
                   "rejected: unknown data format"},
        AnswerCase{"abi_2", R"({"abi":2,"results":[]})",
                   "response: invalid module response: module answered with abi 2"},
        AnswerCase{"abi_above_u32", R"({"abi":4294967296})",
                   "response: invalid module response: invalid value: integer `4294967296`, expected u32 at line "
                   "1 column 17"},
        AnswerCase{"abi_negative", R"({"abi":-1})",
                   "response: invalid module response: invalid value: integer `-1`, expected u32 at line 1 column "
                   "9"},
        AnswerCase{"abi_fraction", R"({"abi":1.0})",
                   "response: invalid module response: invalid type: floating point `1.0`, expected u32 at line 1 "
                   "column 10"},
        AnswerCase{"abi_text", R"({"abi":"1"})",
                   "response: invalid module response: invalid type: string \"1\", expected u32 at line 1 column "
                   "10"},
        AnswerCase{"no_abi", R"({"results":[]})",
                   "response: invalid module response: missing field `abi` at line 1 column 14"},
        AnswerCase{"sample_only", with_results(R"([{"sample":"s","error":null}])"), form("[" + kBareResult + "]")},
        AnswerCase{"metrics_null", with_results(R"([{"sample":"s","metrics":null}])"),
                   "response: invalid module response: invalid type: null, expected a sequence at line 1 column "
                   "48"},
        AnswerCase{"warnings_null", with_results(R"([{"sample":"s","warnings":null}])"),
                   "response: invalid module response: invalid type: null, expected a sequence at line 1 column "
                   "49"},
        AnswerCase{"tags_null", metric_result(R"({"name":"m","time":"t","tags":null})"),
                   "response: invalid module response: invalid type: null, expected a map at line 1 column 79"},
        AnswerCase{"fields_null", metric_result(R"({"name":"m","time":"t","fields":null})"),
                   "response: invalid module response: invalid type: null, expected a map at line 1 column 81"},
        AnswerCase{"no_time", metric_result(R"({"name":"m"})"),
                   "response: invalid module response: missing field `time` at line 1 column 57"},
        AnswerCase{"no_name_nor_time", metric_result("{}"),
                   "response: invalid module response: missing field `name` at line 1 column 47"},
        AnswerCase{"tag_number", metric_result(R"({"name":"m","time":"t","tags":{"a":1}})"),
                   "response: invalid module response: invalid type: integer `1`, expected a string at line 1 "
                   "column 81"},
        AnswerCase{"tags_and_fields_kept_and_sorted",
                   metric_result(R"({"name":"m","time":"t","tags":{"b":"1","a":"2","b":"3"},)"
                                 R"("fields":{"o":{"y":1,"x":[true,null]},"n":null,"f":false,"i":-1,"d":1.5}})"),
                   metric_form(R"({"fields":{"d":1.5,"f":false,"i":-1,"n":null,"o":{"x":[true,null],"y":1}},)"
                               R"("name":"m","tags":{"a":"2","b":"3"},"time":"t"})")},
        AnswerCase{"line_feed_after", R"({"abi":1,"results":[]})"
                                      "\n",
                   R"(ok {"abi":1,"results":[],"telegraf_version":""})"},
        AnswerCase{"second_document", R"({"abi":1,"results":[]}{})",
                   "response: invalid module response: trailing characters at line 1 column 23"},
        AnswerCase{"empty", "", "response: invalid module response: EOF while parsing a value at line 1 column 0"},
        AnswerCase{"array_form", R"([1,"1.30.0",[]])", R"(ok {"abi":1,"results":[],"telegraf_version":"1.30.0"})"},
        AnswerCase{"array_form_short", R"([1,"1.30.0"])", "response: invalid module response: no results"},
        AnswerCase{"empty_array", "[]",
                   "response: invalid module response: invalid length 0, expected struct RawResponse with 5 "
                   "elements at line 1 column 2"},
        AnswerCase{"array_too_long", R"([1,"",[],[],null,0])",
                   "response: invalid module response: trailing characters at line 1 column 18"},
        AnswerCase{"result_array_form", with_results(R"([["s",[],"cpu x=1\n"]])"),
                   form(R"([{"error":null,"line_protocol":"cpu x=1\n","metrics":[],"sample":"s","warnings":[]}])")},
        AnswerCase{"metric_array_of_three", metric_result(R"(["m",{},{}])"),
                   "response: invalid module response: invalid length 3, expected struct Metric with 4 elements "
                   "at line 1 column 56"},
        AnswerCase{"metric_array_of_one", metric_result(R"(["m"])"),
                   "response: invalid module response: invalid length 3, expected struct Metric with 4 elements "
                   "at line 1 column 50"},
        AnswerCase{"metric_array_form", metric_result(R"(["m",{"t":"v"},{"f":1},"2024"])"),
                   metric_form(R"({"fields":{"f":1},"name":"m","tags":{"t":"v"},"time":"2024"})")},
        AnswerCase{"result_not_a_record", with_results("[true]"),
                   "response: invalid module response: invalid type: boolean `true`, expected struct "
                   "SampleResult at line 1 column 24"},
        AnswerCase{"unknown_members_and_parsers_dropped",
                   R"({"x":[{"y":{}}],"abi":1,"parsers":["a"],"results":[{"q":1,"sample":"s",)"
                   R"("metrics":[{"q":[[]],"name":"m","time":"t"}]}]})",
                   metric_form(R"({"fields":{},"name":"m","tags":{},"time":"t"})")}),
    [](const ::testing::TestParamInfo<AnswerCase>& info) { return info.param.name; });

TEST(TelegrafRequest, CompactDocumentInMemberOrder) {
  TelegrafParseRequest request;
  request.parser = "json_v2";
  request.config_toml = "[[x]]\n\tpath = \"a/b\" # \x1f \xC3\xA9\\";
  request.default_time = "2024-01-02T03:04:05Z";
  request.samples = {{"a.json", "e30="}, {"", ""}};
  EXPECT_EQ(write_telegraf_parse_request(request),
            R"({"abi":1,"parser":"json_v2","config_toml":"[[x]]\n\tpath = \"a/b\" # \u001f )"
            "\xC3\xA9"
            R"(\\","default_time":"2024-01-02T03:04:05Z","samples":[{"name":"a.json","data_b64":"e30="},)"
            R"({"name":"","data_b64":""}]})");
  request.samples.clear();
  request.default_time.reset();
  request.metric_name = "m";
  EXPECT_EQ(write_telegraf_parse_request(request),
            R"({"abi":1,"parser":"json_v2","config_toml":"[[x]]\n\tpath = \"a/b\" # \u001f )"
            "\xC3\xA9"
            R"(\\","metric_name":"m","samples":[]})");
}

TEST(TelegrafRequest, SampleInputs) {
  struct Case {
    const char* path;
    const char* name;
  };
  for (const Case& c : {Case{"dir/b.txt", "b.txt"}, Case{"/abs/x", "x"}, Case{"dir/", "dir"},
                        Case{"a/./b/.", "b"}, Case{"x/..", ""}, Case{"..", ""}, Case{"/", ""}, Case{".", ""},
                        Case{"\xff.bin", "\xEF\xBF\xBD.bin"}}) {
    EXPECT_EQ(make_sample_input(c.path, "").name, c.name) << c.path;
  }
  EXPECT_EQ(make_sample_input("s", std::string_view("\x00\xff\x10\x01", 4)).data_b64, "AP8QAQ==");
  EXPECT_EQ(make_sample_input("s", "").data_b64, "");
}

TEST(TelegrafRun, TheModuleAnswersItsRequest) {
  test::TempDir dir;
  const std::vector<std::uint8_t> module = test::plugin("telegraf_answer");
  TelegrafRunInput input;
  input.call.compiled_dir = dir.path() / "compiled";
  input.call.module.assign(module.begin(), module.end());
  input.call.time = "2024-01-02T03:04:05Z";
  input.parser = "influx";
  input.metric_name = "named";
  input.samples = {make_sample_input("a.lp", "cpu,b=1,a=2 x=1i,y=1.5\n?careful\n- v=\"s\"\n!bad line\nz x=1")};
  EXPECT_EQ(outcome(run_telegraf_parser(std::move(input))),
            R"(ok {"abi":1,"results":[{"error":"line 4: bad line","line_protocol":"cpu,b=1,a=2 x=1i,y=1.5\n- )"
            R"(v=\"s\"\n","metrics":[{"fields":{"x":1,"y":1.5},"name":"cpu","tags":{"a":"2","b":"1"},)"
            R"("time":"2024-01-02T03:04:05Z"},{"fields":{"v":"s"},"name":"named","tags":{},)"
            R"("time":"2024-01-02T03:04:05Z"}],"sample":"a.lp","warnings":["careful"]}],)"
            R"("telegraf_version":"1.30.0"})");
}

}  // namespace
}  // namespace kl::wasm
