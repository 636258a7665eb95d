#pragma once
// The rollout and pin commands.

#include <string_view>

#include "kl-commands/grammar/records.hpp"
#include "kl-commands/record/output.hpp"

namespace kl::cmds::rollout {

record::CommandResult run_rollout(const grammar::RolloutCommand& args, const record::Output& out);
record::CommandResult run_pin(const grammar::PinCommand& args, const record::Output& out);

// The one routine behind pause, resume, advance and abort: POST
// {"reason": REASON or null} to "{rollout path}/{action}" and print the state
// the answer gives.
record::CommandResult rollout_action(const grammar::RolloutAct& act, const record::Output& out, std::string_view action);

}  // namespace kl::cmds::rollout
