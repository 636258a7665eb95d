// Not built yet: every command of this area fails with
// "{command} is not available in this build".

#include "kl-commands/cmds/journey/journey.hpp"

#include "kl-commands/cmds/unavailable.hpp"

namespace kl::cmds::journey {

api::CommandResult run_journey_command(const grammar::JourneyCommand&, const api::Output&) {
  return unavailable("journey");
}

}  // namespace kl::cmds::journey
