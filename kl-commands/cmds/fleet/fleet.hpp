#pragma once
// The fleet commands: hosts, host, agents, agent, placements and releases.

#include <string>
#include <string_view>

#include "kl-commands/grammar/records.hpp"
#include "kl-commands/record/output.hpp"
#include "kl-core/json.hpp"

namespace kl::cmds::fleet {

record::CommandResult run_hosts(const grammar::HostsArgs& args, const record::Output& out);
record::CommandResult run_host(const grammar::HostCommand& args, const record::Output& out);
record::CommandResult run_agents(const grammar::AgentsArgs& args, const record::Output& out);
record::CommandResult run_agent_command(const grammar::AgentCommand& args, const record::Output& out);
record::CommandResult run_placements(const grammar::PlacementsArgs& args, const record::Output& out);
record::CommandResult run_releases(const grammar::ReleasesArgs& args, const record::Output& out);

// "/api/v1/agents/{id}" of an agent object found on `host` (as typed, for the
// error of an agent without a string "id").
core::Result<std::string> agent_api_path(const core::JsonValue& agent, std::string_view host);

}  // namespace kl::cmds::fleet
