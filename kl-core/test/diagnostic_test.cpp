#include <gtest/gtest.h>

#include "kl-core/diagnostic.hpp"
#include "kl-core/diagnostic_json.hpp"

namespace kl::core {
namespace {

JsonValue J(std::string_view text) { return JsonValue::parse(text); }

Diagnostic diag(Level level, Severity severity, std::string code, std::string message) {
  Diagnostic d = diagnostic_new(level, std::move(code), std::move(message));
  d.severity = severity;
  return d;
}

TEST(Diagnostic, BuildersAndTexts) {
  Diagnostic d = diagnostic_with_path(
      diagnostic_with_file(diagnostic_with_file(diagnostic_new(Level::Syntax, "spec.invalid_label",
                                                               "invalid label \"k\""),
                                                "a.toml"),
                           "layers/b.toml"),
      "metadata.labels");
  EXPECT_EQ(d.severity, Severity::Error);
  EXPECT_EQ(d.file, "layers/b.toml");
  EXPECT_EQ(d.path, "metadata.labels");
  EXPECT_FALSE(d.line || d.host || d.agent_kind || d.agent_version || d.artifact_hash);
  EXPECT_EQ(diagnostic_new_str(Level::Spec, "c", "m"), diagnostic_new(Level::Spec, "c", "m"));
  EXPECT_EQ(level_as_str(Level::Sandbox), "sandbox");
  EXPECT_EQ(severity_as_str(Severity::Warning), "warning");
  EXPECT_EQ(level_to_json(Level::Schema), JsonValue("schema"));
}

TEST(Diagnostic, SortIsStableByMessageBytes) {
  std::vector<Diagnostic> list;
  for (const char* m : {"invalid label \"k\"", "guardrails are ratios between 0 and 1",
                        "invalid Layer name \"X\"", "a Layer must live under layers/",
                        "guardrails are ratios between 0 and 1", "invalid", "\xc3\xa9"}) {
    list.push_back(diagnostic_new(Level::Syntax, std::to_string(list.size()), m));
  }
  sort_diagnostics(list);
  std::vector<std::string> codes;
  for (const auto& d : list) codes.push_back(d.code);
  EXPECT_EQ(codes, (std::vector<std::string>{"3", "1", "4", "5", "2", "0", "6"}));
}

TEST(DiagnosticJson, ObjectForm) {
  auto d = diagnostic_from_json_value(
      J(R"({"level":"spec","severity":"error","code":"spec.schema","message":"bad key","hint":1})"));
  ASSERT_TRUE(d) << d.error().text();
  EXPECT_EQ(*d, diag(Level::Spec, Severity::Error, "spec.schema", "bad key"));

  auto full = diagnostic_from_json_value(J(R"({"level":{"sandbox":null},"severity":{"warning":null},
      "code":"c","message":"m","file":"f","path":null,"line":12,"host":"h","agent_kind":"telegraf",
      "agent_version":"1.30","artifact_hash":"ab"})"));
  ASSERT_TRUE(full) << full.error().text();
  EXPECT_EQ(full->level, Level::Sandbox);
  EXPECT_EQ(full->severity, Severity::Warning);
  EXPECT_EQ(full->line, 12u);
  EXPECT_FALSE(full->path);
  EXPECT_EQ(full->artifact_hash, "ab");
}

TEST(DiagnosticJson, FailureTexts) {
  const std::string base = R"("level":"spec","severity":"error","code":"c","message":"m")";
  const std::pair<std::string, std::string_view> cases[] = {
      {R"({"level":"spec","severity":"error","message":"m"})", "missing field `code`"},
      {R"({"code":"c"})", "missing field `level`"},
      {R"({"level":"spec","code":"c","message":"m"})", "missing field `severity`"},
      {R"({"level":"spec","severity":"Error","code":"c","message":"m"})",
       "unknown variant `Error`, expected one of `error`, `warning`, `info`"},
      {R"({"level":"spec","severity":"fatal","code":"c","message":"m"})",
       "unknown variant `fatal`, expected one of `error`, `warning`, `info`"},
      {R"({"level":"x","severity":"error","code":"c","message":"m"})",
       "unknown variant `x`, expected one of `syntax`, `spec`, `schema`, `sandbox`"},
      {R"({"level":"spec","severity":{"warning":true},"code":"c","message":"m"})",
       "invalid type: boolean `true`, expected unit"},
      {R"({"level":"spec","severity":{"warning":null,"info":null},"code":"c","message":"m"})",
       "invalid value: map, expected map with a single key"},
      {R"({"level":"spec","severity":{},"code":"c","message":"m"})",
       "invalid value: map, expected map with a single key"},
      {R"({"level":"spec","severity":1,"code":"c","message":"m"})",
       "invalid type: integer `1`, expected string or map"},
      {R"({"level":null,"severity":"error","code":"c","message":"m"})",
       "invalid type: null, expected string or map"},
      {R"({"level":["spec"],"severity":"error","code":"c","message":"m"})",
       "invalid type: sequence, expected string or map"},
      {R"({"level":"spec","severity":"error","code":5,"message":"m"})",
       "invalid type: integer `5`, expected a string"},
      {"{" + base + R"(,"file":false})", "invalid type: boolean `false`, expected a string"},
      {"{" + base + R"(,"line":-1})", "invalid value: integer `-1`, expected u32"},
      {"{" + base + R"(,"line":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {"{" + base + R"(,"line":1.5})", "invalid type: floating point `1.5`, expected u32"},
      {"{" + base + R"(,"line":1e16})", "invalid type: floating point `10000000000000000.0`, expected u32"},
      {"{" + base + R"(,"line":"7"})", R"(invalid type: string "7", expected u32)"},
      {"null", "invalid type: null, expected struct Diagnostic"},
      {"\"x\"", R"(invalid type: string "x", expected struct Diagnostic)"},
      {"true", "invalid type: boolean `true`, expected struct Diagnostic"},
      {"3", "invalid type: integer `3`, expected struct Diagnostic"},
      {R"(["spec","error","c"])", "invalid length 3, expected struct Diagnostic with 11 elements"},
      {"[]", "invalid length 0, expected struct Diagnostic with 11 elements"},
      {R"(["spec","error","c","m",null,null,null,null,null,null,null,null])",
       "invalid length 12, expected fewer elements in array"},
      {R"(["spec","error","c","m",null,null,"7"])", R"(invalid type: string "7", expected u32)"},
  };
  for (const auto& [json, message] : cases) {
    auto d = diagnostic_from_json_value(J(json));
    ASSERT_FALSE(d) << json;
    EXPECT_EQ(d.error().text(), message) << json;
  }
}

TEST(DiagnosticJson, ArrayFormTakesFourToElevenValues) {
  auto eleven = diagnostic_from_json_value(
      J(R"(["spec","error","c","m",null,null,null,null,null,null,null])"));
  ASSERT_TRUE(eleven);
  EXPECT_EQ(*eleven, diag(Level::Spec, Severity::Error, "c", "m"));
  auto ten = diagnostic_from_json_value(J(R"(["schema","info","c","m","f","p",3,"h","k","v"])"));
  ASSERT_TRUE(ten) << ten.error().text();
  EXPECT_EQ(ten->line, 3u);
  EXPECT_EQ(ten->agent_version, "v");
  EXPECT_FALSE(ten->artifact_hash);
  auto four = diagnostic_from_json_value(J(R"(["syntax",{"warning":null},"c","m"])"));
  ASSERT_TRUE(four);
  EXPECT_EQ(four->severity, Severity::Warning);
}

TEST(DiagnosticJson, U32) {
  EXPECT_EQ(u32_from_value(J("0")).value(), 0u);
  EXPECT_EQ(u32_from_value(J("4294967295")).value(), 4294967295u);
  EXPECT_FALSE(u32_from_value(J("4294967296")));
  EXPECT_FALSE(u32_from_value(J("-1")));
  EXPECT_FALSE(u32_from_value(J("12.0")));
  EXPECT_FALSE(u32_from_value(J("null")));
}

TEST(DiagnosticJson, FieldNames) {
  EXPECT_EQ(diagnostic_field_from_name("level"), 0u);
  EXPECT_EQ(diagnostic_field_from_name("line"), 6u);
  EXPECT_EQ(diagnostic_field_from_name("artifact_hash"), 10u);
  EXPECT_EQ(diagnostic_field_from_name("Level"), 11u);
  EXPECT_EQ(diagnostic_field_from_name("hint"), 11u);
}

TEST(DiagnosticJson, CollectSkipsWhatDoesNotRead) {
  auto list = diagnostics_from_value(J(R"([
    "x",
    {"level":"spec","severity":"error","code":"a","message":"first"},
    {"level":"spec","severity":"fatal","code":"b","message":"m"},
    {"level":{"spec":null},"severity":"info","code":"c","message":"second"}])"));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].message, "first");
  EXPECT_EQ(list[1].message, "second");
  EXPECT_TRUE(diagnostics_from_value(J("{}")).empty());
  EXPECT_TRUE(diagnostics_from_value(J("null")).empty());
  EXPECT_TRUE(diagnostics_from_value(J(R"([1, null])")).empty());
}

TEST(FormatDiagnostic, Lines) {
  Diagnostic d = diag(Level::Spec, Severity::Error, "spec.invalid_name", "m");
  EXPECT_EQ(format_diagnostic(d), "error [spec] m (spec.invalid_name)");

  Diagnostic located = d;
  located.file = "layers/a.toml";
  located.line = 12;
  located.path = "spec.selector";
  EXPECT_EQ(format_diagnostic(located),
            "error [spec] layers/a.toml:12 spec.selector: m (spec.invalid_name)");

  Diagnostic path_only = d;
  path_only.path = "spec.x";
  EXPECT_EQ(format_diagnostic(path_only), "error [spec] spec.x: m (spec.invalid_name)");

  Diagnostic file_only = d;
  file_only.file = "f.toml";
  EXPECT_EQ(format_diagnostic(file_only), "error [spec] f.toml: m (spec.invalid_name)");

  Diagnostic line_only = d;
  line_only.line = 7;
  EXPECT_EQ(format_diagnostic(line_only), "error [spec] m (spec.invalid_name)");

  Diagnostic server = diag(Level::Sandbox, Severity::Warning, "c", "msg\nnext");
  server.host = "web-1";
  server.agent_kind = "telegraf";
  server.agent_version = "1.30";
  server.artifact_hash = "abc";
  EXPECT_EQ(format_diagnostic(server), "warning [sandbox]  [web-1] [telegraf 1.30]: msg\nnext (c)");

  Diagnostic kind_only = d;
  kind_only.agent_kind = "vector";
  EXPECT_EQ(format_diagnostic(kind_only), "error [spec] m (spec.invalid_name)");
}

}  // namespace
}  // namespace kl::core
