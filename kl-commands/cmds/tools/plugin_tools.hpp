#pragma once
// The plug-in tools: telegraf-parse and vector-vrl.

#include "kl-commands/api/output.hpp"
#include "kl-commands/grammar/records.hpp"

namespace kl::cmds::tools {

api::CommandResult run_telegraf_parse(const grammar::TelegrafParseArgs& args, const api::Output& out);
api::CommandResult run_vector_vrl(const grammar::VectorVrlArgs& args, const api::Output& out);

}  // namespace kl::cmds::tools
