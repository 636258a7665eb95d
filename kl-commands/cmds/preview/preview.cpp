#include "kl-commands/cmds/preview/preview.hpp"

#include <filesystem>

#include <fmt/format.h>

#include "kl-commands/api/hosts.hpp"
#include "kl-commands/api/request.hpp"
#include "kl-commands/cmds/preview/views.hpp"
#include "kl-commands/cmds/workcopy/working_paths.hpp"
#include "kl-commands/output/print.hpp"
#include "kl-commands/output/terminal.hpp"
#include "kl-core/diagnostic_json.hpp"
#include "kl-core/json_util.hpp"

namespace kl::cmds::preview {

namespace fs = std::filesystem;
using record::CommandResult;
using record::Output;
using core::JsonValue;

namespace {

using record::done;

// Every filter path must name an entry below the root, checked in sorted
// order before anything is sent.
core::Result<void> check_paths_exist(const WorkingCopy& copy, const PathFilters& filters) {
  for (const std::string& rel : filters) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(copy.root / rel, ec))) {
      return core::failf("{} does not exist in the working copy", rel);
    }
  }
  return {};
}

}  // namespace

core::Result<JsonValue> resolve_preview_target(std::string_view host, std::optional<core::AgentKind> kind,
                                               const std::optional<std::string>& version, const Output& out) {
  auto path = api::host_path(host);
  if (!path) return core::fail(std::move(path).error());
  auto answer = api::api_get_json(out, *path);
  if (!answer) return answer;
  std::span<const JsonValue> agents = core::json_array_elements(core::json_member_or_null(*answer, "agents"));

  std::string kind_text;
  if (kind) {
    kind_text = core::agent_kind_as_str(*kind);
  } else {
    std::set<std::string> kinds = api::agent_kind_set(agents);
    if (kinds.empty()) return core::failf("host {} has no agents; give --kind", host);
    if (kinds.size() > 1) return core::failf("host {} has several agent kinds; give --kind", host);
    kind_text = *kinds.begin();
  }
  std::vector<const JsonValue*> matching = api::filter_items_by_kind(agents, kind_text);
  if (!version && matching.size() == 1) {
    return JsonValue{{"agent_id", core::json_member_or_null(*matching.front(), "id")}};
  }
  return JsonValue{{"host", core::json_member_or_null(*answer, "name")},
                   {"agent_kind", kind_text},
                   {"agent_version", version ? JsonValue(*version) : JsonValue(nullptr)}};
}

CommandResult run_validate(const grammar::ValidateArgs& args, const Output& out) {
  auto copy = find_working_copy(out.cwd, out, CopyUse::read);
  if (!copy) return std::unexpected(std::move(copy).error());
  auto body = overlay_body_of(*copy, false);
  if (!body) return std::unexpected(std::move(body).error());
  PathFilters filters;
  if (!*copy) {
    if (!args.paths.empty()) return core::fail("paths need a working copy");
  } else {
    auto set = working_copy_path_set(**copy, out.cwd, args.paths);
    if (!set) return std::unexpected(std::move(set).error());
    filters = std::move(*set);
    if (auto exist = check_paths_exist(**copy, filters); !exist) return std::unexpected(std::move(exist).error());
  }
  // The filter only selects what is printed; the server always checks all.
  (*body)["levels"] = {"syntax", "spec", "schema"};
  auto answer = api::api_post_json(out, "/api/v1/preview/validate", *body);
  if (!answer) return std::unexpected(std::move(answer).error());
  const bool ok = core::json_member_is_true(*answer, "ok");
  return done(print_validate_result(out, *answer, filters, ok), ok ? 0 : 3);
}

CommandResult run_render(const grammar::RenderArgs& args, const Output& out) {
  auto body = overlay_request_body(out, args.base);
  if (!body) return std::unexpected(std::move(body).error());
  auto target = resolve_preview_target(args.host, args.kind, args.version, out);
  if (!target) return std::unexpected(std::move(target).error());
  (*body)["target"] = std::move(*target);
  auto answer = api::api_post_json(out, "/api/v1/preview/render", *body);
  if (!answer) return std::unexpected(std::move(answer).error());

  std::vector<core::Diagnostic> diagnostics =
      core::diagnostics_from_value(core::json_member_or_null(*answer, "diagnostics"));
  const bool any_error = std::any_of(diagnostics.begin(), diagnostics.end(),
                                     [](const core::Diagnostic& d) { return d.severity == core::Severity::Error; });
  const std::uint8_t status = any_error && core::json_member_or_null(*answer, "artifact_hash").is_null() ? 3 : 0;
  if (out.json) return done(output::print_json(out, *answer), status);

  // The rendered configuration goes out as received, no line feed added.
  if (const std::string* content = core::json_string_member(*answer, "content")) {
    auto written = output::print_stdout(out, output::for_stdout(out, *content, output::TerminalText::block));
    if (!written) return std::unexpected(std::move(written).error());
  }
  for (const core::Diagnostic& d : diagnostics) {
    output::print_stderr_line(out, output::for_stderr(out, core::format_diagnostic(d)));
  }
  return status;
}

CommandResult run_explain(const grammar::ExplainArgs& args, const Output& out) {
  auto body = overlay_request_body(out, args.base);
  if (!body) return std::unexpected(std::move(body).error());
  auto target = resolve_preview_target(args.host, args.kind, std::nullopt, out);
  if (!target) return std::unexpected(std::move(target).error());
  (*body)["target"] = std::move(*target);
  (*body)["path"] = args.key;
  auto answer = api::api_post_json(out, "/api/v1/preview/explain", *body);
  if (!answer) return std::unexpected(std::move(answer).error());
  return done(print_explain(out, *answer), 0);
}

CommandResult run_impact(const grammar::ImpactArgs& args, const Output& out) {
  auto body = overlay_request_body(out, false);
  if (!body) return std::unexpected(std::move(body).error());
  if (!args.by.empty()) (*body)["group_by"] = fmt::format("{}", fmt::join(args.by, ","));
  auto answer = api::api_post_json(out, "/api/v1/preview/impact", *body);
  if (!answer) return std::unexpected(std::move(answer).error());
  return done(print_impact(out, *answer, args.by), 0);
}

}  // namespace kl::cmds::preview
