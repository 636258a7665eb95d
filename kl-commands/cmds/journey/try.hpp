#pragma once
// `journey try FILE`: a local Journey file run once on an exploration runner,
// its outcome printed and, with --out, kept on disk.

#include <filesystem>
#include <string>
#include <vector>

#include "kl-commands/grammar/records.hpp"
#include "kl-commands/record/output.hpp"
#include "kl-core/error.hpp"
#include "kl-core/json.hpp"
#include "kl-spec/records.hpp"

namespace kl::cmds::journey {

// A validated local Journey file.
struct LoadedJourney {
  std::string path;     // its spec path, such as journeys/checkout.toml
  std::string content;  // the text as read
  spec::Journey journey;
};

// Reads FILE (joined to the working directory) and validates it under its
// spec path: relative to the working copy's root when it lies below it
// (compared after "." and ".." are resolved, the disk not read), else
// "journeys/{its file name}". Failures: "{path}: {system error}", "{FILE}:
// {diagnostic messages joined by "; "}", "{FILE} is a {kind}, not a Journey".
core::Result<LoadedJourney> load_journey_file(const record::Output& out, const std::filesystem::path& file);

// Writes the evidence parts with Base64 `data` (and their `text` as
// "{name without .json}.txt") into `dir`, then "result.json" (the answer
// without what was written); gives the written paths, "result.json" first.
core::Result<std::vector<std::filesystem::path>> write_try_output(const std::filesystem::path& dir,
                                                                  const core::JsonValue& answer);

record::CommandResult run_journey_try(const grammar::journey::Try& args, const record::Output& out);

}  // namespace kl::cmds::journey
