// Not built yet: every command of this area fails with
// "{command} is not available in this build".

#include "kl-commands/cmds/changeset/changeset.hpp"

#include "kl-commands/cmds/unavailable.hpp"

namespace kl::cmds::changeset {

api::CommandResult run_changeset(const grammar::ChangesetCommand&, const api::Output&) {
  return unavailable("changeset");
}

}  // namespace kl::cmds::changeset
