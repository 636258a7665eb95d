#pragma once
// `changeset submit`: the working copy's overlay as a change set, validated
// and submitted for review.

#include <string_view>
#include <vector>

#include "kl-commands/cmds/workcopy/spec_tree.hpp"
#include "kl-commands/record/output.hpp"
#include "kl-core/json.hpp"

namespace kl::cmds {

// Creates the change set, or brings the bound one in line with the overlay
// (rebase, uploads and resets of files, title); binds the working copy to it;
// validates and, when that passed, submits it. Exit status 3 for a
// validation that ran and did not pass.
record::CommandResult submit_change_set(const record::Output& out, std::string_view title);

// The end of a waited validation: nothing when it succeeded, otherwise the
// error "validation failed to run: {detail}".
core::Result<void> check_validation_ran(const core::JsonValue& operation);

// Whether a change set passed: "validation"."ok" and "validated" both true.
bool validation_passed(const core::JsonValue& change_set);

// Waits for the validation operation `started`, checks that it ran
// (`check_validation_ran`) and gives the change set at `cs` read again.
core::Result<core::JsonValue> validated_change_set(const record::Output& out, std::string_view cs,
                                                   const core::JsonValue& started);

}  // namespace kl::cmds
