#include "kl-commands/cmds/journey/try.hpp"

#include <fmt/format.h>

#include "kl-commands/api/request.hpp"
#include "kl-commands/cmds/input.hpp"
#include "kl-commands/cmds/journey/views.hpp"
#include "kl-commands/cmds/workcopy/spec_tree.hpp"
#include "kl-commands/cmds/workcopy/working_copy.hpp"
#include "kl-commands/output/page.hpp"
#include "kl-commands/output/print.hpp"
#include "kl-commands/output/table.hpp"
#include "kl-core/base64.hpp"
#include "kl-core/json_util.hpp"
#include "kl-core/utf8.hpp"
#include "kl-io/fs.hpp"
#include "kl-spec/file.hpp"

namespace kl::cmds::journey {
namespace {

using core::JsonValue;
namespace fs = std::filesystem;

// The spec path the file is validated under.
core::Result<std::string> spec_path_of(const record::Output& out, const fs::path& file) {
  auto copy = find_working_copy(out.cwd, out, CopyUse::locate);
  if (!copy) return core::fail(std::move(copy).error());
  // Compared lexically, so "../journeys/x.toml" typed in a subdirectory of
  // the working copy is that copy's "journeys/x.toml".
  const fs::path resolved = normalize_path(out.cwd / file);
  if (*copy) {
    const fs::path root = normalize_path((*copy)->root);
    if (path_starts_with(resolved, root) && resolved != root) return relative_slash_path(root, resolved);
  }
  return "journeys/" + output::path_display_text(file.filename());
}

// The evidence part's file name: the last component of `part` ("evidence"
// without one); nothing when that is empty, "." or "..".
std::optional<std::string> part_file_name(const JsonValue& element) {
  const std::string* part = core::json_string_member(element, "part");
  std::string name = part ? *part : "evidence";
  if (const std::size_t slash = name.rfind('/'); slash != std::string::npos) name.erase(0, slash + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return name;
}

// "snapshot-2.json" gives "snapshot-2.txt", "screenshot.png" "screenshot.png.txt".
std::string text_file_name(std::string name) {
  while (name.ends_with(".json")) name.resize(name.size() - 5);
  return name + ".txt";
}

// Removes `data` and `text` from every object element of the copy's evidence
// (added as null when missing, as the written result holds it).
JsonValue without_evidence_data(const JsonValue& answer) {
  JsonValue copy = answer;
  if (!copy.is_object()) return copy;
  JsonValue& evidence = copy["evidence"];
  if (!evidence.is_array()) return copy;
  for (JsonValue& element : evidence) {
    if (!element.is_object()) continue;
    element.erase("data");
    element.erase("text");
  }
  return copy;
}

// The outcome for people; on a terminal the server's texts are escaped (one-line
// fields in line mode, the message and the runner's output as blocks).
std::string try_result_text(const record::Output& out, const JsonValue& answer) {
  const auto safe = [&out](std::string_view text, output::TerminalText mode = output::TerminalText::line) {
    return output::for_stdout(out, text, mode);
  };
  std::string text = fmt::format("{}: {} in {} ms on {}\n", safe(output::field_cell(answer, "journey")),
                                 safe(output::field_cell(answer, "result")),
                                 core::json_i64_member(answer, "duration_ms").value_or(0),
                                 safe(output::field_cell(answer, "/runner/name")));
  const JsonValue* steps = core::json_member(answer, "steps");
  if (steps && steps->is_array()) {
    std::size_t number = 0;
    for (const JsonValue& step : *steps) {
      const std::string* result = core::json_string_member(step, "result");
      const std::string* name = core::json_string_member(step, "name");
      text += fmt::format("  {:02} {} {}", ++number, result ? safe(*result) : "-", name ? safe(*name) : "");
      if (const auto n = core::json_i64_member(step, "line")) text += fmt::format(" (line {})", *n);
      if (const std::string* error = core::json_string_member(step, "error")) text += ": " + safe(*error);
      text += '\n';
    }
  }
  if (const std::string* message = core::json_string_member(answer, "message")) {
    text += safe(*message, output::TerminalText::block) + "\n";
  }
  if (const std::string* output = core::json_string_member(answer, "output"); output && !output->empty()) {
    text += "--- output\n";
    text += safe(core::trim_white_space_end(*output), output::TerminalText::block);
    text += '\n';
  }
  return text;
}

}  // namespace

core::Result<LoadedJourney> load_journey_file(const record::Output& out, const fs::path& file) {
  auto text = read_file_text(out.cwd / file);
  if (!text) return core::fail(std::move(text).error());
  auto spec_path = spec_path_of(out, file);
  if (!spec_path) return core::fail(std::move(spec_path).error());
  const std::string shown = output::path_display_text(file);
  auto valid = spec::validate_spec_file(*spec_path, *text);
  if (!valid) {
    std::string messages;
    for (const core::Diagnostic& d : valid.error()) {
      if (!messages.empty()) messages += "; ";
      messages += d.message;
    }
    return core::failf("{}: {}", shown, messages);
  }
  const spec::Journey* journey = std::get_if<spec::Journey>(&valid->object.spec);
  if (valid->object.kind != core::SpecKind::Journey || !journey) {
    return core::failf("{} is a {}, not a Journey", shown, core::spec_kind_as_str(valid->object.kind));
  }
  return LoadedJourney{std::move(*spec_path), std::move(*text), *journey};
}

core::Result<std::vector<fs::path>> write_try_output(const fs::path& dir, const JsonValue& answer) {
  if (auto made = io::create_dir_all(dir); !made) return core::fail(std::move(made).error());
  std::vector<fs::path> written;
  JsonValue result = answer;
  if (result.is_object()) {
    JsonValue& evidence = result["evidence"];
    if (evidence.is_array()) {
      for (JsonValue& element : evidence) {
        const std::optional<std::string> name = part_file_name(element);
        if (!name || !element.is_object()) continue;
        const JsonValue data = element.contains("data") ? element["data"] : JsonValue();
        element.erase("data");
        if (!data.is_string()) continue;  // its text stays in result.json
        auto bytes = core::decode_base64(data.get_ref<const std::string&>());
        if (!bytes) return core::fail(std::move(bytes).error());
        const fs::path file = dir / *name;
        if (auto saved = io::write_file_atomic(file, *bytes); !saved) return core::fail(std::move(saved).error());
        written.push_back(file);
        const JsonValue text = element.contains("text") ? element["text"] : JsonValue();
        element.erase("text");
        if (!text.is_string()) continue;
        const fs::path text_file = dir / text_file_name(*name);
        if (auto saved = io::write_file_atomic(text_file, text.get_ref<const std::string&>()); !saved) {
          return core::fail(std::move(saved).error());
        }
        written.push_back(text_file);
      }
    }
  }
  // Last, so a failure while writing the parts leaves no result.json.
  const fs::path result_file = dir / "result.json";
  if (auto saved = io::write_file_atomic(result_file, output::pretty_json_text(result) + "\n"); !saved) {
    return core::fail(std::move(saved).error());
  }
  written.insert(written.begin(), result_file);
  return written;
}

record::CommandResult run_journey_try(const grammar::journey::Try& args, const record::Output& out) {
  auto loaded = load_journey_file(out, args.file);
  if (!loaded) return core::fail(std::move(loaded).error());
  JsonValue body = {{"content", loaded->content}, {"path", loaded->path}};
  if (args.runner) body["runner"] = *args.runner;
  auto answer = api::api_post_json(out, "/api/v1/tools/journeys/try", body);
  if (!answer) return core::fail(std::move(answer).error());
  std::vector<fs::path> written;
  if (args.out) {
    auto files = write_try_output(out.cwd / *args.out, *answer);
    if (!files) return core::fail(std::move(files).error());
    written = std::move(*files);
  }
  if (out.json) {
    JsonValue shown = without_evidence_data(*answer);
    if (shown.is_object()) shown["files"] = path_texts(written);
    if (auto printed = output::print_json(out, shown); !printed) return core::fail(std::move(printed).error());
  } else {
    output::Page page(out);
    page.text(try_result_text(out, *answer));
    for (const fs::path& f : written) add_wrote_line(page, f);
    if (auto printed = page.finish(); !printed) return core::fail(std::move(printed).error());
  }
  return output::journey_result_exit_code(*answer);
}

}  // namespace kl::cmds::journey
