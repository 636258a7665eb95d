#pragma once
// The secret commands.

#include "kl-commands/grammar/records.hpp"
#include "kl-commands/record/output.hpp"

namespace kl::cmds::secret {

record::CommandResult run_secret(const grammar::SecretCommand& args, const record::Output& out);

}  // namespace kl::cmds::secret
