// The administration commands: user, team, role-binding, service-account,
// token, enrollment-token, trust-anchor, zone, audit, assistant, tenant and
// platform.

#include "kl-commands/grammar/tree_build.hpp"

namespace kl::grammar::build {
namespace {

template <class Command>
CliCommand wrap(Command c) {
  return CliCommand(std::move(c));
}

CommandSpec user_command() {
  return group(
      "user", "Tenant members",
      {leaf("list", "Tenant members", {}, [](auto) { return wrap(UserCommand(user::List{})); }),
       leaf("add", "Add a local user as a member", {positional("username")},
            [](auto p) { return wrap(UserCommand(user::Add{last(p).one("username")})); }),
       leaf("disable", "Disable a member", {positional("user")},
            [](auto p) { return wrap(UserCommand(user::Disable{last(p).one("user")})); }),
       leaf("enable", "Enable a member", {positional("user")},
            [](auto p) { return wrap(UserCommand(user::Enable{last(p).one("user")})); })});
}

CommandSpec team_command() {
  auto member = [](TeamMemberCommand c) { return wrap(TeamCommand(team::Member{std::move(c)})); };
  return group(
      "team", "Teams",
      {leaf("list", "Teams", {}, [](auto) { return wrap(TeamCommand(team::List{})); }),
       leaf("show", "A team with its members", {positional("team")},
            [](auto p) { return wrap(TeamCommand(team::Show{last(p).one("team")})); }),
       leaf("create", "Create a team",
            {positional("slug"), option("display_name"), option("external_id")},
            [](auto p) {
              const auto& m = last(p);
              return wrap(TeamCommand(
                  team::Create{m.one("slug"), m.opt("display_name"), m.opt("external_id")}));
            }),
       leaf("update", "Update a team",
            {positional("team"), option("display_name"), option("external_id")},
            [](auto p) {
              const auto& m = last(p);
              return wrap(TeamCommand(
                  team::Update{m.one("team"), m.opt("display_name"), m.opt("external_id")}));
            }),
       leaf("delete", "Delete a team", {positional("team")},
            [](auto p) { return wrap(TeamCommand(team::Delete{last(p).one("team")})); }),
       group("member", "Team members",
             {leaf("add", "Add a member", {positional("team"), positional("user")},
                   [member](auto p) {
                     const auto& m = last(p);
                     return member(team_member::Add{m.one("team"), m.one("user")});
                   }),
              leaf("remove", "Remove a member", {positional("team"), positional("user")},
                   [member](auto p) {
                     const auto& m = last(p);
                     return member(team_member::Remove{m.one("team"), m.one("user")});
                   })})});
}

// `role-binding create`: the subject group needs exactly one of --user and
// --team (both are marked required, each satisfied by the other); the scope
// group admits at most one of --tenant, --owner and --selector.
CommandSpec role_binding_command() {
  CommandSpec create = leaf(
      "create", "Bind a role",
      {option("user").required(), option("team").required(), option("role").required(),
       flag("tenant"), option("owner"), option("selector")},
      [](auto p) {
        const auto& m = last(p);
        return wrap(RoleBindingCommand(role_binding::Create{m.opt("user"), m.opt("team"),
                                                            m.one("role"), m.flag("tenant"),
                                                            m.opt("owner"), m.opt("selector")}));
      });
  create.groups.push_back(GroupSpec{"subject", {"user", "team"}, true});
  create.groups.push_back(GroupSpec{"scope", {"tenant", "owner", "selector"}, false});
  return group(
      "role-binding", "Role bindings",
      {leaf("list", "Role bindings", {},
            [](auto) { return wrap(RoleBindingCommand(role_binding::List{})); }),
       std::move(create),
       leaf("delete", "Delete a role binding", {positional("id")},
            [](auto p) { return wrap(RoleBindingCommand(role_binding::Delete{last(p).one("id")})); })});
}

CommandSpec service_account_command() {
  return group(
      "service-account", "Service accounts",
      {leaf("list", "Service accounts", {},
            [](auto) { return wrap(ServiceAccountCommand(service_account::List{})); }),
       leaf("create", "Create a service account",
            {positional("name"), option("description"), option("owner")},
            [](auto p) {
              const auto& m = last(p);
              return wrap(ServiceAccountCommand(
                  service_account::Create{m.one("name"), m.opt("description"), m.opt("owner")}));
            }),
       leaf("delete", "Delete a service account", {positional("account")}, [](auto p) {
         return wrap(ServiceAccountCommand(service_account::Delete{last(p).one("account")}));
       })});
}

CommandSpec token_command() {
  return group(
      "token", "API tokens",
      {leaf("list", "API tokens", {}, [](auto) { return wrap(TokenCommand(token::List{})); }),
       leaf("create", "Create a token; prints it once",
            {positional("name"),
             option("service_account").help("Owner service account (default: yourself)"),
             option("roles").long_name("role").repeats(),
             option("expires").help("Expiry (RFC 3339)")},
            [](auto p) {
              const auto& m = last(p);
              return wrap(TokenCommand(token::Create{m.one("name"), m.opt("service_account"),
                                                     m.list("roles"), m.opt("expires")}));
            }),
       leaf("revoke", "Revoke a token", {positional("id")},
            [](auto p) { return wrap(TokenCommand(token::Revoke{last(p).one("id")})); })});
}

CommandSpec enrollment_token_command() {
  return group(
      "enrollment-token", "Enrollment tokens",
      {leaf("list", "Enrollment tokens", {},
            [](auto) { return wrap(EnrollmentTokenCommand(enrollment_token::List{})); }),
       leaf("create", "Create an enrollment token; prints it and install snippets once",
            {positional("name"), option("kind", ValueKind::AgentKind).required(),
             option("labels").long_name("label").repeats().help("KEY=VALUE enrollment labels"),
             option("host_kind"), option("mode").help("enroll or class"),
             flag("requires_approval"), option("max_uses", ValueKind::Int), option("expires")},
            [](auto p) {
              const auto& m = last(p);
              return wrap(EnrollmentTokenCommand(enrollment_token::Create{
                  m.one("name"), m.kind("kind"), m.list("labels"), m.opt("host_kind"),
                  m.opt("mode"), m.flag("requires_approval"), m.opt_i64("max_uses"),
                  m.opt("expires")}));
            }),
       leaf("revoke", "Revoke an enrollment token", {positional("id")}, [](auto p) {
         return wrap(EnrollmentTokenCommand(enrollment_token::Revoke{last(p).one("id")}));
       })});
}

CommandSpec trust_anchor_command() {
  return group(
      "trust-anchor", "Trust anchors",
      {leaf("list", "Trust anchors", {},
            [](auto) { return wrap(TrustAnchorCommand(trust_anchor::List{})); }),
       leaf("create", "Add a trust anchor",
            {positional("name"),
             option("ca_file", ValueKind::Path).required().help("CA certificate(s), PEM"),
             option("crl_url"), option("host_mapping")},
            [](auto p) {
              const auto& m = last(p);
              return wrap(TrustAnchorCommand(trust_anchor::Create{
                  m.one("name"), m.path("ca_file"), m.opt("crl_url"), m.opt("host_mapping")}));
            }),
       leaf("delete", "Delete a trust anchor", {positional("id")}, [](auto p) {
         return wrap(TrustAnchorCommand(trust_anchor::Delete{last(p).one("id")}));
       })});
}

CommandSpec zone_command() {
  return group(
      "zone", "Network zones",
      {leaf("list", "Network zones", {}, [](auto) { return wrap(ZoneCommand(zone::List{})); }),
       leaf("create", "Create a zone: CIDR KEY=VALUE…",
            {positional("cidr"), positionals("labels").required()},
            [](auto p) {
              const auto& m = last(p);
              return wrap(ZoneCommand(zone::Create{m.one("cidr"), m.list("labels")}));
            }),
       leaf("delete", "Delete a zone", {positional("id")},
            [](auto p) { return wrap(ZoneCommand(zone::Delete{last(p).one("id")})); })});
}

CommandSpec audit_command() {
  auto sink = [](AuditSinkCommand c) { return wrap(AuditCommand(audit::Sink{std::move(c)})); };
  return group(
      "audit", "Audit chain and export",
      {leaf("events", "Audit events",
            {option("object").help("KIND/ID"), option("actor"), option("since").help("RFC 3339"),
             option("action")},
            [](auto p) {
              const auto& m = last(p);
              return wrap(AuditCommand(
                  audit::Events{m.opt("object"), m.opt("actor"), m.opt("since"), m.opt("action")}));
            }),
       group("sink", "Audit sinks",
             {leaf("list", "Audit sinks", {}, [sink](auto) { return sink(audit_sink::List{}); }),
              leaf("create",
                   "Create a sink from a JSON file (kind, config, credential, start_after_seq)",
                   {positional("file", ValueKind::Path)},
                   [sink](auto p) { return sink(audit_sink::Create{last(p).path("file")}); }),
              leaf("update", "Update a sink from a JSON file",
                   {positional("id"), positional("file", ValueKind::Path)},
                   [sink](auto p) {
                     const auto& m = last(p);
                     return sink(audit_sink::Update{m.one("id"), m.path("file")});
                   }),
              leaf("delete", "Delete a sink", {positional("id")},
                   [sink](auto p) { return sink(audit_sink::Delete{last(p).one("id")}); })})});
}

CommandSpec assistant_command() {
  auto wrap_providers = [](ProvidersCommand c) {
    return wrap(AssistantCommand(assistant::Providers{std::move(c)}));
  };
  return group(
      "assistant", "Assistant settings",
      {group("providers", "LLM providers",
             {leaf("get", "The providers", {},
                   [wrap_providers](auto) { return wrap_providers(providers::Get{}); }),
              leaf("set", "Replace the provider list from a JSON file ({\"items\": [...]})",
                   {positional("file", ValueKind::Path)}, [wrap_providers](auto p) {
                     return wrap_providers(providers::Set{last(p).path("file")});
                   })})});
}

CommandSpec tenant_command() {
  return group("tenant", "The tenant",
               {leaf("show", "Limits and usage", {},
                     [](auto) { return wrap(TenantCommand(tenant::Show{})); })});
}

CommandSpec platform_command() {
  auto tenant = [](PlatformTenantCommand c) {
    return wrap(PlatformCommand(platform::Tenant{std::move(c)}));
  };
  auto catalog = [](PlatformCatalogCommand c) {
    return wrap(PlatformCommand(platform::Catalog{std::move(c)}));
  };
  return group(
      "platform", "Platform administration (platform admins)",
      {group("tenant", "Tenants",
             {leaf("list", "Tenants", {}, [tenant](auto) { return tenant(platform_tenant::List{}); }),
              leaf("show", "A tenant", {positional("tenant")},
                   [tenant](auto p) { return tenant(platform_tenant::Show{last(p).one("tenant")}); }),
              leaf("update", "Update a tenant (JSON patch body from a file)",
                   {positional("tenant"), positional("file", ValueKind::Path)},
                   [tenant](auto p) {
                     const auto& m = last(p);
                     return tenant(platform_tenant::Update{m.one("tenant"), m.path("file")});
                   }),
              leaf("delete", "Delete a tenant", {positional("tenant")}, [tenant](auto p) {
                return tenant(platform_tenant::Delete{last(p).one("tenant")});
              })}),
       group("catalog", "Catalog bundles",
             {leaf("import", "Import a signed catalog bundle", {positional("file", ValueKind::Path)},
                   [catalog](auto p) {
                     return catalog(platform_catalog::Import{last(p).path("file")});
                   })}),
       leaf("audit", "Platform audit events", {option("tenant"), option("action")}, [](auto p) {
         const auto& m = last(p);
         return wrap(PlatformCommand(platform::Audit{m.opt("tenant"), m.opt("action")}));
       })});
}

}  // namespace

std::vector<CommandSpec> admin_commands() {
  std::vector<CommandSpec> out;
  out.push_back(user_command());
  out.push_back(team_command());
  out.push_back(role_binding_command());
  out.push_back(service_account_command());
  out.push_back(token_command());
  out.push_back(enrollment_token_command());
  out.push_back(trust_anchor_command());
  out.push_back(zone_command());
  out.push_back(audit_command());
  out.push_back(assistant_command());
  out.push_back(tenant_command());
  out.push_back(platform_command());
  return out;
}

}  // namespace kl::grammar::build
