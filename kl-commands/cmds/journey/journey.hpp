#pragma once
// The journey commands.

#include "kl-commands/api/output.hpp"
#include "kl-commands/grammar/records.hpp"

namespace kl::cmds::journey {

api::CommandResult run_journey_command(const grammar::JourneyCommand& args, const api::Output& out);

}  // namespace kl::cmds::journey
