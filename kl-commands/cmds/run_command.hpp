#pragma once
// The dispatcher: carries out one parsed command (other than login and
// context, which the top-level run handles) and gives its exit status.

#include "kl-commands/grammar/cli.hpp"
#include "kl-commands/record/output.hpp"

namespace kl::cmds {

record::CommandResult run_command(const grammar::CliCommand& command, const record::Output& out);

}  // namespace kl::cmds
