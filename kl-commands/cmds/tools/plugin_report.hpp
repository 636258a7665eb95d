#pragma once
// The local inputs and the printed reports of the plug-in commands: event
// files of vector-vrl, the summary of telegraf-parse, and the text reports
// both print when the output is not JSON.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kl-commands/record/output.hpp"
#include "kl-core/error.hpp"
#include "kl-core/json.hpp"
#include "kl-wasm/telegraf_messages.hpp"
#include "kl-wasm/vrl_messages.hpp"

namespace kl::cmds::tools {

// The events of one event file (`shown` is its path as messages name it): the
// whole text as one JSON document (an array gives its elements, any other
// value is one event); otherwise JSON lines, split at LF with a CR before it
// dropped, blank lines skipped but counted, each other line one document
// ("{shown}:{line}: {reader message}"). An empty file gives none. A text
// nested more than 512 levels deep fails with "{shown}: nested more than 512
// levels deep": the request writer recurses.
core::Result<std::vector<core::JsonValue>> read_event_file(std::string_view shown, std::string_view text);

// 0 when the program compiled and no event ended in an error, else 3.
std::uint8_t vrl_exit_status(const wasm::VrlResponse& response);

// The text vector-vrl prints: the diagnostics text as the module gave it, then
// per result "# dropped (abort)" or the output's compact JSON, and "# error:
// {}", then "# vector {} (vrl {}): {} event(s), {} error(s)". Texts from the
// module are made safe when standard output is a terminal, and a diagnostics
// text longer than 64 KiB is cut there (`output::cut_for_terminal`).
std::string vrl_text_report(const record::Output& out, const wasm::VrlResponse& response);

// "boolean", "integer", "float", "string", or "other" (null, arrays, objects).
std::string_view field_type_name(const core::JsonValue& value);

// The entries of the map that hold at least two type names, in key order.
std::vector<std::pair<std::string, std::set<std::string>>> type_conflict_entries(
    const std::map<std::string, std::set<std::string>>& types);

// {errors, field_keys, metrics, tag_keys, type_conflicts} of the results.
core::JsonValue telegraf_parse_summary(const std::vector<wasm::SampleResult>& results);

// The summary's "errors": 3 when a sample failed, else 0.
std::uint8_t telegraf_exit_status(const core::JsonValue& summary);

// The text telegraf-parse prints: per result "# {sample}", its line protocol
// (a line feed added when it has none at its end), "# warning: {}" and "#
// error: {}"; then "# telegraf {}: {} metric(s); tags: {}; fields: {}" and
// "# type conflict: {} is {}" per conflicting field.
std::string telegraf_text_report(const record::Output& out, const wasm::TelegrafParseOutput& output,
                                 const core::JsonValue& summary);

}  // namespace kl::cmds::tools
