#pragma once
// The import of Telegraf and Vector configurations.

#include "kl-commands/api/output.hpp"
#include "kl-commands/grammar/records.hpp"

namespace kl::cmds::tools {

api::CommandResult run_import(const grammar::ImportCommand& args, const api::Output& out);

}  // namespace kl::cmds::tools
