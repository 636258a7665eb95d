#pragma once
// The fleet commands: hosts, host, agents, agent, placements and releases.

#include "kl-commands/api/output.hpp"
#include "kl-commands/grammar/records.hpp"

namespace kl::cmds::fleet {

api::CommandResult run_hosts(const grammar::HostsArgs& args, const api::Output& out);
api::CommandResult run_host(const grammar::HostCommand& args, const api::Output& out);
api::CommandResult run_agents(const grammar::AgentsArgs& args, const api::Output& out);
api::CommandResult run_agent_command(const grammar::AgentCommand& args, const api::Output& out);
api::CommandResult run_placements(const grammar::PlacementsArgs& args, const api::Output& out);
api::CommandResult run_releases(const grammar::ReleasesArgs& args, const api::Output& out);

}  // namespace kl::cmds::fleet
