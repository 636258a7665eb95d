#pragma once
// kelvactl mib FILE… [--object NAME]… [--telegraf] [--instance KEY]

#include "kl-commands/grammar/records.hpp"
#include "kl-commands/record/output.hpp"

namespace kl::cmds::tools {

// Reads the MIB files, resolves their objects to numeric OIDs and prints the
// chosen ones as a table, as JSON or as inputs.snmp options; definitions
// without an OID are reported on standard error.
record::CommandResult run_mib_tool(const grammar::MibArgs& args, const record::Output& out);

}  // namespace kl::cmds::tools
