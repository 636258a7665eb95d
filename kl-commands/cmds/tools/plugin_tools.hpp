#pragma once
// The plug-in tools: telegraf-parse and vector-vrl.

#include "kl-commands/grammar/records.hpp"
#include "kl-commands/record/output.hpp"

namespace kl::cmds::tools {

record::CommandResult run_telegraf_parse(const grammar::TelegrafParseArgs& args, const record::Output& out);
record::CommandResult run_vector_vrl(const grammar::VectorVrlArgs& args, const record::Output& out);

}  // namespace kl::cmds::tools
