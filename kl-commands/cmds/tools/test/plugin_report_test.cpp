#include "kl-commands/cmds/tools/plugin_report.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/streams.hpp"

namespace kl::cmds::tools {
namespace {

using core::JsonValue;

std::string events_of(std::string_view text) {
  auto events = read_event_file("/w/events.json", text);
  if (!events) return events.error().text();
  JsonValue all = JsonValue::array();
  for (const JsonValue& e : *events) all.push_back(e);
  return all.dump();
}

TEST(ReadEventFile, OneDocumentOrJsonLines) {
  struct Case {
    std::string text;
    const char* events;
  };
  const Case cases[] = {
      {R"([{"b":1,"a":2},{"c":3}])", R"([{"a":2,"b":1},{"c":3}])"},
      {"{\"a\":1}\n", R"([{"a":1}])"},
      {"\"text\"", R"(["text"])"},
      {"null", "[null]"},
      {"[\n  1,\n  2\n]\n", "[1,2]"},
      {"{\"a\":1}\n{\"a\":2}", R"([{"a":1},{"a":2}])"},
      {"{\"a\":1}\r\n\r\n[1,2]\r\n", R"([{"a":1},[1,2]])"},
      {"1\n \t\n\xC2\xA0\n2 \r\n", "[1,2]"},
      {"", "[]"},
      {" \n\t\r\n", "[]"},
      {"{\"a\":1}\n\nnot json\n", "/w/events.json:3: [json.exception.parse_error.101] parse error at line 1, column 2: "
                                  "syntax error while parsing value - invalid literal; last read: 'no'"},
      {"1\n[1,\n", "/w/events.json:2: [json.exception.parse_error.101] parse error at line 1, column 4: syntax "
                   "error while parsing value - unexpected end of input; expected '[', '{', or a literal"},
      {std::string(513, '[') + std::string(513, ']'), "/w/events.json: nested more than 512 levels deep"},
      {std::string(512, '[') + std::string(512, ']'), ""},
  };
  for (const Case& c : cases) {
    if (std::string(c.events).empty()) {
      EXPECT_TRUE(read_event_file("f", c.text)) << c.text.substr(0, 40);
    } else {
      EXPECT_EQ(events_of(c.text), c.events) << c.text.substr(0, 40);
    }
  }
}

wasm::VrlResult result(const char* output, bool dropped = false, const char* error = nullptr) {
  wasm::VrlResult r;
  r.event = JsonValue::object();
  if (output) r.output = JsonValue::parse(output);
  r.dropped = dropped;
  if (error) r.error = error;
  return r;
}

TEST(VrlReport, TextExitStatusAndTerminal) {
  wasm::VrlResponse response;
  response.vector_version = "0.40.1";
  response.vrl_version = "0.19.0";
  response.compiled = true;
  response.diagnostics_text = "warning[E200]: unused\n  |\n  = note";
  response.results = {result(R"({"b":[1.0,2],"a":"x"})"), result(R"({"x":1})", true),
                      result(R"({"x":1})", true, "abort"), result(nullptr), result(nullptr, false, "failed\x1b[2J")};
  kl::test_support::StringStreams pipe;
  EXPECT_EQ(vrl_text_report(pipe.output, response),
            "warning[E200]: unused\n  |\n  = note"
            R"({"a":"x","b":[1.0,2]})"
            "\n# dropped (abort)\n# dropped (abort)\n# error: abort\n# error: failed\x1b[2J\n"
            "# vector 0.40.1 (vrl 0.19.0): 5 event(s), 2 error(s)\n");
  EXPECT_EQ(vrl_exit_status(response), 3);
  response.results.pop_back();
  response.results.erase(response.results.begin() + 2);
  EXPECT_EQ(vrl_exit_status(response), 0);
  response.compiled = false;
  EXPECT_EQ(vrl_exit_status(response), 3);

  kl::test_support::StringStreams terminal;
  terminal.output.stdout_is_terminal = true;
  response.results = {result(nullptr, false, "a\nb\x1b")};
  response.diagnostics_text = "line\n\x1b[1mbold\n";
  EXPECT_EQ(vrl_text_report(terminal.output, response),
            "line\n\\u{1b}[1mbold\n# error: a\\nb\\u{1b}\n# vector 0.40.1 (vrl 0.19.0): 1 event(s), 1 error(s)\n");
}

wasm::Metric metric(std::map<std::string, std::string> tags, const char* fields) {
  wasm::Metric m;
  m.name = "m";
  m.tags = std::move(tags);
  const JsonValue parsed = JsonValue::parse(fields);
  for (const auto& [k, v] : parsed.items()) m.fields[k] = v;
  m.time = "t";
  return m;
}

TEST(TelegrafSummary, CountsKeysAndTypeConflicts) {
  wasm::SampleResult a;
  a.sample = "a";
  a.metrics = {metric({{"host", "x"}, {"b", "1"}}, R"({"v":1,"n":1,"s":null,"o":{}})"),
               metric({{"host", "y"}}, R"({"v":1.5,"n":-1,"s":"x","o":[],"t":true})")};
  wasm::SampleResult b;
  b.sample = "b";
  b.metrics = {metric({{"a", "z"}}, R"({"big":18446744073709551615,"v":1e3})")};
  b.error = "";
  const JsonValue summary = telegraf_parse_summary({a, b});
  EXPECT_EQ(summary.dump(),
            R"({"errors":1,"field_keys":["big","n","o","s","t","v"],"metrics":3,"tag_keys":["a","b","host"],)"
            R"("type_conflicts":{"s":["other","string"],"v":["float","integer"]}})");
  EXPECT_EQ(telegraf_exit_status(summary), 3);
  EXPECT_EQ(telegraf_exit_status(telegraf_parse_summary({a})), 0);
  EXPECT_EQ(telegraf_parse_summary({}).dump(),
            R"({"errors":0,"field_keys":[],"metrics":0,"tag_keys":[],"type_conflicts":{}})");

  const std::map<std::string, std::set<std::string>> types = {{"value", {"float", "integer"}}, {"count", {"integer"}}};
  const auto entries = type_conflict_entries(types);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].first, "value");
}

TEST(TelegrafReport, TextPerSampleThenSummary) {
  wasm::TelegrafParseOutput parsed;
  parsed.telegraf_version = "1.30.0";
  wasm::SampleResult a;
  a.sample = "a.json";
  a.metrics = {metric({{"host", "x"}}, R"({"v":1})"), metric({{"b", "y"}}, R"({"v":1.5,"w":"s"})")};
  a.line_protocol = "m,host=x v=1i\nm,b=y v=1.5,w=\"s\"";
  a.warnings = {"first", "second"};
  wasm::SampleResult b;
  b.sample = "b.json";
  b.line_protocol = "m v=1i\n";
  b.error = "parse error";
  wasm::SampleResult c;
  c.sample = "c.json";
  parsed.results = {a, b, c};
  kl::test_support::StringStreams pipe;
  EXPECT_EQ(telegraf_text_report(pipe.output, parsed, telegraf_parse_summary(parsed.results)),
            "# a.json\nm,host=x v=1i\nm,b=y v=1.5,w=\"s\"\n# warning: first\n# warning: second\n"
            "# b.json\nm v=1i\n# error: parse error\n"
            "# c.json\n"
            "# telegraf 1.30.0: 2 metric(s); tags: b,host; fields: v,w\n"
            "# type conflict: v is float,integer\n");

  parsed.results.clear();
  EXPECT_EQ(telegraf_text_report(pipe.output, parsed, telegraf_parse_summary(parsed.results)),
            "# telegraf 1.30.0: 0 metric(s); tags: -; fields: -\n");
}

}  // namespace
}  // namespace kl::cmds::tools
