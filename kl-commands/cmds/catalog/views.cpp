#include "kl-commands/cmds/catalog/views.hpp"

#include <array>

#include <fmt/format.h>

#include "kl-commands/output/page.hpp"
#include "kl-commands/output/print.hpp"
#include "kl-commands/output/terminal.hpp"
#include "kl-core/json_util.hpp"

namespace kl::cmds {

using record::Output;
using core::JsonValue;
using output::TerminalText;

namespace {

constexpr std::array<output::Column, 5> kSearchColumns = {{
    {"SECTION", "section"},
    {"PLUGIN", "plugin"},
    {"SINCE", "since"},
    {"DEPRECATED", "deprecated"},
    {"DESCRIPTION", "description"},
}};

// The text up to the first line feed, a carriage return before it dropped.
std::string_view first_line(std::string_view text) {
  const std::size_t end = text.find('\n');
  if (end == std::string_view::npos) return text;
  std::string_view line = text.substr(0, end);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

}  // namespace

core::Result<void> print_catalog_search(const Output& out, const JsonValue& answer) {
  return output::print_listing(out, answer, kSearchColumns);
}

output::Row catalog_option_row(std::string_view name, const JsonValue& option,
                               const std::set<std::string, std::less<>>& required) {
  const std::string* type = core::json_string_member(option, "type");
  const JsonValue& fallback = core::json_member_or_null(option, "default");
  std::string default_text = fallback.is_string()  ? fallback.get<std::string>()
                             : fallback.is_null() ? std::string("-")
                                                  : output::compact_json_text(fallback);
  return {
      std::string(name),
      type != nullptr ? *type : output::field_cell(option, "type"),
      required.contains(name) ? "yes" : "-",
      std::move(default_text),
      std::string(first_line(core::json_string_or_empty(option, "description"))),
  };
}

core::Result<void> print_catalog_plugin(const Output& out, const JsonValue& plugin, core::AgentKind kind,
                                        std::string_view version) {
  if (out.json) return output::print_json(out, plugin);
  const output::DetailLine details[] = {
      {"plugin", fmt::format("{}.{} ({} {})", output::field_cell(plugin, "section"), output::field_cell(plugin, "plugin"),
                             core::agent_kind_as_str(kind), version)},
      {"description", output::field_cell(plugin, "description")},
      {"since", output::field_cell(plugin, "since")},
      {"deprecated", output::field_cell(plugin, "deprecated")},
  };
  output::Page page(out);
  page.details(details);

  const JsonValue& schema = core::json_member_or_null(plugin, "schema");
  if (const JsonValue& properties = core::json_member_or_null(schema, "properties"); properties.is_object()) {
    std::set<std::string, std::less<>> required;
    for (std::string& name : core::json_string_items(core::json_member_or_null(schema, "required"))) {
      required.insert(std::move(name));
    }
    std::vector<output::Row> rows;
    for (const core::JsonEntry& entry : core::sorted_entries(properties)) {
      rows.push_back(catalog_option_row(entry.key, *entry.value, required));
    }
    const std::vector<std::string> headers = {"OPTION", "TYPE", "REQUIRED", "DEFAULT", "DESCRIPTION"};
    page.text("\noptions:\n").text(output::indented(output::table_text(out, headers, rows)));
  }

  if (const std::string* sample = core::json_string_member(plugin, "sample"); sample != nullptr && !sample->empty()) {
    page.text("\nsample:\n").server_text(*sample, TerminalText::block);
    if (!sample->ends_with('\n')) page.text("\n");
  }
  return page.finish();
}

}  // namespace kl::cmds
