#pragma once
// The change-set commands.

#include "kl-commands/api/output.hpp"
#include "kl-commands/grammar/records.hpp"

namespace kl::cmds::changeset {

api::CommandResult run_changeset(const grammar::ChangesetCommand& args, const api::Output& out);

}  // namespace kl::cmds::changeset
