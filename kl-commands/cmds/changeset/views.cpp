#include "kl-commands/cmds/changeset/views.hpp"

#include <array>

#include <fmt/format.h>

#include "kl-commands/cmds/preview/views.hpp"
#include "kl-commands/output/page.hpp"
#include "kl-commands/output/print.hpp"
#include "kl-commands/output/terminal.hpp"
#include "kl-core/diagnostic_json.hpp"
#include "kl-core/json_util.hpp"

namespace kl::cmds {

using record::Output;
using core::JsonValue;
using output::member_json_text;

namespace {

// One line of server text and its line feed.
std::string line(const Output& out, std::string_view text) {
  return output::for_stdout(out, text) + "\n";
}

std::vector<core::Diagnostic> validation_diagnostics(const JsonValue& change_set) {
  return core::diagnostics_from_value(
      core::json_member_or_null(core::json_member_or_null(change_set, "validation"), "diagnostics"));
}

// "  [x] {rule} ({team}): {reason} — approved by {who}".
std::string requirement_line(const JsonValue& requirement) {
  std::string text = fmt::format("  [{}] {}", core::json_member_is_true(requirement, "satisfied") ? "x" : " ",
                                 core::json_string_or_empty(requirement, "rule"));
  if (const std::string* team = core::json_string_member(requirement, "team")) text += fmt::format(" ({})", *team);
  text += ": " + core::json_string_or_empty(requirement, "reason");
  const JsonValue& by = core::json_member_or_null(requirement, "satisfied_by");
  if (by.is_array()) {
    std::string who = fmt::format("{}", fmt::join(core::json_string_items(by), ", "));
    if (!who.empty()) text += " \u2014 approved by " + who;
  }
  return text;
}

constexpr std::array<output::Column, 6> kReviewColumns = {{
    {"REVIEWER", "reviewer"},
    {"DECISION", "decision"},
    {"CURRENT", "current"},
    {"AS", "acting_teams"},
    {"AT", "created_at"},
    {"COMMENT", "comment"},
}};

}  // namespace

std::string render_validation_result(const Output& out, const JsonValue& change_set, bool passed) {
  std::string text;
  for (const core::Diagnostic& d : validation_diagnostics(change_set)) text += line(out, core::format_diagnostic(d));
  text += line(out, fmt::format("CS-{}: validation {}", member_json_text(change_set, "number"), passed ? "passed" : "failed"));
  return text;
}

std::string render_change_set(const Output& out, const JsonValue& change_set, const JsonValue& reviews,
                              std::string_view link) {
  const output::DetailLine details[] = {
      {"change set", fmt::format("CS-{} {}", member_json_text(change_set, "number"), core::json_string_or_empty(change_set, "title"))},
      {"state", output::field_cell(change_set, "state")},
      {"author", output::field_cell(change_set, "author")},
      {"base", "r" + member_json_text(change_set, "base_revision")},
      {"files", output::field_cell(change_set, "files_changed")},
      {"validated", output::json_cell_text(core::json_member_or_null(change_set, "validated"))},
      {"approved", output::json_cell_text(core::json_member_or_null(change_set, "approved"))},
      {"link", std::string(link)},
  };
  std::string text = output::details_text(out, details);

  std::vector<core::Diagnostic> diagnostics = validation_diagnostics(change_set);
  if (!diagnostics.empty()) {
    text += "\nvalidation:\n";
    for (const core::Diagnostic& d : diagnostics) text += "  " + line(out, core::format_diagnostic(d));
  }
  if (const JsonValue& impact = core::json_member_or_null(change_set, "impact"); impact.is_object()) {
    text += "\nimpact:\n" + output::indented(render_impact(out, impact, {}));
  }
  if (const JsonValue& requirements = core::json_member_or_null(change_set, "requirements");
      requirements.is_array() && !requirements.empty()) {
    text += "\nrequirements:\n";
    for (const JsonValue& requirement : requirements) text += line(out, requirement_line(requirement));
  }
  if (const JsonValue& items = core::json_member_or_null(reviews, "items"); items.is_array() && !items.empty()) {
    text += "\nreviews:\n" + output::indented(output::items_table_text(out, items, kReviewColumns));
  }
  return text;
}

output::Row changeset_row(const JsonValue& change_set) {
  return {
      "CS-" + member_json_text(change_set, "number"),
      output::field_cell(change_set, "state"),
      output::json_cell_text(core::json_member_or_null(change_set, "approved")),
      output::json_cell_text(core::json_member_or_null(change_set, "validated")),
      output::field_cell(change_set, "author"),
      "r" + member_json_text(change_set, "base_revision"),
      output::field_cell(change_set, "title"),
  };
}

core::Result<void> print_operation_id(const Output& out, const JsonValue& answer) {
  if (out.json) return output::print_json(out, answer);
  return output::print_stdout(out, line(out, core::json_string_or_empty(answer, "id")));
}

core::Result<void> print_changeset_validation(const Output& out, const JsonValue& change_set, bool passed) {
  if (out.json) return output::print_json(out, change_set);
  return output::print_stdout(out, render_validation_result(out, change_set, passed));
}

core::Result<void> print_changeset_reverted(const Output& out, const JsonValue& draft, std::int64_t revision,
                                            std::string_view link) {
  if (out.json) return output::print_json(out, draft);
  return output::print_stdout(out, line(out, fmt::format("CS-{} draft reverting r{}: {} file(s)", member_json_text(draft, "number"),
                                               revision, member_json_text(draft, "files_changed"))) +
                             line(out, link));
}

// The members changeset_row reads.
output::ItemTable changeset_table() {
  return {{"CHANGE SET", "STATE", "APPROVED", "VALIDATED", "AUTHOR", "BASE", "TITLE"},
          {"number", "state", "approved", "validated", "author", "base_revision", "title"},
          changeset_row};
}

core::Result<void> print_changesets(const Output& out, const JsonValue& listing) {
  return output::print_listing(out, listing, changeset_table());
}

core::Result<void> print_review(const Output& out, const JsonValue& answer, const JsonValue& change_set) {
  if (out.json) return output::print_json(out, answer);
  return output::print_stdout(out, line(out, fmt::format("{} CS-{} as {}", core::json_string_or_empty(answer, "decision"),
                                               member_json_text(change_set, "number"),
                                               output::field_cell(answer, "acting_teams"))));
}

// The number is the change set's: the merge answer is not relied on to
// repeat it.
core::Result<void> print_merge(const Output& out, const JsonValue& answer, const JsonValue& change_set) {
  if (out.json) return output::print_json(out, answer);
  std::string text =
      line(out, fmt::format("merged CS-{} as r{}", member_json_text(change_set, "number"), member_json_text(answer, "revision")));
  if (const JsonValue& rollouts = core::json_member_or_null(answer, "rollouts"); rollouts.is_array()) {
    for (const JsonValue& rollout : rollouts) {
      text += line(out, fmt::format("rollout RO-{} ({}) {}", member_json_text(rollout, "number"),
                                    core::json_string_or_empty(rollout, "agent_kind"), core::json_string_or_empty(rollout, "state")));
    }
  }
  return output::print_stdout(out, text);
}

core::Result<void> print_changeset_submitted(const Output& out, const JsonValue& answer, std::string_view link) {
  if (out.json) return output::print_json(out, answer);
  std::string text;
  for (const core::Diagnostic& d : validation_diagnostics(answer)) text += line(out, core::format_diagnostic(d));
  const bool approved = core::json_member_is_true(answer, "approved");
  text += line(out, fmt::format("CS-{} {}{}", member_json_text(answer, "number"), core::json_string_or_empty(answer, "state"),
                                approved ? ", approved" : ""));
  text += line(out, link);
  return output::print_stdout(out, text);
}

}  // namespace kl::cmds
