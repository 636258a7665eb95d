#pragma once
// The views of the administration answers. Under -o json each prints the
// answer unchanged; otherwise its table or block on standard output, text
// from the server escaped on a terminal. A view fails only when standard
// output cannot be written.

#include "kl-commands/output/table.hpp"
#include "kl-commands/record/output.hpp"
#include "kl-core/error.hpp"
#include "kl-core/json.hpp"

namespace kl::cmds::admin {

// The tables of the listings shown from all their pages.
output::ItemTable user_table();
output::ItemTable team_table();
output::ItemTable audit_event_table();
output::ItemTable platform_tenant_table();

// The tables of a listing's "items" (the header row alone when it is no array).
core::Result<void> print_users(const record::Output& out, const core::JsonValue& listing);
core::Result<void> print_teams(const record::Output& out, const core::JsonValue& listing);
core::Result<void> print_role_bindings(const record::Output& out, const core::JsonValue& listing);
core::Result<void> print_service_accounts(const record::Output& out, const core::JsonValue& listing);
core::Result<void> print_tokens(const record::Output& out, const core::JsonValue& listing);
core::Result<void> print_enrollment_tokens(const record::Output& out, const core::JsonValue& listing);
core::Result<void> print_trust_anchors(const record::Output& out, const core::JsonValue& listing);
core::Result<void> print_zones(const record::Output& out, const core::JsonValue& listing);
core::Result<void> print_audit_events(const record::Output& out, const core::JsonValue& listing);
core::Result<void> print_audit_sinks(const record::Output& out, const core::JsonValue& listing);
core::Result<void> print_assistant_providers(const record::Output& out, const core::JsonValue& listing);
core::Result<void> print_platform_tenants(const record::Output& out, const core::JsonValue& listing);

// The team's block (team, name, source, external id, id), a blank line and
// the table of its "members".
core::Result<void> print_team(const record::Output& out, const core::JsonValue& team);

// "tenant" ("{slug} ({display_name})") and "state", then one line per key of
// "usage" and then per key of "limits" that usage lacks: "{usage} / {limit}".
core::Result<void> print_tenant(const record::Output& out, const core::JsonValue& tenant);

// Every member of an object as a key-value line; nothing for any other value.
core::Result<void> print_object_fields(const record::Output& out, const core::JsonValue& object);

}  // namespace kl::cmds::admin
