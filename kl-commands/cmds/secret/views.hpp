#pragma once
// The views of secrets. None of them reads or shows a secret's value: they
// show what a secret is, who owns it, its versions, where it is referenced
// and where it was delivered. Under -o json each prints the answer instead;
// text from the server is escaped on a terminal.

#include <string_view>

#include "kl-commands/output/table.hpp"
#include "kl-commands/record/output.hpp"
#include "kl-core/error.hpp"
#include "kl-core/json.hpp"

namespace kl::cmds {

core::Result<void> print_secrets(const record::Output& out, const core::JsonValue& listing);
// Eight detail lines, a blank line and the table of "versions".
core::Result<void> print_secret(const record::Output& out, const core::JsonValue& secret);
// "{name}: version {version} written".
core::Result<void> print_secret_written(const record::Output& out, const core::JsonValue& answer, std::string_view name);
// The table of `secret deliveries`, and its view of the combined answer.
output::ItemTable secret_delivery_table();
core::Result<void> print_secret_deliveries(const record::Output& out, const core::JsonValue& listing);

}  // namespace kl::cmds
