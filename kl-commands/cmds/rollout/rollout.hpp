#pragma once
// The rollout and pin commands.

#include "kl-commands/api/output.hpp"
#include "kl-commands/grammar/records.hpp"

namespace kl::cmds::rollout {

api::CommandResult run_rollout(const grammar::RolloutCommand& args, const api::Output& out);
api::CommandResult run_pin(const grammar::PinCommand& args, const api::Output& out);

}  // namespace kl::cmds::rollout
