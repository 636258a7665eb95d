#pragma once
// The rollout and pin commands.

#include <string_view>

#include "kl-commands/api/output.hpp"
#include "kl-commands/grammar/records.hpp"

namespace kl::cmds::rollout {

api::CommandResult run_rollout(const grammar::RolloutCommand& args, const api::Output& out);
api::CommandResult run_pin(const grammar::PinCommand& args, const api::Output& out);

// The one routine behind pause, resume, advance and abort: POST
// {"reason": REASON or null} to "{rollout path}/{action}" and print the state
// the answer gives.
api::CommandResult rollout_action(const grammar::RolloutAct& act, const api::Output& out, std::string_view action);

}  // namespace kl::cmds::rollout
