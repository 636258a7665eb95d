#include "kl-commands/cmds/preview/views.hpp"

#include <fmt/format.h>

#include "kl-commands/cmds/workcopy/working_copy.hpp"
#include "kl-commands/output/page.hpp"
#include "kl-commands/output/print.hpp"
#include "kl-commands/output/terminal.hpp"
#include "kl-core/diagnostic_json.hpp"
#include "kl-core/json_util.hpp"
#include "kl-core/unicode_case.hpp"
#include "kl-spec/canonical.hpp"

namespace kl::cmds {

using record::Output;
using core::JsonValue;
using output::TerminalText;

namespace {

// A copy of the member unless it is missing or null.
std::optional<JsonValue> present_value(const JsonValue& value, std::string_view key) {
  const JsonValue& member = core::json_member_or_null(value, key);
  return member.is_null() ? std::nullopt : std::optional<JsonValue>(member);
}

// "  {rule} team {team}, four eyes (satisfied): {reason}".
std::string impact_requirement_line(const JsonValue& requirement) {
  std::string text = "  " + core::json_string_or_empty(requirement, "rule");
  if (const std::string* team = core::json_string_member(requirement, "team")) text += " team " + *team;
  if (core::json_member_is_true(requirement, "four_eyes")) text += ", four eyes";
  if (core::json_member_is_true(requirement, "satisfied")) text += " (satisfied)";
  return text + ": " + core::json_string_or_empty(requirement, "reason");
}

}  // namespace

core::Result<JsonValue> overlay_body_of(const std::optional<WorkingCopy>& copy, bool base_only) {
  if (!copy) return JsonValue::object();
  JsonValue changes = JsonValue::array();
  if (!base_only) {
    auto working = changes_to_send(*copy);
    if (!working) return core::fail(std::move(working).error());
    changes = change_entries(*working);
  }
  return JsonValue{{"base_revision", copy->base.revision}, {"changes", std::move(changes)}};
}

core::Result<JsonValue> overlay_request_body(const record::Output& out, bool base_only) {
  auto copy = find_working_copy(out.cwd, out, CopyUse::read);
  if (!copy) return core::fail(std::move(copy).error());
  return overlay_body_of(*copy, base_only);
}

std::vector<std::string> group_key_cells(const JsonValue& group, std::span<const std::string> keys) {
  const JsonValue& key_object = core::json_member_or_null(group, "key");
  std::vector<std::string> cells;
  cells.reserve(keys.size() + 1);
  for (const std::string& key : keys) {
    const JsonValue* member = core::json_member(key_object, key);
    cells.push_back(member != nullptr ? output::json_cell_text(*member) : "-");
  }
  return cells;
}

output::Row impact_group_row(const JsonValue& group, std::span<const std::string> keys) {
  output::Row row = group_key_cells(group, keys);
  const JsonValue* count = core::json_member(group, "count");
  if (count == nullptr) count = core::json_member(group, "agents");
  row.push_back(count != nullptr ? output::json_cell_text(*count) : "-");
  return row;
}

std::vector<output::Row> impact_group_rows(std::span<const JsonValue> groups, std::span<const std::string> keys) {
  std::vector<output::Row> rows;
  rows.reserve(groups.size());
  for (const JsonValue& group : groups) rows.push_back(impact_group_row(group, keys));
  return rows;
}

std::string render_impact(const Output& out, const JsonValue& answer, std::span<const std::string> keys) {
  static constexpr std::pair<std::string_view, std::string_view> kCounts[] = {
      {"agents changed", "agents_changed"},
      {"render errors", "agents_render_error"},
      {"distinct artifacts", "distinct_artifacts"},
      {"by kind", "by_kind"},
  };
  std::vector<output::DetailLine> lines;
  for (const auto& [label, key] : kCounts) {
    const JsonValue& member = core::json_member_or_null(answer, key);
    if (!member.is_null()) lines.push_back({label, output::json_cell_text(member)});
  }
  std::string text = output::details_text(out, lines);

  std::span<const JsonValue> groups = core::json_array_elements(core::json_member_or_null(answer, "groups"));
  if (!groups.empty()) {
    // Without keys from the command line the columns are the first group's
    // key names, which come from the server like the cells.
    std::vector<std::string> names(keys.begin(), keys.end());
    if (names.empty()) names = core::object_keys(core::json_member_or_null(groups.front(), "key"));
    std::vector<std::string> headers = output::upper_case_headers(names);
    for (std::string& header : headers) header = output::for_stdout(out, header);
    headers.emplace_back("AGENTS");
    text += "\n" + output::table_text(out, headers, impact_group_rows(groups, names));
  }

  std::span<const JsonValue> requirements =
      core::json_array_elements(core::json_member_or_null(answer, "requirements"));
  if (!requirements.empty()) {
    text += "\nrequirements:\n";
    for (const JsonValue& requirement : requirements) {
      text += output::for_stdout(out, impact_requirement_line(requirement)) + "\n";
    }
  }
  return text;
}

std::string object_ref_text(std::string_view reference) {
  const std::size_t slash = reference.find('/');
  if (slash == std::string_view::npos) return core::to_lower_full(reference) + ":";
  return core::to_lower_full(reference.substr(0, slash)) + ":" + std::string(reference.substr(slash + 1));
}

ExplainStep render_explain(const JsonValue& definition) {
  ExplainStep step;
  std::string object = object_ref_text(core::json_string_or_empty(definition, "object"));
  if (const std::string* via = core::json_string_member(definition, "via")) {
    const std::size_t slash = via->find('/');
    std::string_view name = slash == std::string::npos ? std::string_view(*via) : std::string_view(*via).substr(slash + 1);
    step.object = fmt::format("bundle:{}@{}", name, object);
  } else {
    step.object = std::move(object);
  }
  step.file = core::json_string_or_empty(definition, "file");
  step.via_file = core::json_optional_string(definition, "via_file");
  if (auto directive = core::json_optional_string(definition, "directive"); directive && *directive != "set" && *directive != "absent") {
    step.directive = std::move(directive);
  }
  step.precedence = core::json_i64(core::json_member_or_null(definition, "precedence"));
  step.value = present_value(definition, "value");
  return step;
}

std::vector<ExplainEntry> effective_value_rows(std::span<const JsonValue> entries) {
  std::vector<ExplainEntry> rows;
  rows.reserve(entries.size());
  for (const JsonValue& element : entries) {
    ExplainEntry entry;
    entry.path = core::json_string_or_empty(element, "path");
    entry.value = present_value(element, "value");
    if (const JsonValue& winner = core::json_member_or_null(element, "winner"); !winner.is_null()) {
      entry.steps.push_back(render_explain(winner));
    }
    for (const JsonValue& lost : core::json_array_elements(core::json_member_or_null(element, "overridden"))) {
      entry.steps.push_back(render_explain(lost));
    }
    rows.push_back(std::move(entry));
  }
  return rows;
}

std::vector<ExplainEntry> explain_entries(const JsonValue& answer) {
  return effective_value_rows(core::json_array_elements(core::json_member_or_null(answer, "entries")));
}

// The object of a step is not shown: the file names where the definition is.
std::string render_explain_entries(const Output& out, std::span<const ExplainEntry> entries) {
  auto toml = [&](const JsonValue& value) {
    return output::for_stdout(out, spec::write_toml_value(value), TerminalText::block);
  };
  std::string text;
  for (const ExplainEntry& entry : entries) {
    text += fmt::format("{} = {}\n", output::for_stdout(out, entry.path),
                        entry.value ? toml(*entry.value) : std::string("(removed)"));
    for (const ExplainStep& step : entry.steps) {
      std::string source = step.via_file ? fmt::format("{} via {}", *step.via_file, step.file) : step.file;
      text += "  \u2190 " + output::for_stdout(out, source);
      if (step.precedence && step.directive) {
        text += fmt::format("  ({}, {})", *step.precedence, output::for_stdout(out, *step.directive));
      } else if (step.precedence) {
        text += fmt::format("  ({})", *step.precedence);
      } else if (step.directive) {
        text += fmt::format("  (route, {})", output::for_stdout(out, *step.directive));
      } else {
        text += "  (route)";
      }
      if (step.value) text += " " + toml(*step.value);
      text += "\n";
    }
  }
  return text;
}

core::Result<void> print_validate_result(const Output& out, const JsonValue& answer, const PathFilters& filters,
                                         bool ok) {
  if (out.json) return output::print_json(out, answer);
  std::string text;
  std::int64_t hidden_errors = 0;
  for (const core::Diagnostic& d : core::diagnostics_from_value(core::json_member_or_null(answer, "diagnostics"))) {
    if (!filters.empty() && d.file && !path_matches_filters(*d.file, filters)) {
      if (d.severity == core::Severity::Error) ++hidden_errors;
      continue;
    }
    text += output::for_stdout(out, core::format_diagnostic(d)) + "\n";
  }
  const JsonValue& checked = core::json_member_or_null(answer, "checked");
  auto count = [&](std::string_view key) { return core::json_i64(core::json_member_or_null(checked, key)).value_or(0); };
  std::string versions =
      fmt::format("{}", fmt::join(core::json_string_items(core::json_member_or_null(checked, "agent_versions")), ", "));
  std::string summary = fmt::format("{}: {} file(s) changed, {} artifact(s) rendered", ok ? "ok" : "failed",
                                    count("files"), count("artifacts"));
  if (!versions.empty()) summary += " for " + versions;
  if (hidden_errors != 0) summary += fmt::format("; {} error(s) in other files", hidden_errors);
  text += output::for_stdout(out, summary) + "\n";
  return output::print_stdout(out, text);
}

core::Result<void> print_explain(const Output& out, const JsonValue& answer) {
  if (out.json) return output::print_json(out, answer);
  return output::print_stdout(out, render_explain_entries(out, explain_entries(answer)));
}

core::Result<void> print_impact(const Output& out, const JsonValue& answer, std::span<const std::string> keys) {
  if (out.json) return output::print_json(out, answer);
  return output::print_stdout(out, render_impact(out, answer, keys));
}

}  // namespace kl::cmds
