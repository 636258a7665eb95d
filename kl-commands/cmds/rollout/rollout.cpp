// Not built yet: every command of this area fails with
// "{command} is not available in this build".

#include "kl-commands/cmds/rollout/rollout.hpp"

#include "kl-commands/cmds/unavailable.hpp"

namespace kl::cmds::rollout {

api::CommandResult run_rollout(const grammar::RolloutCommand&, const api::Output&) {
  return unavailable("rollout");
}

api::CommandResult run_pin(const grammar::PinCommand&, const api::Output&) {
  return unavailable("pin");
}

}  // namespace kl::cmds::rollout
