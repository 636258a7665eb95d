#pragma once
// The change-set commands.

#include "kl-commands/grammar/records.hpp"
#include "kl-commands/record/output.hpp"

namespace kl::cmds::changeset {

record::CommandResult run_changeset(const grammar::ChangesetCommand& args, const record::Output& out);

}  // namespace kl::cmds::changeset
