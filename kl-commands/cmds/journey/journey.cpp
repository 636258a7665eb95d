#include "kl-commands/cmds/journey/journey.hpp"

#include <array>
#include <string_view>

#include <fmt/format.h>

#include "kl-commands/api/encode.hpp"
#include "kl-commands/api/listing.hpp"
#include "kl-commands/api/request.hpp"
#include "kl-commands/cmds/input.hpp"
#include "kl-commands/cmds/journey/explore.hpp"
#include "kl-commands/cmds/journey/try.hpp"
#include "kl-commands/cmds/journey/views.hpp"
#include "kl-commands/cmds/workcopy/spec_tree.hpp"
#include "kl-commands/cmds/workcopy/working_copy.hpp"
#include "kl-commands/output/print.hpp"
#include "kl-commands/output/table.hpp"
#include "kl-core/json_util.hpp"
#include "kl-io/fs.hpp"
#include "kl-journey/import.hpp"

namespace kl::cmds::journey {
namespace {

using core::JsonValue;
namespace fs = std::filesystem;
namespace args = grammar::journey;

constexpr std::array kEvidenceColumns{
    output::Column{"IDX", "idx"},        output::Column{"STEP", "step"}, output::Column{"KIND", "kind"},
    output::Column{"TYPE", "media_type"}, output::Column{"SIZE", "size"},
};

std::string_view evidence_extension(const JsonValue& evidence) {
  const std::string* media = core::json_string_member(evidence, "media_type");
  const std::string_view type = media ? std::string_view(*media) : std::string_view();
  if (type == "application/json") return "json";
  if (type == "image/jpeg") return "jpg";
  if (type == "text/plain") return "txt";
  if (type == "image/png") return "png";
  if (type == "text/html") return "html";
  return "bin";
}

// "{idx}-{kind}.{extension}", of which only the part after the last "/" when
// the kind holds one: the file stays directly in the evidence directory.
std::string evidence_file_name(std::int64_t idx, const JsonValue& evidence) {
  const std::string* kind = core::json_string_member(evidence, "kind");
  std::string name = fmt::format("{}-{}.{}", idx, kind ? std::string_view(*kind) : "evidence",
                                 evidence_extension(evidence));
  if (const std::size_t slash = name.rfind('/'); slash != std::string::npos) name.erase(0, slash + 1);
  return name;
}

record::CommandResult run_list(const args::List& a, const record::Output& out) {
  if (auto printed = api::print_all_pages(out, api::path_with_query("/api/v1/journeys", {{"status", a.status}}),
                                          journey_table());
      !printed) {
    return core::fail(std::move(printed).error());
  }
  return 0;
}

record::CommandResult run_show(const args::Show& a, const record::Output& out) {
  auto name = api::encode_path_segment(a.name);
  if (!name) return core::fail(std::move(name).error());
  auto answer = api::api_get_json(out, "/api/v1/journeys/" + *name);
  if (!answer) return core::fail(std::move(answer).error());
  if (auto printed = print_journey(out, *answer); !printed) return core::fail(std::move(printed).error());
  return 0;
}

bool every_runner_passed(const JsonValue& answer) {
  const JsonValue* items = core::json_member(answer, "items");
  if (!items || !items->is_array()) return false;
  return std::all_of(items->begin(), items->end(), [](const JsonValue& item) {
    const std::string* result = core::json_string_member(item, "result");
    return result && *result == "passed";
  });
}

record::CommandResult run_run(const args::Run& a, const record::Output& out) {
  auto name = api::encode_path_segment(a.name);
  if (!name) return core::fail(std::move(name).error());
  JsonValue body = JsonValue::object();
  if (a.runner) body["runner"] = *a.runner;
  auto answer = api::api_post_json(out, "/api/v1/journeys/" + *name + "/runs", body);
  if (!answer) return core::fail(std::move(answer).error());
  if (auto printed = print_journey_run_results(out, *answer); !printed) return core::fail(std::move(printed).error());
  return every_runner_passed(*answer) ? 0 : 3;
}

record::CommandResult run_runs(const args::Runs& a, const record::Output& out) {
  auto name = api::encode_path_segment(a.name);
  if (!name) return core::fail(std::move(name).error());
  auto answer = api::api_get_all(out, "/api/v1/journeys/" + *name + "/runs");
  if (!answer) return core::fail(std::move(answer).error());
  // An answer that is not an object is shown as it came.
  if (!a.all && answer->is_object()) {
    JsonValue& items = (*answer)["items"];
    if (!items.is_array()) items = JsonValue::array();
    keep_unpassed_steps(items.get_ref<JsonValue::array_t&>());
  }
  if (auto printed = print_journey_runs(out, *answer); !printed) return core::fail(std::move(printed).error());
  return 0;
}

// Downloads every evidence object of the run into `dir`, one after the other,
// each file written before the next request.
core::Result<std::vector<fs::path>> download_evidence(const record::Output& out, const std::string& run_segment,
                                                      const JsonValue& run, const fs::path& dir) {
  if (auto made = io::create_dir_all(dir); !made) return core::fail(std::move(made).error());
  std::vector<fs::path> written;
  const JsonValue* evidence = core::json_member(run, "evidence");
  if (!evidence || !evidence->is_array()) return written;
  for (const JsonValue& item : *evidence) {
    const std::int64_t idx = core::json_i64_member(item, "idx").value_or(0);
    auto bytes = api::api_get_bytes(out, fmt::format("/api/v1/journey-runs/{}/evidence/{}", run_segment, idx));
    if (!bytes) return core::fail(std::move(bytes).error());
    const fs::path file = dir / evidence_file_name(idx, item);
    if (auto saved = io::write_file_atomic(file, *bytes); !saved) return core::fail(std::move(saved).error());
    written.push_back(file);
  }
  return written;
}

record::CommandResult run_run_show(const args::RunShow& a, const record::Output& out) {
  auto run_segment = api::encode_path_segment(a.run);
  if (!run_segment) return core::fail(std::move(run_segment).error());
  auto run = api::api_get_json(out, "/api/v1/journey-runs/" + *run_segment);
  if (!run) return core::fail(std::move(run).error());
  std::vector<fs::path> written;
  if (a.evidence) {
    auto downloaded = download_evidence(out, *run_segment, *run, out.cwd / *a.evidence);
    if (!downloaded) return core::fail(std::move(downloaded).error());
    written = std::move(*downloaded);
  }
  if (out.json) {
    JsonValue shown = *run;
    if (a.evidence && shown.is_object()) shown["evidence_files"] = path_texts(written);
    if (auto printed = output::print_json(out, shown); !printed) return core::fail(std::move(printed).error());
    return 0;
  }
  output::Page page(out);
  render_journey_run(out, page, *run);
  for (const fs::path& file : written) add_wrote_line(page, file);
  if (auto printed = page.finish(); !printed) return core::fail(std::move(printed).error());
  return 0;
}

// ---- import-chrome ----

record::CommandResult run_import_chrome(const args::ImportChrome& a, const record::Output& out) {
  kl::journey::ChromeImportOptions options{a.name, a.owner.value_or("unowned"), a.interval, std::nullopt};
  if (a.selector) {
    // A malformed option value of this command is a usage error, as its
    // --viewport is; pins, imports and role bindings report it with exit 1.
    auto selector = parse_selector_arg(*a.selector);
    if (!selector) return core::fail(core::Error::usage(selector.error().text()));
    options.selector = core::selector_to_value(*selector);
  }
  auto text = read_file_text(out.cwd / a.file, kl::journey::kMaxChromeRecordingBytes);
  if (!text) return core::fail(std::move(text).error());
  auto recording = parse_json_text(*text, a.file);
  if (!recording) return core::fail(std::move(recording).error());
  auto imported = kl::journey::import_chrome_recording(options, *recording);
  if (!imported) return core::fail(imported.error().text());

  std::vector<std::string> notes;
  if (!a.owner) notes.emplace_back("metadata.owner is unowned: set the owning team");
  notes.insert(notes.end(), imported->warnings.begin(), imported->warnings.end());
  for (const kl::journey::TypedValue& typed : imported->typed_values) {
    notes.push_back(fmt::format("line {}: typed value ({} characters) for {} is a literal in the spec", typed.line,
                                typed.length, typed.selector));
  }

  auto copy = find_working_copy(out.cwd, out, CopyUse::locate);
  if (!copy) return core::fail(std::move(copy).error());
  const fs::path root = *copy ? (*copy)->root : out.cwd;
  const TreeFile file{imported->path, imported->content};
  std::size_t written = 0;
  if (auto w = write_tree_files(root, copy->has_value(), {&file, 1}, written); !w) {
    return core::fail(std::move(w).error());
  }
  const fs::path destination = root / imported->path;

  if (out.json) {
    JsonValue typed = JsonValue::array();
    for (const auto& t : imported->typed_values) typed.push_back(kl::journey::typed_value_to_json(t));
    const JsonValue shown = {{"dropped_passwords", imported->dropped_passwords},
                             {"file", output::path_display_text(destination)},
                             {"path", imported->path},
                             {"typed_values", std::move(typed)},
                             {"warnings", core::strings_to_json_array(notes)}};
    if (auto printed = output::print_json(out, shown); !printed) return core::fail(std::move(printed).error());
    return 0;
  }
  output::Page page(out);
  add_wrote_line(page, destination);
  if (imported->dropped_passwords != 0) {
    page.text(fmt::format("dropped {} password value(s): use secret references\n", imported->dropped_passwords));
  }
  for (const std::string& note : notes) page.text("warning: ").server_text(note).text("\n");
  if (auto printed = page.finish(); !printed) return core::fail(std::move(printed).error());
  return 0;
}

}  // namespace

void render_journey_run(const record::Output& out, output::Page& page, const JsonValue& run) {
  std::string result = output::field_cell(run, "result");
  if (const std::string* message = core::json_string_member(run, "message")) result += ": " + *message;
  const auto duration = core::json_i64_member(run, "duration_ms");
  const std::vector<output::DetailLine> details{
      {"run", output::field_cell(run, "id")},
      {"journey", output::field_cell(run, "journey")},
      {"runner", output::field_cell(run, "runner")},
      {"result", std::move(result)},
      {"revision", output::field_cell(run, "revision")},
      {"started", output::timestamp_cell(run, "started_at")},
      {"duration", duration ? fmt::format("{} ms", *duration) : "-"},
  };
  page.details(details);

  const JsonValue* steps = core::json_member(run, "steps");
  if (steps && steps->is_array() && !steps->empty()) {
    page.text("\nsteps:\n");
    for (const JsonValue& step : *steps) {
      const std::string* status = core::json_string_member(step, "result");
      if (!status) status = core::json_string_member(step, "outcome");
      const std::string* name = core::json_string_member(step, "name");
      std::string line = fmt::format("{} {}", status ? std::string_view(*status) : "-",
                                     name ? std::string_view(*name) : "");
      if (const auto ms = core::json_i64_member(step, "duration_ms")) line += fmt::format(" ({} ms)", *ms);
      const std::string* error = core::json_string_member(step, "error");
      if (!error) error = core::json_string_member(step, "message");
      if (error) line += ": " + *error;
      page.text("  ").server_text(line).text("\n");
    }
  }

  const JsonValue& evidence = core::json_member_or_null(run, "evidence");
  if (!core::json_array_elements(evidence).empty()) {
    page.text("\nevidence:\n");
    page.text(output::indented(output::items_table_text(out, evidence, kEvidenceColumns)));
  }
}

record::CommandResult run_journey_command(const grammar::JourneyCommand& command, const record::Output& out) {
  return std::visit(
      [&out](const auto& a) -> record::CommandResult {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, args::List>) return run_list(a, out);
        if constexpr (std::is_same_v<A, args::Show>) return run_show(a, out);
        if constexpr (std::is_same_v<A, args::Run>) return run_run(a, out);
        if constexpr (std::is_same_v<A, args::Runs>) return run_runs(a, out);
        if constexpr (std::is_same_v<A, args::RunShow>) return run_run_show(a, out);
        if constexpr (std::is_same_v<A, args::Try>) return run_journey_try(a, out);
        if constexpr (std::is_same_v<A, args::Explore>) return run_journey_explore(a.command, out);
        if constexpr (std::is_same_v<A, args::ImportChrome>) return run_import_chrome(a, out);
      },
      command);
}

}  // namespace kl::cmds::journey
