#include "kl-commands/cmds/rollout/views.hpp"

#include <array>

#include <fmt/format.h>

#include "kl-commands/api/encode.hpp"
#include "kl-commands/output/page.hpp"
#include "kl-commands/output/print.hpp"
#include "kl-commands/output/terminal.hpp"
#include "kl-core/json_util.hpp"
#include "kl-core/selector.hpp"

namespace kl::cmds {

using record::Output;
using core::JsonValue;
using output::member_json_text;

namespace {

// "r{from} → r{to}".
std::string revisions_text(const JsonValue& rollout) {
  return fmt::format("r{} \u2192 r{}", member_json_text(rollout, "from_revision"), member_json_text(rollout, "to_revision"));
}

// One line of text that may hold server text, and its line feed.
core::Result<void> print_line(const Output& out, std::string_view text) {
  return output::print_stdout(out, output::for_stdout(out, text) + "\n");
}

std::vector<std::string> headers_of(std::span<const std::string_view> names) {
  return {names.begin(), names.end()};
}

constexpr std::array<std::string_view, 6> kRolloutHeaders = {"ROLLOUT", "AGENT KIND", "STATE",
                                                             "REVISIONS", "STAGE", "CREATED"};
constexpr std::array<std::string_view, 6> kStageHeaders = {"#", "STAGE", "STATE", "APPLIED", "BAKE", "GUARDRAILS"};
constexpr std::array<std::string_view, 8> kPinHeaders = {"ID", "REVISION", "TARGET", "AGENTS",
                                                         "ACTIVE", "FROM", "UNTIL", "REASON"};

// The rows of the list's "items", one per element through `row`.
template <class RowOf>
std::vector<output::Row> listing_rows(const JsonValue& listing, RowOf row) {
  std::vector<output::Row> rows;
  for (const JsonValue& item : core::json_array_elements(core::json_member_or_null(listing, "items"))) rows.push_back(row(item));
  return rows;
}

}  // namespace

core::Result<std::string> rollout_api_path(std::string_view ro) {
  auto segment = api::encode_path_segment(ro);
  if (!segment) return std::unexpected(std::move(segment).error());
  return "/api/v1/rollouts/" + *segment;
}

std::string selector_cell(const JsonValue& value) {
  auto selector = core::read_selector_table(value);
  if (!selector) return output::json_cell_text(value);
  if (selector->empty()) return "(all hosts)";
  return output::compact_json_text(value);
}

std::vector<std::string> change_set_labels(std::span<const JsonValue> change_sets) {
  std::vector<std::string> labels;
  labels.reserve(change_sets.size());
  for (const JsonValue& number : change_sets) labels.push_back("CS-" + output::compact_json_text(number));
  return labels;
}

std::string guardrail_value_text(const JsonValue& guardrail) {
  const JsonValue& value = core::json_member_or_null(guardrail, "value");
  const JsonValue& ok = core::json_member_or_null(guardrail, "ok");
  return fmt::format("{} {}/{} {}", core::json_string_or_empty(guardrail, "name"),
                     value.is_number() ? fmt::format("{:.2f}", value.get<double>()) : std::string("-"),
                     output::field_cell(guardrail, "threshold"),
                     !ok.is_boolean() ? "?" : ok.get<bool>() ? "ok" : "BREACHED");
}

const JsonValue* current_stage(const JsonValue& rollout) {
  std::span<const JsonValue> stages = core::json_array_elements(core::json_member_or_null(rollout, "stages"));
  auto current = core::json_i64(core::json_member_or_null(rollout, "current_stage"));
  if (!current || *current < 0 || static_cast<std::uint64_t>(*current) >= stages.size()) return nullptr;
  return &stages[static_cast<std::size_t>(*current)];
}

std::string stage_applied_text(const JsonValue& stage) {
  auto count = [&](std::string_view key) { return core::json_i64(core::json_member_or_null(stage, key)).value_or(0); };
  return fmt::format("{}/{}", count("agents_applied"), count("agents_total"));
}

output::Row rollout_stage_row(const JsonValue& stage) {
  std::vector<std::string> guardrails;
  for (const JsonValue& guardrail : core::json_array_elements(core::json_member_or_null(stage, "guardrails"))) {
    guardrails.push_back(guardrail_value_text(guardrail));
  }
  return {
      output::field_cell(stage, "idx"),
      output::field_cell(stage, "name"),
      output::field_cell(stage, "state"),
      stage_applied_text(stage),
      output::field_cell(stage, "bake_time"),
      guardrails.empty() ? std::string("-") : fmt::format("{}", fmt::join(guardrails, "; ")),
  };
}

std::vector<output::Row> rollout_stage_rows(const JsonValue& stages) {
  std::vector<output::Row> rows;
  for (const JsonValue& stage : core::json_array_elements(stages)) rows.push_back(rollout_stage_row(stage));
  return rows;
}

output::Row rollout_row(const JsonValue& rollout) {
  const JsonValue* stage = current_stage(rollout);
  return {
      "RO-" + member_json_text(rollout, "number"),
      output::field_cell(rollout, "agent_kind"),
      output::field_cell(rollout, "state"),
      revisions_text(rollout),
      stage != nullptr ? output::field_cell(*stage, "name") : std::string("-"),
      output::timestamp_cell(rollout, "created_at"),
  };
}

output::Row pin_row(const JsonValue& pin) {
  const std::string* agent = core::json_string_member(pin, "agent_id");
  return {
      output::field_cell(pin, "id"),
      "r" + member_json_text(pin, "revision"),
      agent != nullptr ? "agent " + *agent
                       : output::field_cell(pin, "agent_kinds") + " " + selector_cell(core::json_member_or_null(pin, "selector")),
      output::field_cell(pin, "agents"),
      output::field_cell(pin, "active_now"),
      output::timestamp_cell(pin, "starts_at"),
      output::timestamp_cell(pin, "expires_at"),
      output::field_cell(pin, "reason"),
  };
}

std::string render_rollout(const Output& out, const JsonValue& rollout) {
  std::string state = output::field_cell(rollout, "state");
  if (const std::string* reason = core::json_string_member(rollout, "halt_reason")) state += ": " + *reason;
  const JsonValue& change_sets = core::json_member_or_null(rollout, "change_sets");
  std::string labels = fmt::format("{}", fmt::join(change_set_labels(core::json_array_elements(change_sets)), ", "));
  const output::DetailLine details[] = {
      {"rollout", fmt::format("RO-{} {}", member_json_text(rollout, "number"), output::field_cell(rollout, "agent_kind"))},
      {"state", std::move(state)},
      {"revisions", revisions_text(rollout)},
      {"change sets", labels.empty() ? std::string("-") : std::move(labels)},
      {"policy", output::field_cell(rollout, "policy")},
      {"created", fmt::format("{} by {}", output::timestamp_cell(rollout, "created_at"),
                              output::field_cell(rollout, "created_by"))},
  };
  std::string text = output::details_text(out, details);
  std::vector<output::Row> stages = rollout_stage_rows(core::json_member_or_null(rollout, "stages"));
  if (!stages.empty()) text += "\n" + output::table_text(out, headers_of(kStageHeaders), stages);
  return text;
}

core::Result<void> print_rollout_state(const Output& out, const JsonValue& answer) {
  if (out.json) return output::print_json(out, answer);
  return print_line(out, fmt::format("RO-{}: {}", member_json_text(answer, "number"), output::field_cell(answer, "state")));
}

core::Result<void> print_rollout_started(const Output& out, const JsonValue& answer) {
  if (out.json) return output::print_json(out, answer);
  return print_line(out, fmt::format("started RO-{} ({}) {}", member_json_text(answer, "number"),
                                     output::field_cell(answer, "agent_kind"), revisions_text(answer)));
}

// The members rollout_row reads.
output::ItemTable rollout_table() {
  return {headers_of(kRolloutHeaders),
          {"number", "agent_kind", "state", "from_revision", "to_revision", "stages", "current_stage", "created_at"},
          rollout_row};
}

core::Result<void> print_rollouts(const Output& out, const JsonValue& listing) {
  return output::print_listing(out, listing, rollout_table());
}

core::Result<void> print_rollout(const Output& out, const JsonValue& rollout) {
  if (out.json) return output::print_json(out, rollout);
  return output::print_stdout(out, render_rollout(out, rollout));
}

core::Result<void> print_pins(const Output& out, const JsonValue& listing) {
  if (out.json) return output::print_json(out, listing);
  return output::print_table(out, headers_of(kPinHeaders), listing_rows(listing, pin_row));
}

core::Result<void> print_pin_created(const Output& out, const JsonValue& answer) {
  if (out.json) return output::print_json(out, answer);
  return print_line(out, fmt::format("pin {} to r{}: {} agent(s)", output::field_cell(answer, "id"),
                                     member_json_text(answer, "revision"), output::field_cell(answer, "agents")));
}

}  // namespace kl::cmds
