#pragma once
// For tests only: a hook that a landing calls after each of its steps, so a
// test can stop it (or make it fail) at a chosen step, counted, never timed.

#include <cstddef>

#include "kl-commands/cmds/workcopy/landing.hpp"

namespace kl::cmds::landing_test {

// Called with the step and the running count of steps of the landing (from
// 1). Returning true makes the landing fail right after that step, as if the
// file system had refused the next one.
using Hook = bool (*)(LandingEvent event, std::size_t count);

// Sets the hook of every later landing of this process (nullptr: none).
void set_hook(Hook hook);

}  // namespace kl::cmds::landing_test
