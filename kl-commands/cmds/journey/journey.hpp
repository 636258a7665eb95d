#pragma once
// The journey commands: list, show, run, runs, run-show and import-chrome
// here, try in try.hpp, the exploration sessions in explore.hpp.

#include "kl-commands/grammar/records.hpp"
#include "kl-commands/output/page.hpp"
#include "kl-commands/record/output.hpp"
#include "kl-core/json.hpp"

namespace kl::cmds::journey {

record::CommandResult run_journey_command(const grammar::JourneyCommand& args, const record::Output& out);

// The text view of one run: seven detail lines, then its steps and its
// evidence table when it has any. Written to a page, so that on a terminal
// the server's texts in it are escaped.
void render_journey_run(const record::Output& out, output::Page& page, const core::JsonValue& run);

}  // namespace kl::cmds::journey
