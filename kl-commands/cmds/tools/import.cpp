// Not built yet: every command of this area fails with
// "{command} is not available in this build".

#include "kl-commands/cmds/tools/import.hpp"

#include "kl-commands/cmds/unavailable.hpp"

namespace kl::cmds::tools {

api::CommandResult run_import(const grammar::ImportCommand&, const api::Output&) {
  return unavailable("import");
}

}  // namespace kl::cmds::tools
