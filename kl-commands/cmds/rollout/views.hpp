#pragma once
// The texts and views of rollouts and pins. Every view prints the answer as
// JSON under -o json and its text otherwise; text from the server is escaped
// on a terminal and goes through a pipe byte for byte.
//
// After "RO-", "CS-" and "r" a member is written as its compact JSON text (a
// missing one as null, a string with its quotes); every other cell is the
// table renderer's cell text ("-" for a missing member).

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kl-commands/output/table.hpp"
#include "kl-commands/record/output.hpp"
#include "kl-core/error.hpp"
#include "kl-core/json.hpp"

namespace kl::cmds {

// "/api/v1/rollouts/{ro}" with the reference as one encoded path segment;
// an empty reference is refused.
core::Result<std::string> rollout_api_path(std::string_view ro);

// The cell of a structured selector: "(all hosts)" for one without labels
// and expressions, else its compact JSON; a value that is no selector gives
// its cell text.
std::string selector_cell(const core::JsonValue& value);

// The element of "stages" that "current_stage" indexes; nothing when the
// index is missing, no integer or out of range.
const core::JsonValue* current_stage(const core::JsonValue& rollout);
// "{agents_applied}/{agents_total}" of a stage, each 0 when it is no integer.
std::string stage_applied_text(const core::JsonValue& stage);

// "CS-{}" per element, in order.
std::vector<std::string> change_set_labels(std::span<const core::JsonValue> change_sets);
// "{name} {value:.2f}/{threshold} ok|BREACHED|?".
std::string guardrail_value_text(const core::JsonValue& guardrail);
// #, STAGE, STATE, APPLIED, BAKE, GUARDRAILS.
output::Row rollout_stage_row(const core::JsonValue& stage);
// One row per element of `stages`; none when it is no array.
std::vector<output::Row> rollout_stage_rows(const core::JsonValue& stages);
// ROLLOUT, AGENT KIND, STATE, REVISIONS, STAGE, CREATED.
output::Row rollout_row(const core::JsonValue& rollout);
// ID, REVISION, TARGET, AGENTS, ACTIVE, FROM, UNTIL, REASON.
output::Row pin_row(const core::JsonValue& pin);

// The text of `rollout show`: six detail lines, then the stage table when
// there are stages.
std::string render_rollout(const record::Output& out, const core::JsonValue& rollout);

// "RO-{number}: {state}".
core::Result<void> print_rollout_state(const record::Output& out, const core::JsonValue& answer);
// "started RO-{number} ({kind}) r{from} → r{to}".
core::Result<void> print_rollout_started(const record::Output& out, const core::JsonValue& answer);
// The table of `rollout list`, and its view of the combined answer.
output::ItemTable rollout_table();
core::Result<void> print_rollouts(const record::Output& out, const core::JsonValue& listing);
core::Result<void> print_rollout(const record::Output& out, const core::JsonValue& rollout);
core::Result<void> print_pins(const record::Output& out, const core::JsonValue& listing);
// "pin {id} to r{revision}: {agents} agent(s)".
core::Result<void> print_pin_created(const record::Output& out, const core::JsonValue& answer);

}  // namespace kl::cmds
