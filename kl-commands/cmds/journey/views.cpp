#include "kl-commands/cmds/journey/views.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "kl-commands/output/page.hpp"
#include "kl-commands/output/print.hpp"
#include "kl-commands/output/table.hpp"
#include "kl-core/json_util.hpp"

namespace kl::cmds::journey {
namespace {

using core::JsonValue;
using output::Column;

constexpr std::array kJourneyColumns{
    Column{"NAME", "name"},           Column{"OWNER", "owner"},         Column{"INTERVAL", "interval"},
    Column{"RUNNERS", "/runners/total"}, Column{"PASSED", "/runners/passed"}, Column{"FAILED", "/runners/failed"},
    Column{"ERROR", "/runners/error"}, Column{"STALE", "/runners/stale"}, Column{"LAST RUN", "last_run_at"},
};
constexpr std::array kRunResultColumns{
    Column{"RUNNER", "/runner/name"}, Column{"RESULT", "result"}, Column{"MS", "duration_ms"},
    Column{"RUN", "run_id"},          Column{"MESSAGE", "message"},
};
constexpr std::array kRunColumns{
    Column{"RUN", "id"},          Column{"RUNNER", "runner"},   Column{"RESULT", "result"},
    Column{"STARTED", "started_at"}, Column{"MS", "duration_ms"}, Column{"MESSAGE", "message"},
};
constexpr std::array kExploreRunnerColumns{
    Column{"RUNNER", "name"},           Column{"PAIRED", "paired"}, Column{"ONLINE", "online"},
    Column{"SESSIONS", "open_sessions"}, Column{"MAX", "sessions"},  Column{"LAST SEEN", "last_seen_at"},
};
constexpr std::array kExploreSessionColumns{
    Column{"SESSION", "id"},
    Column{"RUNNER", "/runner/name"},
    Column{"START URL", "start_url"},
    Column{"UNTIL", "expires_at"},
};
constexpr std::array kRunnerStateColumns{
    Column{"RUNNER", "runner"},       Column{"RESULT", "result"},   Column{"STALE", "stale"},
    Column{"LAST RUN", "started_at"}, Column{"MESSAGE", "message"},
};


}  // namespace

output::ItemTable journey_table() { return output::columns_table(kJourneyColumns); }

core::Result<void> print_journeys(const record::Output& out, const JsonValue& answer) {
  return output::print_listing(out, answer, journey_table());
}

core::Result<void> print_journey(const record::Output& out, const JsonValue& answer) {
  if (out.json) return output::print_json(out, answer);
  const std::vector<output::DetailLine> lines{
      {"name", output::field_cell(answer, "name")},
      {"owner", output::field_cell(answer, "owner")},
      {"path", output::field_cell(answer, "path")},
      {"interval", output::field_cell(answer, "interval")},
      {"timeout", output::field_cell(answer, "timeout")},
      {"selector", output::json_cell_text(core::json_member_or_null(answer, "selector"))},
      {"runners", output::json_cell_text(core::json_member_or_null(answer, "runners"))},
      {"last run", output::timestamp_cell(answer, "last_run_at")},
  };
  output::Page page(out);
  page.details(lines);
  if (const JsonValue* reason = core::json_member(answer, "unplaced_reason"); reason && reason->is_string()) {
    page.text("unplaced: ").server_text(reason->get_ref<const std::string&>()).text("\n");
  }
  const JsonValue& states = core::json_member_or_null(answer, "runner_states");
  if (states.is_array() && !states.empty()) page.text("\n").items_table(states, kRunnerStateColumns);
  return page.finish();
}

core::Result<void> print_journey_run_results(const record::Output& out, const JsonValue& answer) {
  return output::print_listing(out, answer, kRunResultColumns);
}

core::Result<void> print_journey_runs(const record::Output& out, const JsonValue& answer) {
  return output::print_listing(out, answer, kRunColumns);
}

core::Result<void> print_explore_runners(const record::Output& out, const JsonValue& answer) {
  return output::print_listing(out, answer, kExploreRunnerColumns);
}

core::Result<void> print_explore_sessions(const record::Output& out, const JsonValue& answer) {
  return output::print_listing(out, answer, kExploreSessionColumns);
}

core::Result<void> print_explore_pairing(const record::Output& out, const JsonValue& answer) {
  if (out.json) return output::print_json(out, answer);
  return output::Page(out)
      .text("Run on the computer to lend (until ")
      .server_text(output::field_cell(answer, "expires_at"))
      .text("; the code works once):\n\n  ")
      .server_text(output::field_cell(answer, "command"))
      .text("\n\nIt serves your exploration sessions until stopped with Ctrl-C.\n")
      .finish();
}

void add_wrote_line(output::Page& page, const std::filesystem::path& file) {
  page.text("wrote ").server_text(output::path_display_text(file)).text("\n");
}

JsonValue path_texts(std::span<const std::filesystem::path> files) {
  JsonValue texts = JsonValue::array();
  for (const std::filesystem::path& file : files) texts.push_back(output::path_display_text(file));
  return texts;
}

void keep_unpassed_steps(std::vector<JsonValue>& steps) {
  std::erase_if(steps, [](const JsonValue& step) {
    const JsonValue* result = core::json_member(step, "result");
    return result && result->is_string() && result->get_ref<const std::string&>() == "passed";
  });
}

}  // namespace kl::cmds::journey
