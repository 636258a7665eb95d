#pragma once
// The secret commands.

#include "kl-commands/api/output.hpp"
#include "kl-commands/grammar/records.hpp"

namespace kl::cmds::secret {

api::CommandResult run_secret(const grammar::SecretCommand& args, const api::Output& out);

}  // namespace kl::cmds::secret
