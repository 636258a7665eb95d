// Role bindings and service accounts.

#include <fmt/format.h>

#include "kl-commands/api/encode.hpp"
#include "kl-commands/api/request.hpp"
#include "kl-commands/cmds/admin/admin.hpp"
#include "kl-commands/cmds/admin/common.hpp"
#include "kl-commands/cmds/admin/resolve.hpp"
#include "kl-commands/cmds/admin/views.hpp"
#include "kl-commands/cmds/input.hpp"
#include "kl-commands/output/table.hpp"
#include "kl-core/json_util.hpp"
#include "kl-core/selector.hpp"

namespace kl::cmds::admin {

using record::CommandResult;
using record::Output;
using core::JsonValue;

namespace {

constexpr std::string_view kRoleBindings = "/api/v1/role-bindings";
constexpr std::string_view kServiceAccounts = "/api/v1/service-accounts";

// The scope object of exactly one of --tenant, --owner and --selector.
core::Result<JsonValue> binding_scope(const grammar::role_binding::Create& a) {
  const int given = int{a.tenant} + int{a.owner.has_value()} + int{a.selector.has_value()};
  if (given != 1) return core::fail("give one of --tenant, --owner TEAM or --selector S");
  if (a.tenant) return JsonValue{{"tenant", true}};
  if (a.owner) return JsonValue{{"owner", *a.owner}};
  auto selector = parse_selector_arg(*a.selector);
  if (!selector) return core::fail(std::move(selector).error());
  return JsonValue{{"selector", core::selector_to_value(*selector)}};
}

struct RunRoleBinding {
  const Output& out;

  CommandResult operator()(const grammar::role_binding::List&) const {
    return show_first_page(out, kRoleBindings, print_role_bindings);
  }

  // The subject options are checked with nothing sent, the subject is looked
  // up, and only then is the scope checked.
  CommandResult operator()(const grammar::role_binding::Create& a) const {
    if (a.user.has_value() == a.team.has_value()) return core::fail("give --user or --team");
    auto subject = a.user ? resolve_member_id(out, *a.user) : resolve_team_id(out, *a.team);
    if (!subject) return std::unexpected(std::move(subject).error());
    auto scope = binding_scope(a);
    if (!scope) return std::unexpected(std::move(scope).error());
    JsonValue body = {{"role", a.role},
                      {"scope", std::move(*scope)},
                      {"subject_id", *subject},
                      {"subject_kind", a.user ? "user" : "team"}};
    auto created = api::api_post_json(out, kRoleBindings, body);
    if (!created) return std::unexpected(std::move(created).error());
    return print_done(out, *created, "created role binding " + output::field_cell(*created, "id"));
  }

  CommandResult operator()(const grammar::role_binding::Delete& a) const {
    auto path = api::path_with_segment(kRoleBindings, a.id);
    if (!path) return std::unexpected(std::move(path).error());
    auto deleted = api::api_delete(out, *path);
    if (!deleted) return std::unexpected(std::move(deleted).error());
    return print_done(out, nullptr, "deleted role binding " + a.id);
  }
};

struct RunServiceAccount {
  const Output& out;

  CommandResult operator()(const grammar::service_account::List&) const {
    return show_first_page(out, kServiceAccounts, print_service_accounts);
  }

  CommandResult operator()(const grammar::service_account::Create& a) const {
    JsonValue body = {{"description", core::text_or_null(a.description)},
                      {"name", a.name},
                      {"owner", core::text_or_null(a.owner)}};
    auto created = api::api_post_json(out, kServiceAccounts, body);
    if (!created) return std::unexpected(std::move(created).error());
    return print_done(out, *created,
                      fmt::format("created service account {} ({})", a.name, output::field_cell(*created, "id")));
  }

  CommandResult operator()(const grammar::service_account::Delete& a) const {
    auto deleted = delete_by_field(out, kServiceAccounts, "name", a.account);
    if (!deleted) return std::unexpected(std::move(deleted).error());
    return print_done(out, nullptr, "deleted service account " + a.account);
  }
};

}  // namespace

CommandResult run_role_binding(const grammar::RoleBindingCommand& args, const Output& out) {
  return std::visit(RunRoleBinding{out}, args);
}

CommandResult run_service_account(const grammar::ServiceAccountCommand& args, const Output& out) {
  return std::visit(RunServiceAccount{out}, args);
}

}  // namespace kl::cmds::admin
