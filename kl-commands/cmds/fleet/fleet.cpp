// Not built yet: every command of this area fails with
// "{command} is not available in this build".

#include "kl-commands/cmds/fleet/fleet.hpp"

#include "kl-commands/cmds/unavailable.hpp"

namespace kl::cmds::fleet {

api::CommandResult run_hosts(const grammar::HostsArgs&, const api::Output&) {
  return unavailable("hosts");
}

api::CommandResult run_host(const grammar::HostCommand&, const api::Output&) {
  return unavailable("host");
}

api::CommandResult run_agents(const grammar::AgentsArgs&, const api::Output&) {
  return unavailable("agents");
}

api::CommandResult run_agent_command(const grammar::AgentCommand&, const api::Output&) {
  return unavailable("agent");
}

api::CommandResult run_placements(const grammar::PlacementsArgs&, const api::Output&) {
  return unavailable("placements");
}

api::CommandResult run_releases(const grammar::ReleasesArgs&, const api::Output&) {
  return unavailable("releases");
}

}  // namespace kl::cmds::fleet
