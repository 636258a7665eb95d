#pragma once
// The texts and views of change sets. Every view prints the answer as JSON
// under -o json and its text otherwise; text from the server is escaped on a
// terminal and goes through a pipe byte for byte.

#include <cstdint>
#include <string>
#include <string_view>

#include "kl-commands/output/table.hpp"
#include "kl-commands/record/output.hpp"
#include "kl-core/error.hpp"
#include "kl-core/json.hpp"

namespace kl::cmds {

// One line per diagnostic of "validation"."diagnostics", then
// "CS-{number}: validation passed|failed".
std::string render_validation_result(const record::Output& out, const core::JsonValue& change_set, bool passed);

// The text of `changeset show`: details, then the validation, impact,
// requirements and reviews blocks that have something to show.
std::string render_change_set(const record::Output& out, const core::JsonValue& change_set,
                              const core::JsonValue& reviews, std::string_view link);

// One row of the change-set list: CS-{number}, state, approved, validated,
// author, r{base_revision}, title.
output::Row changeset_row(const core::JsonValue& change_set);

// The answer that started an operation: its "id" and a line feed.
core::Result<void> print_operation_id(const record::Output& out, const core::JsonValue& answer);
core::Result<void> print_changeset_validation(const record::Output& out, const core::JsonValue& change_set,
                                              bool passed);
core::Result<void> print_changeset_reverted(const record::Output& out, const core::JsonValue& draft,
                                            std::int64_t revision, std::string_view link);
// The table of `changeset list`, and its view of the combined answer.
output::ItemTable changeset_table();
core::Result<void> print_changesets(const record::Output& out, const core::JsonValue& listing);
// "{decision} CS-{number} as {teams}": the decision and teams of the answer,
// the number of the change set reviewed.
core::Result<void> print_review(const record::Output& out, const core::JsonValue& answer,
                                const core::JsonValue& change_set);
// "merged CS-{number} as r{revision}" and one line per rollout started.
core::Result<void> print_merge(const record::Output& out, const core::JsonValue& answer,
                               const core::JsonValue& change_set);
core::Result<void> print_changeset_submitted(const record::Output& out, const core::JsonValue& answer,
                                             std::string_view link);

}  // namespace kl::cmds
