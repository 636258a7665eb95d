// The dispatcher: one arm per command of the command tree, in its order.
// Each arm is one call into the routine that carries the command out, in the
// folder of its command area.

#include "kl-commands/cmds/run_command.hpp"

#include <string_view>

#include "kl-commands/cmds/admin/admin.hpp"
#include "kl-commands/cmds/catalog/catalog.hpp"
#include "kl-commands/cmds/changeset/changeset.hpp"
#include "kl-commands/cmds/fleet/fleet.hpp"
#include "kl-commands/cmds/journey/journey.hpp"
#include "kl-commands/cmds/preview/preview.hpp"
#include "kl-commands/cmds/rollout/rollout.hpp"
#include "kl-commands/cmds/secret/secret.hpp"
#include "kl-commands/cmds/tools/import.hpp"
#include "kl-commands/cmds/tools/mib.hpp"
#include "kl-commands/cmds/tools/plugin_tools.hpp"
#include "kl-commands/cmds/workcopy/workcopy.hpp"
#include "kl-commands/grammar/registry/catalog.hpp"
#include "kl-commands/output/print.hpp"
#include "kl-commands/output/page.hpp"

namespace kl::cmds {
namespace {

using record::CommandResult;
using record::Output;
namespace g = grammar;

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
  if (auto written = output::print_table(out, {"COMMAND", "EFFECT", "PURPOSE"}, rows); !written) {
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
  CommandResult operator()(const g::ValidateArgs& a) const { return preview::run_validate(a, out); }
  CommandResult operator()(const g::RenderArgs& a) const { return preview::run_render(a, out); }
  CommandResult operator()(const g::ExplainArgs& a) const { return preview::run_explain(a, out); }
  CommandResult operator()(const g::ImpactArgs& a) const { return preview::run_impact(a, out); }
  CommandResult operator()(const g::ChangesetCommand& c) const { return changeset::run_changeset(c, out); }
  CommandResult operator()(const g::HostsArgs& a) const { return fleet::run_hosts(a, out); }
  CommandResult operator()(const g::HostCommand& c) const { return fleet::run_host(c, out); }
  CommandResult operator()(const g::AgentsArgs& a) const { return fleet::run_agents(a, out); }
  CommandResult operator()(const g::AgentCommand& c) const { return fleet::run_agent_command(c, out); }
  CommandResult operator()(const g::PlacementsArgs& a) const { return fleet::run_placements(a, out); }
  CommandResult operator()(const g::ReleasesArgs& a) const { return fleet::run_releases(a, out); }
  CommandResult operator()(const g::RolloutCommand& c) const { return rollout::run_rollout(c, out); }
  CommandResult operator()(const g::PinCommand& c) const { return rollout::run_pin(c, out); }
  CommandResult operator()(const g::SecretCommand& c) const { return secret::run_secret(c, out); }
  CommandResult operator()(const g::JourneyCommand& c) const { return journey::run_journey_command(c, out); }
  CommandResult operator()(const g::TelegrafParseArgs& a) const { return tools::run_telegraf_parse(a, out); }
  CommandResult operator()(const g::VectorVrlArgs& a) const { return tools::run_vector_vrl(a, out); }
  CommandResult operator()(const g::MibArgs& args) const { return tools::run_mib_tool(args, out); }
  CommandResult operator()(const g::ImportCommand& c) const { return tools::run_import(c, out); }
  CommandResult operator()(const g::CatalogCommand& c) const { return catalog::run_catalog(c, out); }
  CommandResult operator()(const g::UserCommand& c) const { return admin::run_user(c, out); }
  CommandResult operator()(const g::TeamCommand& c) const { return admin::run_team(c, out); }
  CommandResult operator()(const g::RoleBindingCommand& c) const { return admin::run_role_binding(c, out); }
  CommandResult operator()(const g::ServiceAccountCommand& c) const { return admin::run_service_account(c, out); }
  CommandResult operator()(const g::TokenCommand& c) const { return admin::run_token(c, out); }
  CommandResult operator()(const g::EnrollmentTokenCommand& c) const { return admin::run_enrollment_token(c, out); }
  CommandResult operator()(const g::TrustAnchorCommand& c) const { return admin::run_trust_anchor(c, out); }
  CommandResult operator()(const g::ZoneCommand& c) const { return admin::run_zone(c, out); }
  CommandResult operator()(const g::AuditCommand& c) const { return admin::run_audit(c, out); }
  CommandResult operator()(const g::AssistantCommand& c) const { return admin::run_assistant(c, out); }
  CommandResult operator()(const g::TenantCommand& c) const { return admin::run_tenant(c, out); }
  CommandResult operator()(const g::PlatformCommand& c) const { return admin::run_platform(c, out); }
};

}  // namespace

record::CommandResult run_command(const grammar::CliCommand& command, const record::Output& out) {
  return std::visit(Arms{out}, command);
}

}  // namespace kl::cmds
