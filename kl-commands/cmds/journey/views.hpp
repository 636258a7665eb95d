#pragma once
// The views of journey and exploration answers. Under -o json each prints the
// answer unchanged; otherwise a table or a block for people, with text from
// the server escaped on a terminal.

#include <filesystem>
#include <span>
#include <vector>

#include "kl-commands/output/page.hpp"
#include "kl-commands/output/table.hpp"
#include "kl-commands/record/output.hpp"
#include "kl-core/error.hpp"
#include "kl-core/json.hpp"

namespace kl::cmds::journey {

// NAME OWNER INTERVAL RUNNERS PASSED FAILED ERROR STALE LAST RUN: the table
// of `journey list`, and its view of the combined answer.
output::ItemTable journey_table();
core::Result<void> print_journeys(const record::Output& out, const core::JsonValue& answer);
// Eight detail lines, "unplaced: …" when the journey has no runners, and the
// table of its runner states.
core::Result<void> print_journey(const record::Output& out, const core::JsonValue& answer);
// RUNNER RESULT MS RUN MESSAGE: one result per runner of `journey run`.
core::Result<void> print_journey_run_results(const record::Output& out, const core::JsonValue& answer);
// RUN RUNNER RESULT STARTED MS MESSAGE.
core::Result<void> print_journey_runs(const record::Output& out, const core::JsonValue& answer);
// RUNNER PAIRED ONLINE SESSIONS MAX LAST SEEN.
core::Result<void> print_explore_runners(const record::Output& out, const core::JsonValue& answer);
// SESSION RUNNER START URL UNTIL.
core::Result<void> print_explore_sessions(const record::Output& out, const core::JsonValue& answer);
// The command that lends this computer, and until when its code works.
core::Result<void> print_explore_pairing(const record::Output& out, const core::JsonValue& answer);

// "wrote {file}", the file as shown to people (escaped on a terminal).
void add_wrote_line(output::Page& page, const std::filesystem::path& file);
// The files as shown to people, in order, as a JSON array.
core::JsonValue path_texts(std::span<const std::filesystem::path> files);

// Keeps, in order, the steps or runs whose "result" is not exactly "passed"
// (a missing or non-text result stays).
void keep_unpassed_steps(std::vector<core::JsonValue>& steps);

}  // namespace kl::cmds::journey
