#pragma once
// `journey explore`: interactive sessions on an exploration runner.

#include <filesystem>
#include <optional>
#include <string>

#include "kl-commands/grammar/records.hpp"
#include "kl-commands/output/page.hpp"
#include "kl-commands/record/output.hpp"
#include "kl-core/error.hpp"
#include "kl-core/json.hpp"

namespace kl::cmds::journey {

record::CommandResult run_journey_explore(const grammar::ExploreCommand& command, const record::Output& out);

// The session to act on: --session as given, else the caller's only open
// session (one request). None or several is a usage error.
core::Result<std::string> pick_explore_session(const std::optional<std::string>& session, const record::Output& out);

// "WIDTHxHEIGHT" (or "X") as {"height": H, "width": W}; anything else is the
// usage error "--viewport {text}: expected WIDTHxHEIGHT".
core::Result<core::JsonValue> parse_viewport_arg(std::string_view text);

// Removes "screenshot" from an object answer and, when it was a text and a
// path is given, writes the decoded PNG there (joined to the working
// directory); gives the written path.
core::Result<std::optional<std::filesystem::path>> write_screenshot(const record::Output& out, core::JsonValue& answer,
                                                                    const std::optional<std::filesystem::path>& path);

// The text view of a step answer: session, result, page or app, output and
// the text snapshot (unchanged, no line feed added).
void render_explore_session(output::Page& page, const core::JsonValue& answer);

}  // namespace kl::cmds::journey
