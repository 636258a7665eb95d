#pragma once
// For tests only: a hook that a landing calls after each of its steps, and a
// tree writer before each of its renames, so a test can stop it (or make it
// fail) at a chosen step, counted, never timed.

#include <cstddef>

#include "kl-commands/cmds/workcopy/landing.hpp"

namespace kl::cmds::landing_test {

// Called with the step and the running count of steps of the landing (from
// 1). Returning true makes the landing fail right after that step, as if the
// file system had refused the next one.
using Hook = bool (*)(LandingEvent event, std::size_t count);

// Sets the hook of every later landing and tree writer of this process
// (nullptr: none).
void set_hook(Hook hook);

// What the hook says of a step (false without a hook); for the tree writer,
// whose renames the hook can stop as well.
bool hook_stops(LandingEvent event, std::size_t count);

}  // namespace kl::cmds::landing_test
