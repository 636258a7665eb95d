// Addressing change sets, the end of a waited validation, and the change-set
// texts and views.
#include "kl-commands/cmds/changeset/views.hpp"

#include <gtest/gtest.h>

#include "kl-commands/api/test/scripted_transport.hpp"
#include "kl-commands/cmds/changeset/address.hpp"
#include "kl-commands/cmds/changeset/submit.hpp"
#include "kl-commands/cmds/workcopy/test/test_support.hpp"
#include "tests/support/streams.hpp"

namespace kl::cmds {
namespace {

using core::JsonValue;
using kl::test_support::StringStreams;
using test_support::TempDir;
using test_support::write_file;

TEST(ChangeSetApiPath, EncodesOneSegment) {
  EXPECT_EQ(change_set_api_path("a b").value(), "/api/v1/change-sets/a%20b");
  EXPECT_EQ(change_set_api_path("12").value(), "/api/v1/change-sets/12");
  EXPECT_EQ(change_set_api_path("x/../y").value(), "/api/v1/change-sets/x%2F..%2Fy");
  EXPECT_EQ(change_set_api_path("..").value(), "/api/v1/change-sets/%2E%2E");
  EXPECT_FALSE(change_set_api_path(""));
}

TEST(ChangeSetLink, ServerWithoutSecretsAndTrailingSlashes) {
  struct Case {
    std::optional<std::string> server;
    const char* number;
    const char* link;
  };
  const Case cases[] = {
      {"https://kelvane.example//", "5", "https://kelvane.example/change-sets/5"},
      {"https://ci:s3cret@kelvane.example:8443/", "5", "https://kelvane.example:8443/change-sets/5"},
      {"https://kelvane.example", "null", "https://kelvane.example/change-sets/null"},
      {std::nullopt, "7", "/change-sets/7"},
  };
  for (const auto& c : cases) {
    StringStreams s;
    auto t = std::make_shared<api::scripted::ScriptedTransport>();
    t->url = c.server;
    s.output.client = t;
    EXPECT_EQ(change_set_link(s.output, JsonValue::parse(c.number)), c.link);
  }
}

TEST(ResolveChangeSet, GivenBoundUnboundAndOutside) {
  TempDir t;
  StringStreams s;
  s.output.cwd = t.path() / "sub";
  const char* none = "no change set given and the working copy has none";
  EXPECT_EQ(resolve_change_set(s.output, "a b").value(), "a b");
  EXPECT_EQ(resolve_change_set(s.output, std::nullopt).error().text(), none);
  write_file(t.path() / ".kelvane/base.json", R"({"revision": 3})");
  EXPECT_EQ(resolve_change_set(s.output, std::nullopt).error().text(), none);
  write_file(t.path() / ".kelvane/base.json", R"({"revision": 3, "change_set": {"id": "u", "number": -12}})");
  EXPECT_EQ(resolve_change_set(s.output, std::nullopt).value(), "-12");
  write_file(t.path() / ".kelvane/base.json", "{");
  EXPECT_EQ(resolve_change_set(s.output, std::nullopt).error().message(),
            "reading " + (t.path() / ".kelvane/base.json").string());
}

TEST(CheckValidationRan, EveryFinalStateButSucceededFails) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"state": "succeeded"})", ""},
      {R"({"state": "succeeded", "error": {"detail": "x"}})", ""},
      {R"({"state": "failed", "error": {"detail": "no runner"}})", "no runner"},
      {R"({"state": "failed", "error": {"code": "e", "detail": 3}})", R"({"code":"e","detail":3})"},
      {R"({"state": "failed"})", "null"},
      {R"({"state": "cancelled"})", "cancelled"},
      {R"({"state": "canceled"})", "canceled"},
      {R"({"state": "expired", "error": {}})", "{}"},
      {R"({"state": "aborted", "error": {"detail": "by ann"}})", "by ann"},
  };
  for (const auto& [operation, detail] : cases) {
    auto ran = check_validation_ran(JsonValue::parse(operation));
    EXPECT_EQ(ran ? "" : ran.error().text(), *detail ? std::string("validation failed to run: ") + detail : "")
        << operation;
  }
}

TEST(ValidationPassed, OnlyBothTrue) {
  const std::pair<const char*, bool> cases[] = {
      {R"({"validation": {"ok": true}, "validated": true})", true},
      {R"({"validation": {"ok": true}, "validated": false})", false},
      {R"({"validation": {"ok": "true"}, "validated": true})", false},
      {R"({"validation": {"ok": 1}, "validated": true})", false},
      {R"({"validated": true})", false},
  };
  for (const auto& [cs, passed] : cases) EXPECT_EQ(validation_passed(JsonValue::parse(cs)), passed) << cs;
}

const char* const kDiagnostics = R"([
    {"level": "spec", "severity": "error", "code": "spec.invalid_name", "message": "m", "file": "layers/a.toml",
     "line": 12},
    {"level": "spec", "severity": "loud", "code": "x", "message": "y"},
    ["sandbox", "warning", "s.w", "w"]])";

TEST(RenderValidationResult, DiagnosticsFirstSummaryLast) {
  StringStreams s;
  EXPECT_EQ(render_validation_result(s.output, JsonValue::parse(R"({"number": 7})"), false),
            "CS-7: validation failed\n");
  EXPECT_EQ(render_validation_result(s.output, JsonValue::object(), true), "CS-null: validation passed\n");
  auto cs = JsonValue::parse(std::string(R"({"number": 4, "validation": {"diagnostics": )") + kDiagnostics + "}}");
  EXPECT_EQ(render_validation_result(s.output, cs, false),
            "error [spec] layers/a.toml:12: m (spec.invalid_name)\nwarning [sandbox] w (s.w)\nCS-4: validation failed\n");
}

TEST(RenderChangeSet, DetailsAloneWhenNothingElse) {
  StringStreams s;
  auto cs = JsonValue::parse(R"({"number": 12, "title": "cpu", "state": "open", "author": "ann", "base_revision": 7,
                                 "files_changed": 2, "validated": true, "approved": false,
                                 "validation": {"diagnostics": []}, "impact": [], "requirements": []})");
  EXPECT_EQ(render_change_set(s.output, cs, JsonValue::parse(R"({"items": []})"), "L"),
            "change set: CS-12 cpu\n"
            "state:      open\n"
            "author:     ann\n"
            "base:       r7\n"
            "files:      2\n"
            "validated:  yes\n"
            "approved:   no\n"
            "link:       L\n");
  EXPECT_EQ(render_change_set(s.output, JsonValue::object(), JsonValue(), "L"),
            "change set: CS-null \nstate:      -\nauthor:     -\nbase:       rnull\nfiles:      -\n"
            "validated:  -\napproved:   -\nlink:       L\n");
}

TEST(RenderChangeSet, EveryBlockIndented) {
  StringStreams s;
  auto cs = JsonValue::parse(std::string(R"({"number": 3, "title": "t", "validation": {"diagnostics": )") +
                             kDiagnostics + R"(},
      "impact": {"agents_changed": 2, "groups": [{"key": {"stage": "prod"}, "count": 2}]},
      "requirements": [
        {"rule": "two-owners", "team": "core", "satisfied": true, "reason": "owners of layers/x",
         "satisfied_by": ["ann", 5, "bob"]},
        {"rule": "ops", "satisfied": "yes", "reason": "r", "satisfied_by": [1]}]})");
  auto reviews = JsonValue::parse(R"({"items": [
      {"reviewer": "ann", "decision": "approve", "current": true, "acting_teams": ["core", "sre"],
       "created_at": "2024-05-01T10:11:12.345678Z", "comment": "ok"},
      {"reviewer": "bob", "decision": "comment", "current": false}]})");
  EXPECT_EQ(render_change_set(s.output, cs, reviews, "L"),
            "change set: CS-3 t\nstate:      -\nauthor:     -\nbase:       rnull\nfiles:      -\n"
            "validated:  -\napproved:   -\nlink:       L\n"
            "\nvalidation:\n"
            "  error [spec] layers/a.toml:12: m (spec.invalid_name)\n"
            "  warning [sandbox] w (s.w)\n"
            "\nimpact:\n"
            "  agents changed: 2\n"
            "  \n"
            "  STAGE  AGENTS\n"
            "  prod   2\n"
            "\nrequirements:\n"
            "  [x] two-owners (core): owners of layers/x \u2014 approved by ann, bob\n"
            "  [ ] ops: r\n"
            "\nreviews:\n"
            "  REVIEWER  DECISION  CURRENT  AS        AT                    COMMENT\n"
            "  ann       approve   yes      core,sre  2024-05-01T10:11:12Z  ok\n"
            "  bob       comment   no       -         -                     -\n");
}

TEST(RenderChangeSet, TerminalEscapesServerText) {
  StringStreams s;
  s.output.stdout_is_terminal = true;
  auto cs = JsonValue::parse(R"({"number": 1, "title": "a\u001b[2Jb",
      "requirements": [{"rule": "r\nx", "reason": "\u202e"}]})");
  auto reviews = JsonValue::parse(R"({"items": [{"reviewer": "e\u0007", "comment": "c\nd"}]})");
  EXPECT_EQ(render_change_set(s.output, cs, reviews, "L"),
            "change set: CS-1 a\\u{1b}[2Jb\nstate:      -\nauthor:     -\nbase:       rnull\nfiles:      -\n"
            "validated:  -\napproved:   -\nlink:       L\n"
            "\nrequirements:\n  [ ] r\\nx: \\u{202e}\n"
            "\nreviews:\n"
            "  REVIEWER  DECISION  CURRENT  AS  AT  COMMENT\n"
            "  e\\u{7}    -         -        -   -   c\\nd\n");
}

// Each view under -o json prints the answer as received, and nothing else.
TEST(ChangeSetViews, TextsAndJson) {
  const auto cs12 = JsonValue::parse(R"({"number": 12})");
  struct Case {
    const char* name;
    std::function<core::Result<void>(const record::Output&, const JsonValue&)> view;
    const char* answer;
    const char* text;
  };
  const Case cases[] = {
      {"operation id", print_operation_id, R"({"id": "op-1"})", "op-1\n"},
      {"operation without id", print_operation_id, R"({"id": 5})", "\n"},
      {"validation", [](auto& o, auto& a) { return print_changeset_validation(o, a, true); }, R"({"number": 2})",
       "CS-2: validation passed\n"},
      {"reverted", [](auto& o, auto& a) { return print_changeset_reverted(o, a, 41, "L"); },
       R"({"number": 9, "files_changed": 3})", "CS-9 draft reverting r41: 3 file(s)\nL\n"},
      {"reverted without members", [](auto& o, auto& a) { return print_changeset_reverted(o, a, 41, "L"); }, "{}",
       "CS-null draft reverting r41: null file(s)\nL\n"},
      {"list", print_changesets,
       R"({"items": [{"number": 5, "state": "open", "approved": true, "validated": false, "author": "ann",
                      "base_revision": 7, "title": "t"}, {}]})",
       "CHANGE SET  STATE  APPROVED  VALIDATED  AUTHOR  BASE   TITLE\n"
       "CS-5        open   yes       no         ann     r7     t\n"
       "CS-null     -      -         -          -       rnull  -\n"},
      {"empty list", print_changesets, R"({"items": 3})",
       "CHANGE SET  STATE  APPROVED  VALIDATED  AUTHOR  BASE  TITLE\n"},
      {"review", [&](auto& o, auto& a) { return print_review(o, a, cs12); },
       R"({"decision": "approve", "acting_teams": ["platform", "sre"], "number": 99})",
       "approve CS-12 as platform,sre\n"},
      {"review without teams", [&](auto& o, auto& a) { return print_review(o, a, cs12); },
       R"({"decision": "approve"})", "approve CS-12 as -\n"},
      {"merge", [&](auto& o, auto& a) { return print_merge(o, a, cs12); },
       R"({"number": 12, "revision": 40, "rollouts": [{"number": 3, "agent_kind": "telegraf", "state": "running"},
                                                     {"agent_kind": 1}]})",
       "merged CS-12 as r40\nrollout RO-3 (telegraf) running\nrollout RO-null () \n"},
      {"merge without rollouts", [&](auto& o, auto& a) { return print_merge(o, a, cs12); }, R"({"revision": 40})",
       "merged CS-12 as r40\n"},
      {"submitted", [](auto& o, auto& a) { return print_changeset_submitted(o, a, "L"); },
       R"({"number": 4, "state": "in_review", "approved": false})", "CS-4 in_review\nL\n"},
      {"submitted and approved", [](auto& o, auto& a) { return print_changeset_submitted(o, a, "L"); },
       R"({"number": 4, "state": "approved", "approved": true,
           "validation": {"diagnostics": [["spec", "info", "i", "note", "a.toml"]]}})",
       "info [spec] a.toml: note (i)\nCS-4 approved, approved\nL\n"},
  };
  for (const auto& c : cases) {
    const auto answer = JsonValue::parse(c.answer);
    StringStreams text;
    ASSERT_TRUE(c.view(text.output, answer)) << c.name;
    EXPECT_EQ(text.out.text(), c.text) << c.name;
    StringStreams json(true);
    ASSERT_TRUE(c.view(json.output, answer)) << c.name;
    EXPECT_EQ(json.out.text(), answer.dump(2) + "\n") << c.name;
  }
}

}  // namespace
}  // namespace kl::cmds
