#pragma once
// The administration commands: members, teams, role bindings, service
// accounts, API and enrollment tokens, trust anchors, network zones, audit,
// assistant providers, the tenant and the platform.

#include <string_view>

#include "kl-commands/api/output.hpp"
#include "kl-commands/grammar/records.hpp"

namespace kl::cmds::admin {

api::CommandResult run_user(const grammar::UserCommand& args, const api::Output& out);
api::CommandResult run_team(const grammar::TeamCommand& args, const api::Output& out);
api::CommandResult run_role_binding(const grammar::RoleBindingCommand& args, const api::Output& out);
api::CommandResult run_service_account(const grammar::ServiceAccountCommand& args, const api::Output& out);
api::CommandResult run_token(const grammar::TokenCommand& args, const api::Output& out);
api::CommandResult run_enrollment_token(const grammar::EnrollmentTokenCommand& args, const api::Output& out);
api::CommandResult run_trust_anchor(const grammar::TrustAnchorCommand& args, const api::Output& out);
api::CommandResult run_zone(const grammar::ZoneCommand& args, const api::Output& out);
api::CommandResult run_audit(const grammar::AuditCommand& args, const api::Output& out);
api::CommandResult run_assistant(const grammar::AssistantCommand& args, const api::Output& out);
api::CommandResult run_tenant(const grammar::TenantCommand& args, const api::Output& out);
api::CommandResult run_platform(const grammar::PlatformCommand& args, const api::Output& out);

// `user disable` (disabled true) and `user enable`: the member looked up,
// then PATCHed with {"disabled": disabled}.
api::CommandResult set_member_disabled(const api::Output& out, std::string_view user, bool disabled);

}  // namespace kl::cmds::admin
