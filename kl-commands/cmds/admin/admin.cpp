// Not built yet: every command of this area fails with
// "{command} is not available in this build".

#include "kl-commands/cmds/admin/admin.hpp"

#include "kl-commands/cmds/unavailable.hpp"

namespace kl::cmds::admin {

api::CommandResult run_user(const grammar::UserCommand&, const api::Output&) {
  return unavailable("user");
}

api::CommandResult run_team(const grammar::TeamCommand&, const api::Output&) {
  return unavailable("team");
}

api::CommandResult run_role_binding(const grammar::RoleBindingCommand&, const api::Output&) {
  return unavailable("role-binding");
}

api::CommandResult run_service_account(const grammar::ServiceAccountCommand&, const api::Output&) {
  return unavailable("service-account");
}

api::CommandResult run_token(const grammar::TokenCommand&, const api::Output&) {
  return unavailable("token");
}

api::CommandResult run_enrollment_token(const grammar::EnrollmentTokenCommand&, const api::Output&) {
  return unavailable("enrollment-token");
}

api::CommandResult run_trust_anchor(const grammar::TrustAnchorCommand&, const api::Output&) {
  return unavailable("trust-anchor");
}

api::CommandResult run_zone(const grammar::ZoneCommand&, const api::Output&) {
  return unavailable("zone");
}

api::CommandResult run_audit(const grammar::AuditCommand&, const api::Output&) {
  return unavailable("audit");
}

api::CommandResult run_assistant(const grammar::AssistantCommand&, const api::Output&) {
  return unavailable("assistant");
}

api::CommandResult run_tenant(const grammar::TenantCommand&, const api::Output&) {
  return unavailable("tenant");
}

api::CommandResult run_platform(const grammar::PlatformCommand&, const api::Output&) {
  return unavailable("platform");
}

}  // namespace kl::cmds::admin
