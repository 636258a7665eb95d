// The rollout and pin texts: rows, the show view, guardrails, the one-line
// results and what a missing or mistyped member prints.
#include "kl-commands/cmds/rollout/views.hpp"

#include <gtest/gtest.h>

#include "tests/support/streams.hpp"

namespace kl::cmds {
namespace {

using core::JsonValue;
using kl::test_support::StringStreams;
using Row = output::Row;

JsonValue json(const char* text) { return JsonValue::parse(text); }

TEST(RolloutApiPath, EncodesTheReferenceAsOneSegment) {
  EXPECT_EQ(rollout_api_path("RO-7").value(), "/api/v1/rollouts/RO-7");
  EXPECT_EQ(rollout_api_path("a b/c").value(), "/api/v1/rollouts/a%20b%2Fc");
  EXPECT_EQ(rollout_api_path("..").value(), "/api/v1/rollouts/%2E%2E");
  EXPECT_FALSE(rollout_api_path("").has_value());
}

TEST(SelectorCell, EmptyStructuredOrOther) {
  const std::pair<const char*, const char*> cases[] = {
      {"{}", "(all hosts)"},
      {R"({"matchLabels": {}, "matchExpressions": []})", "(all hosts)"},
      {R"({"matchLabels": {"a": "b"}})", R"({"matchLabels":{"a":"b"}})"},
      {R"({"matchExpressions": [{"key": "k", "operator": "Exists"}]})",
       R"({"matchExpressions":[{"key":"k","operator":"Exists"}]})"},
      {R"("stage=prod")", "stage=prod"},
      {"null", "-"},
      {"[1, 2]", "1,2"},
      {R"({"nope": 1})", "nope=1"},
  };
  for (const auto& [value, cell] : cases) EXPECT_EQ(selector_cell(json(value)), cell) << value;
}

TEST(GuardrailValueText, FormatsEveryPart) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"name": "minInSyncRatio", "value": 0.5, "threshold": 0.9, "ok": false})", "minInSyncRatio 0.50/0.9 BREACHED"},
      {R"({"name": "errors", "value": 1, "threshold": 5, "ok": true})", "errors 1.00/5 ok"},
      {R"({"name": "r", "value": 0.876, "threshold": "x", "ok": "true"})", "r 0.88/x ?"},
      {R"({"name": "r", "value": "0.5"})", "r -/- ?"},
      {R"({"value": 2, "threshold": null, "ok": true})", " 2.00/- ok"},
      {R"({"name": 3, "value": -0.125, "threshold": [1, 2]})", " -0.12/1,2 ?"},
  };
  for (const auto& [guardrail, text] : cases) EXPECT_EQ(guardrail_value_text(json(guardrail)), text) << guardrail;
}

TEST(RolloutStageRow, CellsAndCounts) {
  EXPECT_EQ(rollout_stage_row(json(R"({"idx": 0, "name": "canary", "state": "baking", "agents_applied": 5,
                                       "agents_total": 20, "bake_time": "10m",
                                       "guardrails": [{"name": "a", "value": 1, "threshold": 2, "ok": true},
                                                      {"name": "b", "value": 0.5, "threshold": 0.9, "ok": false}]})")),
            (Row{"0", "canary", "baking", "5/20", "10m", "a 1.00/2 ok; b 0.50/0.9 BREACHED"}));
  // Counts that are missing, fractions, out of range or no numbers are 0.
  EXPECT_EQ(rollout_stage_row(json(R"({"agents_applied": 5})")), (Row{"-", "-", "-", "5/0", "-", "-"}));
  EXPECT_EQ(rollout_stage_row(json(R"({"agents_applied": 2.5, "agents_total": 18446744073709551615,
                                       "guardrails": [], "name": ""})")),
            (Row{"-", "-", "-", "0/0", "-", "-"}));
  EXPECT_EQ(rollout_stage_row(json(R"({"agents_applied": "3", "agents_total": -4, "guardrails": {}})")),
            (Row{"-", "-", "-", "0/-4", "-", "-"}));
  EXPECT_TRUE(rollout_stage_rows(json(R"({"a": 1})")).empty());
}

TEST(RolloutRow, CurrentStageOnlyWithinTheStages) {
  const char* stages = R"("stages": [{"name": "canary"}, {"name": "all"}])";
  auto row = [&](const std::string& current) {
    return rollout_row(json(("{" + current + stages + R"(, "number": 4, "agent_kind": "telegraf", "state": "running",
                              "from_revision": 10, "to_revision": 11, "created_at": "2025-01-02T03:04:05.678Z"})")
                                .c_str()));
  };
  EXPECT_EQ(row(R"("current_stage": 1,)"),
            (Row{"RO-4", "telegraf", "running", "r10 \u2192 r11", "all", "2025-01-02T03:04:05Z"}));
  for (const char* current : {R"("current_stage": 2,)", R"("current_stage": -1,)", R"("current_stage": 1.5,)",
                              R"("current_stage": "1",)", ""}) {
    EXPECT_EQ(row(current)[4], "-") << current;
  }
  EXPECT_EQ(rollout_row(json(R"({"current_stage": 0})")), (Row{"RO-null", "-", "-", "rnull \u2192 rnull", "-", "-"}));
  EXPECT_EQ(rollout_row(json(R"({"number": "7", "to_revision": 3})"))[0], "RO-\"7\"");
}

TEST(PinRow, AgentOrKindsAndSelector) {
  EXPECT_EQ(pin_row(json(R"({"id": "p1", "revision": 12, "agent_id": "a1b2", "agent_kinds": ["telegraf"],
                             "agents": 1, "active_now": false, "starts_at": "2025-01-02T03:04:05.678Z",
                             "expires_at": null, "reason": "hold"})")),
            (Row{"p1", "r12", "agent a1b2", "1", "no", "2025-01-02T03:04:05Z", "-", "hold"}));
  EXPECT_EQ(pin_row(json(R"({"agent_kinds": ["telegraf", "vector"], "selector": {}, "active_now": true})")),
            (Row{"-", "rnull", "telegraf,vector (all hosts)", "-", "yes", "-", "-", "-"}));
  EXPECT_EQ(pin_row(json(R"({"agent_id": 7, "agent_kinds": ["vector"],
                             "selector": {"matchLabels": {"stage": "prod"}}})"))[2],
            R"(vector {"matchLabels":{"stage":"prod"}})");
  EXPECT_EQ(pin_row(json("{}"))[2], "- -");
}

TEST(ChangeSetLabels, CompactJsonOfEachElement) {
  auto items = json(R"([42, "x", null, 1.5])");
  const auto& elements = items.get_ref<const JsonValue::array_t&>();
  EXPECT_EQ(change_set_labels(elements), (std::vector<std::string>{"CS-42", "CS-\"x\"", "CS-null", "CS-1.5"}));
}

std::string show(const char* rollout, bool terminal = false) {
  StringStreams s;
  s.output.stdout_is_terminal = terminal;
  return render_rollout(s.output, json(rollout));
}

TEST(RenderRollout, DetailsAndStages) {
  EXPECT_EQ(show(R"({"number": 3, "agent_kind": "telegraf", "state": "halted", "halt_reason": "guardrail b",
                     "from_revision": 10, "to_revision": 11, "change_sets": [42, 43], "policy": "default",
                     "created_at": "2025-01-02T03:04:05.678Z", "created_by": "ann",
                     "stages": [{"idx": 0, "name": "canary", "state": "done", "agents_applied": 2, "agents_total": 2,
                                 "bake_time": "5m"},
                                {"idx": 1, "name": "all", "state": "halted", "agents_applied": 5, "agents_total": 20,
                                 "guardrails": [{"name": "b", "value": 0.5, "threshold": 0.9, "ok": false}]}]})"),
            "rollout:     RO-3 telegraf\n"
            "state:       halted: guardrail b\n"
            "revisions:   r10 \u2192 r11\n"
            "change sets: CS-42, CS-43\n"
            "policy:      default\n"
            "created:     2025-01-02T03:04:05Z by ann\n"
            "\n"
            "#  STAGE   STATE   APPLIED  BAKE  GUARDRAILS\n"
            "0  canary  done    2/2      5m    -\n"
            "1  all     halted  5/20     -     b 0.50/0.9 BREACHED\n");
  const std::string bare =
      "rollout:     RO-null -\n"
      "state:       -\n"
      "revisions:   rnull \u2192 rnull\n"
      "change sets: -\n"
      "policy:      -\n"
      "created:     - by -\n";
  EXPECT_EQ(show("{}"), bare);
  EXPECT_EQ(show(R"({"change_sets": [], "stages": [], "halt_reason": 5})"), bare);
  EXPECT_EQ(show(R"({"change_sets": "42", "stages": {"idx": 0}})"), bare);
}

TEST(RenderRollout, ServerTextEscapedOnTerminalOnly) {
  const char* rollout = R"({"number": 1, "state": "x\u001b[2J", "stages": [{"name": "a\u202eb"}]})";
  EXPECT_NE(show(rollout, true).find("state:       x\\u{1b}[2J\n"), std::string::npos);
  EXPECT_NE(show(rollout, true).find("-  a\\u{202e}b"), std::string::npos);
  EXPECT_NE(show(rollout, false).find("state:       x\x1b[2J\n"), std::string::npos);
}

TEST(RolloutLineViews, TextAndJson) {
  using View = core::Result<void> (*)(const record::Output&, const JsonValue&);
  struct Case {
    View view;
    const char* answer;
    const char* text;
  };
  const Case cases[] = {
      {print_rollout_state, R"({"number": 7, "state": "paused"})", "RO-7: paused\n"},
      {print_rollout_state, R"({"state": "paused"})", "RO-null: paused\n"},
      {print_rollout_state, R"({"number": 7})", "RO-7: -\n"},
      {print_rollout_started, R"({"number": 3, "agent_kind": "telegraf", "from_revision": 10, "to_revision": 11})",
       "started RO-3 (telegraf) r10 \u2192 r11\n"},
      {print_pin_created, R"({"id": "p1", "revision": 4, "agents": 3})", "pin p1 to r4: 3 agent(s)\n"},
      {print_pin_created, R"({})", "pin - to rnull: - agent(s)\n"},
  };
  for (const auto& c : cases) {
    StringStreams text;
    ASSERT_TRUE(c.view(text.output, json(c.answer)));
    EXPECT_EQ(text.out.text(), c.text) << c.answer;
    StringStreams as_json(true);
    ASSERT_TRUE(c.view(as_json.output, json(c.answer)));
    EXPECT_EQ(as_json.out.text(), json(c.answer).dump(2) + "\n");
  }
}

TEST(RolloutListViews, HeaderAloneWithoutItems) {
  StringStreams s;
  ASSERT_TRUE(print_pins(s.output, json(R"({"items": "none"})")));
  ASSERT_TRUE(print_rollouts(s.output, json("{}")));
  EXPECT_EQ(s.out.text(),
            "ID  REVISION  TARGET  AGENTS  ACTIVE  FROM  UNTIL  REASON\n"
            "ROLLOUT  AGENT KIND  STATE  REVISIONS  STAGE  CREATED\n");
}

}  // namespace
}  // namespace kl::cmds
