// The preview views: the impact text, the provenance of values, the local
// validation summary and the overlay body.
#include "kl-commands/cmds/preview/views.hpp"

#include <gtest/gtest.h>

#include "kl-commands/cmds/workcopy/test/test_support.hpp"
#include "tests/support/streams.hpp"

namespace kl::cmds {
namespace {

using core::JsonValue;
using kl::test_support::StringStreams;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

std::string impact(const char* answer, std::vector<std::string> keys = {}, bool terminal = false) {
  StringStreams s;
  s.output.stdout_is_terminal = terminal;
  return render_impact(s.output, JsonValue::parse(answer), keys);
}

TEST(RenderImpact, BlocksInOrderAndWhatIsLeftOut) {
  struct Case {
    const char* answer;
    std::vector<std::string> keys;
    std::string text;
  };
  const Case cases[] = {
      {R"({"agents_changed": 3, "agents_render_error": null, "distinct_artifacts": 2,
           "by_kind": {"telegraf": 2, "vector": 1}})",
       {},
       "agents changed:     3\ndistinct artifacts: 2\nby kind:            telegraf=2,vector=1\n"},
      // Without --by the columns are the first group's key names.
      {R"({"agents_changed": 1, "groups": [{"key": {"team": "ops", "stage": "prod"}, "count": 4},
                                          {"key": {"stage": "dev"}, "agents": 2}, {"key": "x"}]})",
       {},
       "agents changed: 1\n\nSTAGE  TEAM  AGENTS\nprod   ops   4\ndev    -     2\n-      -     -\n"},
      {R"({"groups": [{"key": {"owner": "ann", "straße": true}, "count": 1}]})",
       {"straße", "version"},
       "\nSTRASSE  VERSION  AGENTS\nyes      -        1\n"},
      {R"({"groups": [], "requirements": [
           {"rule": "two-approvals", "team": "ops", "four_eyes": true, "satisfied": false, "reason": "prod"},
           {"rule": 7, "satisfied": true, "reason": "ok"}]})",
       {},
       "\nrequirements:\n  two-approvals team ops, four eyes: prod\n   (satisfied): ok\n"},
      {R"({"requirements": []})", {}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(impact(c.answer, c.keys), c.text) << c.answer;
}

TEST(RenderImpact, ServerTextIsEscapedOnTerminalOnly) {
  const char* answer = R"({"by_kind": "a\u001bb", "groups": [{"key": {"k\u009b": "v\u202e"}, "count": 1}],
                           "requirements": [{"rule": "r\n", "reason": "x"}]})";
  EXPECT_EQ(impact(answer, {}, true),
            "by kind: a\\u{1b}b\n\nK\\u{9b}    AGENTS\nv\\u{202e}  1\n\nrequirements:\n  r\\n: x\n");
  EXPECT_EQ(impact(answer, {}, false),
            "by kind: a\x1b" "b\n\nK\xc2\x9b  AGENTS\nv\xe2\x80\xae  1\n\nrequirements:\n  r\n: x\n");
}

TEST(ObjectRefText, LowerCasesTheKindOnly) {
  const std::pair<const char*, const char*> cases[] = {
      {"Layer/Web", "layer:Web"},
      {"Layer/web/base", "layer:web/base"},
      {"Layer", "layer:"},
      {"ÉTAPE/Ünter", "étape:Ünter"},
      {"", ":"},
  };
  for (const auto& [ref, text] : cases) EXPECT_EQ(object_ref_text(ref), text) << ref;
}

TEST(RenderExplain, ReadsOneDefinition) {
  auto step = render_explain(JsonValue::parse(
      R"({"object": "Layer/cpu", "via": "Bundle/base", "file": "layers/cpu.toml", "via_file": "bundles/b.toml",
          "directive": "append", "precedence": 400, "value": [1]})"));
  EXPECT_EQ(step.object, "bundle:base@layer:cpu");
  EXPECT_EQ(step.file, "layers/cpu.toml");
  EXPECT_EQ(step.via_file, "bundles/b.toml");
  EXPECT_EQ(step.directive, "append");
  EXPECT_EQ(step.precedence, 400);
  EXPECT_EQ(step.value, JsonValue::parse("[1]"));

  struct Case {
    const char* definition;
    std::optional<std::string> directive;
    std::optional<std::int64_t> precedence;
    bool has_value;
    const char* object;
  };
  const Case cases[] = {
      {R"({"directive": "set", "precedence": 1.5, "value": null, "object": "Route/r"})", std::nullopt, std::nullopt,
       false, "route:r"},
      {R"({"directive": "absent", "precedence": "1", "via": "plain"})", std::nullopt, std::nullopt, false,
       "bundle:plain@:"},
      {R"({"directive": "", "precedence": -3, "value": false})", "", -3, true, ":"},
  };
  for (const auto& c : cases) {
    auto s = render_explain(JsonValue::parse(c.definition));
    EXPECT_EQ(s.directive, c.directive) << c.definition;
    EXPECT_EQ(s.precedence, c.precedence) << c.definition;
    EXPECT_EQ(s.value.has_value(), c.has_value) << c.definition;
    EXPECT_EQ(s.object, c.object) << c.definition;
    EXPECT_EQ(s.file, "") << c.definition;
  }
}

TEST(PrintExplain, EntriesWithTheirSources) {
  const char* answer = R"({"entries": [
      {"path": "inputs.cpu.options.percpu", "value": true,
       "winner": {"file": "layers/cpu.toml", "precedence": 400, "directive": "append", "value": true},
       "overridden": [{"file": "layers/base.toml", "precedence": 100, "value": false},
                      {"file": "routes/r.toml", "directive": "replace"},
                      {"file": "bundle.toml", "via_file": "layers/x.toml", "value": "a\nb"}]},
      {"path": "inputs.mem", "value": null, "winner": null, "overridden": "none"},
      {"value": {"a": 1}, "winner": {"directive": "set"}}]})";
  StringStreams s;
  ASSERT_TRUE(print_explain(s.output, JsonValue::parse(answer)));
  EXPECT_EQ(s.out.text(),
            "inputs.cpu.options.percpu = true\n"
            "  \u2190 layers/cpu.toml  (400, append) true\n"
            "  \u2190 layers/base.toml  (100) false\n"
            "  \u2190 routes/r.toml  (route, replace)\n"
            "  \u2190 layers/x.toml via bundle.toml  (route) '''\na\nb'''\n"
            "inputs.mem = (removed)\n"
            " = { a = 1 }\n"
            "  \u2190   (route)\n");

  StringStreams none;
  ASSERT_TRUE(print_explain(none.output, JsonValue::parse(R"({"entries": {}})")));
  EXPECT_EQ(none.out.text(), "");
  StringStreams json(true);
  ASSERT_TRUE(print_explain(json.output, JsonValue::parse(R"({"entries": 1})")));
  EXPECT_EQ(json.out.text(), "{\n  \"entries\": 1\n}\n");
}

TEST(PrintValidateResult, FiltersCountsAndSummary) {
  const std::string error_in_b =
      R"({"level": "spec", "severity": "error", "code": "c.e", "message": "bad", "file": "bundles/b.toml"})";
  const std::string warning_in_b =
      R"({"level": "spec", "severity": "warning", "code": "c.w", "message": "meh", "file": "bundles/b.toml"})";
  const std::string in_layers =
      R"({"level": "schema", "severity": "error", "code": "c.l", "message": "x", "file": "layers/a.toml", "line": 3})";
  const std::string no_file = R"({"level": "syntax", "severity": "info", "code": "c.n", "message": "general"})";
  const std::string all = "[" + error_in_b + "," + warning_in_b + "," + in_layers + "," + no_file + ", 7]";
  struct Case {
    std::string answer;
    PathFilters filters;
    bool ok;
    std::string text;
  };
  const Case cases[] = {
      {R"({"ok": true, "checked": {"files": 2, "artifacts": 5, "agent_versions": ["1.30.0", 3, "1.31.1"]}})",
       {}, true, "ok: 2 file(s) changed, 5 artifact(s) rendered for 1.30.0, 1.31.1\n"},
      {R"({"ok": false})", {}, false, "failed: 0 file(s) changed, 0 artifact(s) rendered\n"},
      {R"({"checked": {"files": 2.5, "artifacts": "4", "agent_versions": []}, "diagnostics": )" + all + "}",
       {"layers/"}, false,
       "error [schema] layers/a.toml:3: x (c.l)\ninfo [syntax] general (c.n)\n"
       "failed: 0 file(s) changed, 0 artifact(s) rendered; 1 error(s) in other files\n"},
      {R"({"diagnostics": )" + all + "}", {}, true,
       "error [spec] bundles/b.toml: bad (c.e)\nwarning [spec] bundles/b.toml: meh (c.w)\n"
       "error [schema] layers/a.toml:3: x (c.l)\ninfo [syntax] general (c.n)\n"
       "ok: 0 file(s) changed, 0 artifact(s) rendered\n"},
  };
  for (const auto& c : cases) {
    StringStreams s;
    ASSERT_TRUE(print_validate_result(s.output, JsonValue::parse(c.answer), c.filters, c.ok));
    EXPECT_EQ(s.out.text(), c.text) << c.answer;
  }
  StringStreams json(true);
  ASSERT_TRUE(print_validate_result(json.output, JsonValue::parse(R"({"diagnostics": )" + all + "}"), {"layers/"}, false));
  EXPECT_EQ(JsonValue::parse(json.out.text()), JsonValue::parse(R"({"diagnostics": )" + all + "}"));
}

TEST(OverlayRequestBody, OutsideBaseOnlyAndChanges) {
  TempDir t;
  auto overlay_request_body = [](const std::filesystem::path& cwd, bool base_only) {
    StringStreams s;
    s.output.cwd = cwd;
    return kl::cmds::overlay_request_body(s.output, base_only);
  };
  EXPECT_EQ(overlay_request_body(t.path(), false).value(), JsonValue::object());
  write_file(t.path() / ".kelvane/base.json", "{\"revision\": 9}");
  write_file(t.path() / ".kelvane/base/a.toml", "a = 1\n");
  write_file(t.path() / ".kelvane/base/b.toml", "b = 1\n");
  write_file(t.path() / "b.toml", "b = 2\n");
  write_file(t.path() / "c/new.toml", "n = 1\n");
  EXPECT_EQ(overlay_request_body(t.path() / "c", true).value(),
            JsonValue::parse(R"({"base_revision": 9, "changes": []})"));
  EXPECT_EQ(overlay_request_body(t.path() / "c", false).value(),
            JsonValue::parse(R"({"base_revision": 9, "changes": [{"path": "a.toml", "content": null},
                                 {"path": "b.toml", "content": "b = 2\n"}, {"path": "c/new.toml", "content": "n = 1\n"}]})"));
  write_file(t.path() / ".kelvane/base.json", "{\"revision\": \"9\"}");
  auto bad = overlay_request_body(t.path(), true);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "reading " + (t.path() / ".kelvane/base.json").string());
}

}  // namespace
}  // namespace kl::cmds
