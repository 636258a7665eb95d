// Not built yet: every command of this area fails with
// "{command} is not available in this build".

#include "kl-commands/cmds/secret/secret.hpp"

#include "kl-commands/cmds/unavailable.hpp"

namespace kl::cmds::secret {

api::CommandResult run_secret(const grammar::SecretCommand&, const api::Output&) {
  return unavailable("secret");
}

}  // namespace kl::cmds::secret
