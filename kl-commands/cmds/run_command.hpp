#pragma once
// The dispatcher: carries out one parsed command (other than login and
// context, which the top-level run handles) and gives its exit status.

#include "kl-commands/api/output.hpp"
#include "kl-commands/grammar/cli.hpp"

namespace kl::cmds {

api::CommandResult run_command(const grammar::CliCommand& command, const api::Output& out);

}  // namespace kl::cmds
