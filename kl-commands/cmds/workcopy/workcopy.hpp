#pragma once
// The working-copy commands: spec pull, status, diff, log, restore, rebase.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kl-commands/cmds/workcopy/spec_tree.hpp"
#include "kl-commands/grammar/records.hpp"
#include "kl-commands/output/table.hpp"
#include "kl-commands/record/output.hpp"
#include "kl-core/json.hpp"

namespace kl::cmds {

record::CommandResult run_spec_pull(const grammar::PullArgs& args, const record::Output& out);
record::CommandResult run_status(const record::Output& out);
record::CommandResult run_diff(const grammar::DiffArgs& args, const record::Output& out);
record::CommandResult run_log(const grammar::LogArgs& args, const record::Output& out);
record::CommandResult run_restore(const grammar::RestoreArgs& args, const record::Output& out);
record::CommandResult run_rebase(const record::Output& out);

// The latest revision of the spec tree.
core::Result<std::int64_t> latest_revision(const record::Output& out);
// The spec tree of a revision, from its archive.
core::Result<Tree> fetch_spec_archive(const record::Output& out, std::int64_t revision);

// One row per log entry: revision, created, author, change set, [change,]
// message.
std::vector<output::Row> log_rows(std::span<const core::JsonValue> entries, bool with_path);
// The log answer as JSON, or as the log table.
core::Result<void> print_log(const record::Output& out, const core::JsonValue& answer,
                             const std::optional<std::string>& path);

}  // namespace kl::cmds
