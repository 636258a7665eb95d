#pragma once
// The views of hosts, agents, placements and releases. Under -o json each
// prints the answer unchanged; otherwise a table, a key-value block or a line,
// never failing on the shape of the answer: a missing member shows "-", a list
// that is no array gives the header row alone. Only a failed write is an error.

#include <span>
#include <string>
#include <vector>

#include "kl-commands/output/table.hpp"
#include "kl-commands/record/output.hpp"
#include "kl-core/error.hpp"
#include "kl-core/json.hpp"

namespace kl::cmds::fleet {

// One agent (agent show): its key-value block.
core::Result<void> print_agent(const record::Output& out, const core::JsonValue& agent);
// The answer's "content" when it is a string, as it is; otherwise nothing.
core::Result<void> print_agent_config(const record::Output& out, const core::JsonValue& answer);
core::Result<void> print_agent_logs(const record::Output& out, const core::JsonValue& answer);
core::Result<void> print_agent_components(const record::Output& out, const core::JsonValue& answer);
core::Result<void> print_agent_events(const record::Output& out, const core::JsonValue& answer);
// "queued {type} action {id}".
core::Result<void> print_agent_action(const record::Output& out, const core::JsonValue& answer);
// The tables of `hosts` and `agents`, and the views of their combined answers.
output::ItemTable host_table();
output::ItemTable agent_table();
core::Result<void> print_hosts(const record::Output& out, const core::JsonValue& answer);
core::Result<void> print_agents(const record::Output& out, const core::JsonValue& answer);
// The host page of `host show` (text mode only; the command prints the JSON).
core::Result<void> print_host(const record::Output& out, const core::JsonValue& host,
                              const core::JsonValue& files);
// "{name}: {labels}".
core::Result<void> print_host_labels(const record::Output& out, const core::JsonValue& answer);
core::Result<void> print_placements(const record::Output& out, const core::JsonValue& answer);
// One column per group-by key (upper-cased), then AGENTS; then "total: {}".
core::Result<void> print_agents_summary(const record::Output& out, const core::JsonValue& answer,
                                        std::span<const std::string> keys);
core::Result<void> print_releases(const record::Output& out, const core::JsonValue& answer);

// The renderers behind them, pure.
std::vector<output::DetailLine> agent_show_lines(const core::JsonValue& agent);
std::string render_agent_show(const core::JsonValue& agent);
// "r{revision} {first 12 characters of the hash}", parts missing left out; "-"
// for no state.
std::string config_state_text(const core::JsonValue* state);
std::vector<std::string> agent_table_headers();
output::Row agent_table_row(const core::JsonValue& agent);
std::vector<output::Row> agent_table_rows(const core::JsonValue& agents);
std::string render_agent_table(const core::JsonValue& agents);
std::vector<output::Row> placement_rows(const core::JsonValue& answer);
output::Row summary_group_row(const core::JsonValue& group, std::span<const std::string> keys);

}  // namespace kl::cmds::fleet
