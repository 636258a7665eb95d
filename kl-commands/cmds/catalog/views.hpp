#pragma once
// The views of the plug-in catalog. Under -o json each prints the answer;
// otherwise a table or block, text from the server escaped on a terminal.

#include <set>
#include <string>
#include <string_view>

#include "kl-commands/output/table.hpp"
#include "kl-commands/record/output.hpp"
#include "kl-core/error.hpp"
#include "kl-core/json.hpp"
#include "kl-core/kinds.hpp"

namespace kl::cmds {

core::Result<void> print_catalog_search(const record::Output& out, const core::JsonValue& answer);

// One row of the options table of a plug-in: OPTION, TYPE, REQUIRED,
// DEFAULT and the first line of DESCRIPTION.
output::Row catalog_option_row(std::string_view name, const core::JsonValue& option,
                               const std::set<std::string, std::less<>>& required);

// The plug-in block, "options:" with its indented table when the schema has
// "properties", and "sample:" when there is a sample.
core::Result<void> print_catalog_plugin(const record::Output& out, const core::JsonValue& plugin, core::AgentKind kind,
                                        std::string_view version);

}  // namespace kl::cmds
