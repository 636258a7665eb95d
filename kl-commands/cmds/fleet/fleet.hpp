#pragma once
// The fleet commands: hosts, host, agents, agent, placements and releases.

#include <string>
#include <string_view>

#include "kl-commands/api/output.hpp"
#include "kl-commands/grammar/records.hpp"
#include "kl-core/json.hpp"

namespace kl::cmds::fleet {

api::CommandResult run_hosts(const grammar::HostsArgs& args, const api::Output& out);
api::CommandResult run_host(const grammar::HostCommand& args, const api::Output& out);
api::CommandResult run_agents(const grammar::AgentsArgs& args, const api::Output& out);
api::CommandResult run_agent_command(const grammar::AgentCommand& args, const api::Output& out);
api::CommandResult run_placements(const grammar::PlacementsArgs& args, const api::Output& out);
api::CommandResult run_releases(const grammar::ReleasesArgs& args, const api::Output& out);

// "/api/v1/agents/{id}" of an agent object found on `host` (as typed, for the
// error of an agent without a string "id").
core::Result<std::string> agent_api_path(const core::JsonValue& agent, std::string_view host);

}  // namespace kl::cmds::fleet
