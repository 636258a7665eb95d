#pragma once
// The plug-in catalog commands.

#include "kl-commands/api/output.hpp"
#include "kl-commands/grammar/records.hpp"

namespace kl::cmds::catalog {

api::CommandResult run_catalog(const grammar::CatalogCommand& args, const api::Output& out);

}  // namespace kl::cmds::catalog
