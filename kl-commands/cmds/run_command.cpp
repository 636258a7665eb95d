// The dispatcher: one arm per command of the command tree, in its order.
// Each arm is one call into the routine that carries the command out. A
// command whose routine is not part of this build fails with
// "{command} is not available in this build" (exit 1), never with a silent
// success.

#include "kl-commands/cmds/run_command.hpp"

#include <string_view>

#include "kl-commands/cmds/tools/mib.hpp"
#include "kl-commands/cmds/workcopy/workcopy.hpp"
#include "kl-commands/grammar/registry/catalog.hpp"
#include "kl-commands/output/print.hpp"
#include "kl-commands/output/table.hpp"

namespace kl::cmds {
namespace {

using api::CommandResult;
using api::Output;
namespace g = grammar;

CommandResult unavailable(std::string_view command) {
  return core::failf("{} is not available in this build", command);
}

// The top-level run carries these out itself; reaching the dispatcher with
// one of them is a wrong caller.
CommandResult login_or_context() {
  return core::fail("login and context are commands of kelvactl itself");
}

// `commands`: the catalog as a table, or as JSON with --json. The global
// output format plays no part.
CommandResult run_commands(const g::CommandsArgs& args, const Output& out) {
  if (args.json) {
    if (auto written = output::print_json(out, g::command_catalog_json(args.assistant)); !written) {
      return std::unexpected(written.error());
    }
    return 0;
  }
  const auto entries = args.assistant ? g::assistant_command_entries() : g::command_entries();
  std::vector<output::Row> rows;
  rows.reserve(entries.size());
  for (const auto& entry : entries) {
    rows.push_back({entry.name, std::string(g::effect_as_str(entry.effect)), entry.about});
  }
  auto text = output::render_table({"COMMAND", "EFFECT", "PURPOSE"}, rows);
  if (auto written = output::print_stdout(out, text); !written) {
    return std::unexpected(written.error());
  }
  return 0;
}

struct Arms {
  const Output& out;

  CommandResult operator()(const g::LoginArgs&) const { return login_or_context(); }
  CommandResult operator()(const g::ContextCommand&) const { return login_or_context(); }
  CommandResult operator()(const g::CommandsArgs& args) const { return run_commands(args, out); }
  CommandResult operator()(const g::SpecCommand& c) const { return run_spec_pull(std::get<g::PullArgs>(c), out); }
  CommandResult operator()(const g::StatusArgs&) const { return run_status(out); }
  CommandResult operator()(const g::DiffArgs& args) const { return run_diff(args, out); }
  CommandResult operator()(const g::LogArgs& args) const { return run_log(args, out); }
  CommandResult operator()(const g::RestoreArgs& args) const { return run_restore(args, out); }
  CommandResult operator()(const g::RebaseArgs&) const { return run_rebase(out); }
  CommandResult operator()(const g::ValidateArgs&) const { return unavailable("validate"); }
  CommandResult operator()(const g::RenderArgs&) const { return unavailable("render"); }
  CommandResult operator()(const g::ExplainArgs&) const { return unavailable("explain"); }
  CommandResult operator()(const g::ImpactArgs&) const { return unavailable("impact"); }
  CommandResult operator()(const g::ChangesetCommand&) const { return unavailable("changeset"); }
  CommandResult operator()(const g::HostsArgs&) const { return unavailable("hosts"); }
  CommandResult operator()(const g::HostCommand&) const { return unavailable("host"); }
  CommandResult operator()(const g::AgentsArgs&) const { return unavailable("agents"); }
  CommandResult operator()(const g::AgentCommand&) const { return unavailable("agent"); }
  CommandResult operator()(const g::PlacementsArgs&) const { return unavailable("placements"); }
  CommandResult operator()(const g::ReleasesArgs&) const { return unavailable("releases"); }
  CommandResult operator()(const g::RolloutCommand&) const { return unavailable("rollout"); }
  CommandResult operator()(const g::PinCommand&) const { return unavailable("pin"); }
  CommandResult operator()(const g::SecretCommand&) const { return unavailable("secret"); }
  CommandResult operator()(const g::JourneyCommand&) const { return unavailable("journey"); }
  CommandResult operator()(const g::TelegrafParseArgs&) const { return unavailable("telegraf-parse"); }
  CommandResult operator()(const g::VectorVrlArgs&) const { return unavailable("vector-vrl"); }
  CommandResult operator()(const g::MibArgs& args) const { return tools::run_mib_tool(args, out); }
  CommandResult operator()(const g::ImportCommand&) const { return unavailable("import"); }
  CommandResult operator()(const g::CatalogCommand&) const { return unavailable("catalog"); }
  CommandResult operator()(const g::UserCommand&) const { return unavailable("user"); }
  CommandResult operator()(const g::TeamCommand&) const { return unavailable("team"); }
  CommandResult operator()(const g::RoleBindingCommand&) const { return unavailable("role-binding"); }
  CommandResult operator()(const g::ServiceAccountCommand&) const { return unavailable("service-account"); }
  CommandResult operator()(const g::TokenCommand&) const { return unavailable("token"); }
  CommandResult operator()(const g::EnrollmentTokenCommand&) const { return unavailable("enrollment-token"); }
  CommandResult operator()(const g::TrustAnchorCommand&) const { return unavailable("trust-anchor"); }
  CommandResult operator()(const g::ZoneCommand&) const { return unavailable("zone"); }
  CommandResult operator()(const g::AuditCommand&) const { return unavailable("audit"); }
  CommandResult operator()(const g::AssistantCommand&) const { return unavailable("assistant"); }
  CommandResult operator()(const g::TenantCommand&) const { return unavailable("tenant"); }
  CommandResult operator()(const g::PlatformCommand&) const { return unavailable("platform"); }
};

}  // namespace

api::CommandResult run_command(const grammar::CliCommand& command, const api::Output& out) {
  return std::visit(Arms{out}, command);
}

}  // namespace kl::cmds
