// Not built yet: every command of this area fails with
// "{command} is not available in this build".

#include "kl-commands/cmds/catalog/catalog.hpp"

#include "kl-commands/cmds/unavailable.hpp"

namespace kl::cmds::catalog {

api::CommandResult run_catalog(const grammar::CatalogCommand&, const api::Output&) {
  return unavailable("catalog");
}

}  // namespace kl::cmds::catalog
