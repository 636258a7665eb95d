#include "kl-commands/cmds/tools/plugin_report.hpp"

#include <fmt/format.h>

#include "kl-commands/api/request.hpp"
#include "kl-commands/output/print.hpp"
#include "kl-commands/output/table.hpp"
#include "kl-commands/output/terminal.hpp"
#include "kl-core/json_util.hpp"
#include "kl-core/utf8.hpp"

namespace kl::cmds::tools {
namespace {

using core::JsonValue;
using output::TerminalText;

}  // namespace

core::Result<std::vector<JsonValue>> read_event_file(std::string_view shown, std::string_view text) {
  if (api::json_nesting_depth(text) > api::kMaxAnswerDepth) {
    return core::failf("{}: nested more than 512 levels deep", shown);
  }
  std::vector<JsonValue> events;
  // One document, white space (space, tab, CR, LF) around it.
  JsonValue whole = JsonValue::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!whole.is_discarded()) {
    if (!whole.is_array()) {
      events.push_back(std::move(whole));
      return events;
    }
    events.reserve(whole.size());
    for (JsonValue& element : whole) events.push_back(std::move(element));
    return events;
  }
  std::size_t number = 0;
  while (!text.empty()) {
    ++number;
    const std::size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    text = lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (core::trim_white_space(line).empty()) continue;
    try {
      events.push_back(JsonValue::parse(line));
    } catch (const JsonValue::exception& e) {
      return core::failf("{}:{}: {}", shown, number, e.what());
    }
  }
  return events;
}

std::uint8_t vrl_exit_status(const wasm::VrlResponse& response) {
  if (!response.compiled) return 3;
  for (const wasm::VrlResult& result : response.results) {
    if (result.error) return 3;
  }
  return 0;
}

std::string vrl_text_report(const record::Output& out, const wasm::VrlResponse& response) {
  std::string text;
  if (out.stdout_is_terminal && response.diagnostics_text.size() > output::kMaxTerminalTextBytes) {
    // The cut text ends in the suffix, which ends its line.
    text = output::for_stdout(out, output::cut_for_terminal(response.diagnostics_text), TerminalText::block) + "\n";
  } else {
    text = output::for_stdout(out, response.diagnostics_text, TerminalText::block);
  }
  std::size_t errors = 0;
  for (const wasm::VrlResult& result : response.results) {
    if (result.dropped) {
      text += "# dropped (abort)\n";
    } else if (result.output) {
      text += output::for_stdout(out, output::compact_json_text(*result.output));
      text += '\n';
    }
    if (result.error) {
      ++errors;
      text += fmt::format("# error: {}\n", output::for_stdout(out, *result.error));
    }
  }
  text += fmt::format("# vector {} (vrl {}): {} event(s), {} error(s)\n",
                      output::for_stdout(out, response.vector_version), output::for_stdout(out, response.vrl_version),
                      response.results.size(), errors);
  return text;
}

std::string_view field_type_name(const JsonValue& value) {
  if (value.is_boolean()) return "boolean";
  if (value.is_number_integer()) return "integer";  // signed and unsigned
  if (value.is_number_float()) return "float";
  if (value.is_string()) return "string";
  return "other";
}

std::vector<std::pair<std::string, std::set<std::string>>> type_conflict_entries(
    const std::map<std::string, std::set<std::string>>& types) {
  std::vector<std::pair<std::string, std::set<std::string>>> entries;
  for (const auto& [field, names] : types) {
    if (names.size() >= 2) entries.emplace_back(field, names);
  }
  return entries;
}

JsonValue telegraf_parse_summary(const std::vector<wasm::SampleResult>& results) {
  std::int64_t metrics = 0;
  std::int64_t errors = 0;
  std::set<std::string> tag_keys;
  std::map<std::string, std::set<std::string>> field_types;
  for (const wasm::SampleResult& result : results) {
    if (result.error) ++errors;
    for (const wasm::Metric& metric : result.metrics) {
      ++metrics;
      for (const auto& [key, value] : metric.tags) tag_keys.insert(key);
      for (const auto& [key, value] : metric.fields) field_types[key].emplace(field_type_name(value));
    }
  }
  JsonValue field_keys = JsonValue::array();
  for (const auto& [key, names] : field_types) field_keys.push_back(key);
  JsonValue conflicts = JsonValue::object();
  for (const auto& [key, names] : type_conflict_entries(field_types)) conflicts[key] = names;
  JsonValue summary = JsonValue::object();
  summary["metrics"] = metrics;
  summary["tag_keys"] = tag_keys;
  summary["field_keys"] = std::move(field_keys);
  summary["type_conflicts"] = std::move(conflicts);
  summary["errors"] = errors;
  return summary;
}

std::uint8_t telegraf_exit_status(const JsonValue& summary) {
  const JsonValue* errors = core::json_member(summary, "errors");
  return errors && core::json_i64(*errors).value_or(0) > 0 ? 3 : 0;
}

std::string telegraf_text_report(const record::Output& out, const wasm::TelegrafParseOutput& parsed,
                                 const JsonValue& summary) {
  std::string text;
  for (const wasm::SampleResult& result : parsed.results) {
    text += fmt::format("# {}\n", output::for_stdout(out, result.sample));
    text += output::for_stdout(out, result.line_protocol, TerminalText::block);
    if (!result.line_protocol.empty() && !result.line_protocol.ends_with('\n')) text += '\n';
    for (const std::string& warning : result.warnings) {
      text += fmt::format("# warning: {}\n", output::for_stdout(out, warning));
    }
    if (result.error) text += fmt::format("# error: {}\n", output::for_stdout(out, *result.error));
  }
  const auto member = [&](std::string_view key) -> const JsonValue& { return core::json_member_or_null(summary, key); };
  text += fmt::format("# telegraf {}: {} metric(s); tags: {}; fields: {}\n",
                      output::for_stdout(out, parsed.telegraf_version), output::compact_json_text(member("metrics")),
                      output::for_stdout(out, output::json_cell_text(member("tag_keys"))),
                      output::for_stdout(out, output::json_cell_text(member("field_keys"))));
  const JsonValue& conflicts = member("type_conflicts");
  if (conflicts.is_object()) {
    for (const auto& [key, names] : conflicts.items()) {
      text += fmt::format("# type conflict: {} is {}\n", output::for_stdout(out, key),
                          output::json_cell_text(names));
    }
  }
  return text;
}

}  // namespace kl::cmds::tools
