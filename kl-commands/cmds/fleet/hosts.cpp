// hosts, host show|label|forget, agents [summary], placements and releases.
// Filtering, matching, sorting and counting are the server's; the client only
// checks that a selector parses, before any request.

#include <fmt/format.h>

#include "kl-commands/api/encode.hpp"
#include "kl-commands/api/hosts.hpp"
#include "kl-commands/api/listing.hpp"
#include "kl-commands/api/request.hpp"
#include "kl-commands/cmds/fleet/fleet.hpp"
#include "kl-commands/cmds/fleet/views.hpp"
#include "kl-commands/cmds/input.hpp"
#include "kl-commands/output/print.hpp"
#include "kl-core/quote.hpp"

namespace kl::cmds::fleet {
namespace {

using record::CommandResult;
using core::JsonValue;

core::Result<void> check_selector(const std::optional<std::string>& selector) {
  if (!selector) return {};
  auto parsed = parse_selector_arg(*selector);
  if (!parsed) return core::fail(std::move(parsed).error());
  return {};
}

std::optional<std::string> kind_text(const std::optional<core::AgentKind>& kind) {
  if (!kind) return std::nullopt;
  return std::string(core::agent_kind_as_str(*kind));
}

using record::done;

// KEY=VALUE sets a label, KEY- removes it; "=" is looked for first, so "a-=b"
// sets "a-". The key is not checked: the server judges it.
core::Result<JsonValue> label_edits(const std::vector<std::string>& labels) {
  JsonValue edits = JsonValue::object();
  for (const std::string& label : labels) {
    if (const std::size_t eq = label.find('='); eq != std::string::npos) {
      edits[label.substr(0, eq)] = label.substr(eq + 1);
    } else if (label.ends_with('-')) {
      edits[label.substr(0, label.size() - 1)] = nullptr;
    } else {
      return core::failf("expected KEY=VALUE or KEY-, got {}", core::quoted(label));
    }
  }
  return edits;
}

struct HostArm {
  const record::Output& out;

  CommandResult operator()(const grammar::host::Show& show) const {
    auto path = api::host_path(show.host);
    if (!path) return core::fail(std::move(path).error());
    auto host = api::api_get_json(out, *path);
    if (!host) return core::fail(std::move(host).error());
    auto files = api::api_get_json(
        out, api::path_with_query("/api/v1/spec/revisions/latest/files", {{"matches_host", show.host}}));
    if (!files) return core::fail(std::move(files).error());
    if (out.json) return done(output::print_json(out, JsonValue{{"files", *files}, {"host", *host}}));
    return done(print_host(out, *host, *files));
  }

  CommandResult operator()(const grammar::host::Label& label) const {
    auto edits = label_edits(label.labels);
    if (!edits) return core::fail(std::move(edits).error());
    auto path = api::host_path(label.host);
    if (!path) return core::fail(std::move(path).error());
    auto answer = api::api_patch_json(out, *path, JsonValue{{"manual_labels", std::move(*edits)}});
    if (!answer) return core::fail(std::move(answer).error());
    return done(print_host_labels(out, *answer));
  }

  CommandResult operator()(const grammar::host::Forget& forget) const {
    auto path = api::host_path(forget.host);
    if (!path) return core::fail(std::move(path).error());
    if (auto answer = api::api_delete(out, *path); !answer) return core::fail(std::move(answer).error());
    return done(output::print_outcome(out, fmt::format("forgot host {}", forget.host)));
  }
};

CommandResult run_summary(const grammar::agents::Summary& summary, const record::Output& out) {
  if (auto checked = check_selector(summary.selector); !checked) return core::fail(std::move(checked).error());
  const std::string group_by = fmt::format("{}", fmt::join(summary.by, ","));
  auto answer = api::api_get_json(out, api::path_with_query("/api/v1/agents/summary", {{"group_by", group_by},
                                                                                      {"selector", summary.selector},
                                                                                      {"kind", kind_text(summary.kind)}}));
  if (!answer) return core::fail(std::move(answer).error());
  return done(print_agents_summary(out, *answer, summary.by));
}

}  // namespace

CommandResult run_hosts(const grammar::HostsArgs& args, const record::Output& out) {
  if (auto checked = check_selector(args.selector); !checked) return core::fail(std::move(checked).error());
  return done(api::print_all_pages(
      out, api::path_with_query("/api/v1/hosts", {{"selector", args.selector}, {"kind", args.kind}, {"sort", args.sort}}),
      host_table()));
}

CommandResult run_host(const grammar::HostCommand& command, const record::Output& out) {
  return std::visit(HostArm{out}, command);
}

CommandResult run_agents(const grammar::AgentsArgs& args, const record::Output& out) {
  if (args.command) return run_summary(std::get<grammar::agents::Summary>(*args.command), out);
  const grammar::AgentFilter& f = args.filter;
  if (auto checked = check_selector(f.selector); !checked) return core::fail(std::move(checked).error());
  return done(api::print_all_pages(out,
                                   api::path_with_query("/api/v1/agents", {{"selector", f.selector},
                                                                           {"kind", kind_text(f.kind)},
                                                                           {"health", f.health},
                                                                           {"sync", f.sync},
                                                                           {"version", f.version},
                                                                           {"sort", args.sort}}),
                                   agent_table()));
}

CommandResult run_placements(const grammar::PlacementsArgs&, const record::Output& out) {
  auto answer = api::api_get_json(out, "/api/v1/placements");
  if (!answer) return core::fail(std::move(answer).error());
  return done(print_placements(out, *answer));
}

CommandResult run_releases(const grammar::ReleasesArgs&, const record::Output& out) {
  auto answer = api::api_get_json(out, "/api/v1/releases");
  if (!answer) return core::fail(std::move(answer).error());
  return done(print_releases(out, *answer));
}

}  // namespace kl::cmds::fleet
