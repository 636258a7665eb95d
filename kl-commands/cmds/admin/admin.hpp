#pragma once
// The administration commands: members, teams, role bindings, service
// accounts, API and enrollment tokens, trust anchors, network zones, audit,
// assistant providers, the tenant and the platform.

#include <string_view>

#include "kl-commands/grammar/records.hpp"
#include "kl-commands/record/output.hpp"

namespace kl::cmds::admin {

record::CommandResult run_user(const grammar::UserCommand& args, const record::Output& out);
record::CommandResult run_team(const grammar::TeamCommand& args, const record::Output& out);
record::CommandResult run_role_binding(const grammar::RoleBindingCommand& args, const record::Output& out);
record::CommandResult run_service_account(const grammar::ServiceAccountCommand& args, const record::Output& out);
record::CommandResult run_token(const grammar::TokenCommand& args, const record::Output& out);
record::CommandResult run_enrollment_token(const grammar::EnrollmentTokenCommand& args, const record::Output& out);
record::CommandResult run_trust_anchor(const grammar::TrustAnchorCommand& args, const record::Output& out);
record::CommandResult run_zone(const grammar::ZoneCommand& args, const record::Output& out);
record::CommandResult run_audit(const grammar::AuditCommand& args, const record::Output& out);
record::CommandResult run_assistant(const grammar::AssistantCommand& args, const record::Output& out);
record::CommandResult run_tenant(const grammar::TenantCommand& args, const record::Output& out);
record::CommandResult run_platform(const grammar::PlatformCommand& args, const record::Output& out);

// `user disable` (disabled true) and `user enable`: the member looked up,
// then PATCHed with {"disabled": disabled}.
record::CommandResult set_member_disabled(const record::Output& out, std::string_view user, bool disabled);

}  // namespace kl::cmds::admin
