#include "kl-commands/cmds/fleet/views.hpp"

#include <array>
#include <cstdint>

#include <fmt/format.h>

#include "kl-commands/output/page.hpp"
#include "kl-commands/output/print.hpp"
#include "kl-core/json_util.hpp"

namespace kl::cmds::fleet {
namespace {

using core::JsonValue;
using output::Column;
using output::DetailLine;
using output::Page;
using output::Row;

constexpr std::array<Column, 5> kLogColumns{{{"TIME", "ts"},
                                             {"LEVEL", "level"},
                                             {"SOURCE", "source"},
                                             {"INSTANCE", "instance_key"},
                                             {"MESSAGE", "message"}}};
constexpr std::array<Column, 5> kEventColumns{
    {{"TIME", "ts"}, {"FIELD", "field"}, {"FROM", "from"}, {"TO", "to"}, {"DETAIL", "detail"}}};
constexpr std::array<Column, 6> kComponentColumns{{{"COMPONENT", "component_id"},
                                                   {"UNIT", "unit_id"},
                                                   {"TYPE", "unit_type"},
                                                   {"STATE", "state"},
                                                   {"UPDATED", "updated_at"},
                                                   {"MESSAGE", "message"}}};
constexpr std::array<Column, 5> kHostColumns{{{"NAME", "name"},
                                              {"KIND", "kind"},
                                              {"OWNER", "owner"},
                                              {"LAST SEEN", "last_seen_at"},
                                              {"LABELS", "labels"}}};
constexpr std::array<Column, 4> kHostLabelColumns{
    {{"KEY", "key"}, {"VALUE", "value"}, {"SOURCE", "source"}, {"EFFECTIVE", "effective"}}};
constexpr std::array<Column, 4> kHostMatchColumns{
    {{"PATH", "path"}, {"KIND", "kind"}, {"AGENT KIND", "agent_kind"}, {"PRECEDENCE", "precedence"}}};
constexpr std::array<Column, 4> kReleaseColumns{
    {{"AGENT KIND", "agent_kind"}, {"REVISION", "revision"}, {"ROLLOUT", "rollout_id"}, {"SET", "set_at"}}};


const JsonValue& member(const JsonValue& value, std::string_view key) { return core::json_member_or_null(value, key); }

// "{sync}", followed by " ({sync_reason})" when the reason is a string.
std::string sync_text(const JsonValue& agent) {
  std::string text = output::field_cell(agent, "sync");
  if (const std::string* reason = core::json_string_member(agent, "sync_reason")) text += fmt::format(" ({})", *reason);
  return text;
}

std::string revision_cell(const JsonValue& agent, std::string_view state) {
  const auto revision = core::json_i64(member(member(agent, state), "revision"));
  return revision ? fmt::format("r{}", *revision) : "-";
}

bool present(const JsonValue& value, std::string_view key) { return !member(value, key).is_null(); }

// An items table inside a page, indented by two spaces.
std::string nested_items_table(const record::Output& out, const JsonValue& items, std::span<const Column> columns) {
  return output::indented(output::items_table_text(out, items, columns));
}

}  // namespace

std::vector<DetailLine> agent_show_lines(const JsonValue& agent) {
  using output::field_cell;
  std::string health = field_cell(agent, "health");
  if (const std::string* message = core::json_string_member(agent, "health_message")) health += ": " + *message;
  std::vector<DetailLine> lines{
      {"host", field_cell(agent, "host_name")},
      {"kind", field_cell(agent, "kind")},
      {"version", field_cell(agent, "version")},
      {"id", field_cell(agent, "id")},
      {"external id", field_cell(agent, "external_id")},
      {"health", std::move(health)},
      {"sync", sync_text(agent)},
      {"desired", config_state_text(&member(agent, "desired"))},
      {"served", config_state_text(&member(agent, "served"))},
      {"applied", config_state_text(&member(agent, "applied"))},
      {"assurance", field_cell(agent, "assurance")},
      {"identity", field_cell(agent, "identity_subject")},
      {"pending approval", output::field_cell(agent, "pending_approval")},
      {"quarantined", core::json_member_is_true(agent, "quarantined") ? "yes: " + field_cell(agent, "quarantine_reason") : "no"},
      {"last seen", output::timestamp_cell(agent, "last_seen_at")},
      {"source ip", field_cell(agent, "last_source_ip")},
  };
  if (present(agent, "pin_id")) lines.push_back({"pin", field_cell(agent, "pin_id")});
  if (present(agent, "rollout_id")) lines.push_back({"rollout", field_cell(agent, "rollout_id")});
  const JsonValue& flags = member(agent, "flags");
  if ((flags.is_object() || flags.is_array()) && !flags.empty()) {
    lines.push_back({"flags", output::json_cell_text(flags)});
  }
  return lines;
}

std::string render_agent_show(const JsonValue& agent) { return output::render_details(agent_show_lines(agent)); }

std::string config_state_text(const JsonValue* state) {
  if (state == nullptr || state->is_null()) return "-";
  const std::string* hash = core::json_string_member(*state, "hash");
  std::string h = hash ? output::take_chars(*hash, 12) : "-";
  const auto revision = core::json_i64(member(*state, "revision"));
  return revision ? fmt::format("r{} {}", *revision, h) : h;
}

std::vector<std::string> agent_table_headers() {
  return {"HOST", "KIND", "VERSION", "HEALTH", "SYNC", "DESIRED", "APPLIED", "FLAGS"};
}

Row agent_table_row(const JsonValue& agent) {
  using output::field_cell;
  std::string flags;
  if (core::json_member_is_true(agent, "pending_approval")) flags = "pending-approval";
  if (core::json_member_is_true(agent, "quarantined")) flags += flags.empty() ? "quarantined" : ",quarantined";
  return {field_cell(agent, "host_name"),
          field_cell(agent, "kind"),
          field_cell(agent, "version"),
          field_cell(agent, "health"),
          sync_text(agent),
          revision_cell(agent, "desired"),
          revision_cell(agent, "applied"),
          flags.empty() ? "-" : flags};
}

std::vector<Row> agent_table_rows(const JsonValue& agents) {
  std::vector<Row> rows;
  if (!agents.is_array()) return rows;
  rows.reserve(agents.size());
  for (const JsonValue& agent : agents) rows.push_back(agent_table_row(agent));
  return rows;
}

std::string render_agent_table(const JsonValue& agents) {
  return output::render_table(agent_table_headers(), agent_table_rows(agents));
}

std::vector<Row> placement_rows(const JsonValue& answer) {
  std::vector<Row> rows;
  const JsonValue& placements = member(answer, "items");
  if (!placements.is_array()) return rows;
  for (const JsonValue& placement : placements) {
    const JsonValue& groups = member(placement, "groups");
    if (!groups.is_array()) continue;
    for (const JsonValue& group : groups) {
      const JsonValue& hosts = member(group, "hosts");
      const auto picked = static_cast<std::int64_t>(hosts.is_array() ? hosts.size() : 0);
      const std::int64_t count = core::json_i64(member(group, "count")).value_or(0);
      rows.push_back({output::field_cell(placement, "name"), output::field_cell(placement, "owner"),
                      output::field_cell(placement, "label"), output::field_cell(group, "spread_value"),
                      fmt::format("{}/{}", picked, count), fmt::format("{}", count > picked ? count - picked : 0),
                      output::json_cell_text(hosts)});
    }
  }
  return rows;
}

Row summary_group_row(const JsonValue& group, std::span<const std::string> keys) {
  Row row;
  row.reserve(keys.size() + 1);
  const JsonValue& key = member(group, "key");
  for (const std::string& k : keys) row.push_back(output::json_cell_text(member(key, k)));
  row.push_back(output::field_cell(group, "count"));
  return row;
}

core::Result<void> print_agent(const record::Output& out, const JsonValue& agent) {
  if (out.json) return output::print_json(out, agent);
  return Page(out).details(agent_show_lines(agent)).finish();
}

core::Result<void> print_agent_config(const record::Output& out, const JsonValue& answer) {
  if (out.json) return output::print_json(out, answer);
  const std::string* content = core::json_string_member(answer, "content");
  if (content == nullptr) return {};
  return Page(out).server_text(*content, output::TerminalText::block).finish();
}

core::Result<void> print_agent_logs(const record::Output& out, const JsonValue& answer) {
  return output::print_listing(out, answer, kLogColumns);
}

core::Result<void> print_agent_components(const record::Output& out, const JsonValue& answer) {
  return output::print_listing(out, answer, kComponentColumns);
}

core::Result<void> print_agent_events(const record::Output& out, const JsonValue& answer) {
  return output::print_listing(out, answer, kEventColumns);
}

core::Result<void> print_agent_action(const record::Output& out, const JsonValue& answer) {
  if (out.json) return output::print_json(out, answer);
  return Page(out)
      .text("queued ")
      .server_text(output::field_cell(answer, "type"))
      .text(" action ")
      .server_text(output::field_cell(answer, "id"))
      .text("\n")
      .finish();
}

output::ItemTable host_table() { return output::columns_table(kHostColumns); }

// The members agent_table_row reads.
output::ItemTable agent_table() {
  return {agent_table_headers(),
          {"host_name", "kind", "version", "health", "sync", "sync_reason", "desired", "applied", "pending_approval",
           "quarantined"},
          agent_table_row};
}

core::Result<void> print_hosts(const record::Output& out, const JsonValue& answer) {
  return output::print_listing(out, answer, host_table());
}

core::Result<void> print_agents(const record::Output& out, const JsonValue& answer) {
  return output::print_listing(out, answer, agent_table());
}

core::Result<void> print_host(const record::Output& out, const JsonValue& host, const JsonValue& files) {
  const std::vector<DetailLine> fields{{"name", output::field_cell(host, "name")},
                                       {"kind", output::field_cell(host, "kind")},
                                       {"owner", output::field_cell(host, "owner")},
                                       {"last seen", output::timestamp_cell(host, "last_seen_at")}};
  return Page(out)
      .details(fields)
      .text("\nlabels:\n")
      .text(nested_items_table(out, member(host, "label_sources"), kHostLabelColumns))
      .text("\nagents:\n")
      .text(output::indented(output::table_text(out, agent_table_headers(), agent_table_rows(member(host, "agents")))))
      .text("\nmatching spec objects:\n")
      .text(nested_items_table(out, member(files, "items"), kHostMatchColumns))
      .finish();
}

core::Result<void> print_host_labels(const record::Output& out, const JsonValue& answer) {
  if (out.json) return output::print_json(out, answer);
  return Page(out)
      .server_text(output::field_cell(answer, "name"))
      .text(": ")
      .server_text(output::field_cell(answer, "labels"))
      .text("\n")
      .finish();
}

core::Result<void> print_placements(const record::Output& out, const JsonValue& answer) {
  if (out.json) return output::print_json(out, answer);
  return output::print_table(out, {"PLACEMENT", "OWNER", "LABEL", "SPREAD", "PICKED", "SHORTFALL", "HOSTS"},
                             placement_rows(answer));
}

core::Result<void> print_agents_summary(const record::Output& out, const JsonValue& answer,
                                        std::span<const std::string> keys) {
  if (out.json) return output::print_json(out, answer);
  std::vector<std::string> headers = output::upper_case_headers(keys);
  headers.emplace_back("AGENTS");
  std::vector<Row> rows;
  const JsonValue& groups = member(answer, "groups");
  if (groups.is_array()) {
    for (const JsonValue& group : groups) rows.push_back(summary_group_row(group, keys));
  }
  return Page(out)
      .table(headers, rows)
      .text("total: ")
      .server_text(output::field_cell(answer, "total"))
      .text("\n")
      .finish();
}

core::Result<void> print_releases(const record::Output& out, const JsonValue& answer) {
  return output::print_listing(out, answer, kReleaseColumns);
}

}  // namespace kl::cmds::fleet
