// Audit events and audit sinks. Filters go to the server unchecked; sink
// bodies are the JSON of a file, sent unchanged.

#include <optional>

#include "kl-commands/api/encode.hpp"
#include "kl-commands/api/request.hpp"
#include "kl-commands/cmds/admin/admin.hpp"
#include "kl-commands/cmds/admin/common.hpp"
#include "kl-commands/cmds/admin/views.hpp"
#include "kl-commands/cmds/input.hpp"
#include "kl-commands/output/table.hpp"

namespace kl::cmds::admin {

using record::CommandResult;
using record::Output;
using core::JsonValue;

namespace {

constexpr std::string_view kAuditEvents = "/api/v1/audit/events";
constexpr std::string_view kAuditSinks = "/api/v1/audit/sinks";

core::Result<std::string> sink_path(std::string_view id) { return api::path_with_segment(kAuditSinks, id); }

struct RunAuditSink {
  const Output& out;

  CommandResult operator()(const grammar::audit_sink::List&) const {
    return show_first_page(out, kAuditSinks, print_audit_sinks);
  }

  CommandResult operator()(const grammar::audit_sink::Create& a) const {
    auto body = read_json_file(joined_path(out, a.file));
    if (!body) return std::unexpected(std::move(body).error());
    auto created = api::api_post_json(out, kAuditSinks, *body);
    if (!created) return std::unexpected(std::move(created).error());
    return print_done(out, *created, "created audit sink " + output::field_cell(*created, "id"));
  }

  CommandResult operator()(const grammar::audit_sink::Update& a) const {
    auto body = read_json_file(joined_path(out, a.file));
    if (!body) return std::unexpected(std::move(body).error());
    auto path = sink_path(a.id);
    if (!path) return std::unexpected(std::move(path).error());
    auto updated = api::api_patch_json(out, *path, *body);
    if (!updated) return std::unexpected(std::move(updated).error());
    return print_done(out, *updated, "updated audit sink " + a.id);
  }

  CommandResult operator()(const grammar::audit_sink::Delete& a) const {
    auto path = sink_path(a.id);
    if (!path) return std::unexpected(std::move(path).error());
    auto deleted = api::api_delete(out, *path);
    if (!deleted) return std::unexpected(std::move(deleted).error());
    return print_done(out, nullptr, "deleted audit sink " + a.id);
  }
};

struct RunAudit {
  const Output& out;

  // --object splits at its first "/" (either side may be empty, the id may
  // hold further "/").
  CommandResult operator()(const grammar::audit::Events& a) const {
    std::optional<std::string> kind, id;
    if (a.object) {
      const auto slash = a.object->find('/');
      if (slash == std::string::npos) return core::fail("--object is KIND/ID");
      kind = a.object->substr(0, slash);
      id = a.object->substr(slash + 1);
    }
    const std::string path = api::path_with_query(
        kAuditEvents,
        {{"object_kind", kind}, {"object_id", id}, {"actor_id", a.actor}, {"since", a.since}, {"action", a.action}});
    return show_all_pages(out, path, audit_event_table());
  }

  CommandResult operator()(const grammar::audit::Sink& a) const { return std::visit(RunAuditSink{out}, a.command); }
};

}  // namespace

CommandResult run_audit(const grammar::AuditCommand& args, const Output& out) {
  return std::visit(RunAudit{out}, args);
}

}  // namespace kl::cmds::admin
