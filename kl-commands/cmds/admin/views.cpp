#include "kl-commands/cmds/admin/views.hpp"

#include <set>
#include <string>
#include <vector>

#include "kl-commands/output/page.hpp"
#include "kl-commands/output/print.hpp"
#include "kl-commands/output/table.hpp"
#include "kl-commands/output/terminal.hpp"
#include "kl-core/json_util.hpp"

namespace kl::cmds::admin {

using record::Output;
using core::JsonValue;
using output::Column;
using output::DetailLine;

namespace {

constexpr Column kUserColumns[] = {{"ID", "id"},       {"KIND", "kind"},   {"NAME", "display_name"},
                                   {"SUBJECT", "subject"}, {"EMAIL", "email"}, {"TEAMS", "teams"},
                                   {"DISABLED", "disabled"}};
constexpr Column kTeamColumns[] = {{"SLUG", "slug"},
                                   {"NAME", "display_name"},
                                   {"SOURCE", "source"},
                                   {"EXTERNAL ID", "external_id"},
                                   {"ID", "id"}};
constexpr Column kTeamMemberColumns[] = {
    {"MEMBER", "display_name"}, {"SUBJECT", "subject"}, {"EMAIL", "email"}, {"ID", "id"}};
constexpr Column kRoleBindingColumns[] = {{"ID", "id"},     {"SUBJECT", "subject_kind"}, {"SUBJECT ID", "subject_id"},
                                          {"ROLE", "role"}, {"SCOPE", "scope"},          {"CREATED", "created_at"}};
constexpr Column kServiceAccountColumns[] = {
    {"ID", "id"}, {"NAME", "name"}, {"OWNER", "owner"}, {"CREATED", "created_at"}};
constexpr Column kTokenColumns[] = {{"ID", "id"},           {"NAME", "name"},          {"PREFIX", "prefix"},
                                    {"OWNER", "owner"},     {"ROLES", "roles"},        {"EXPIRES", "expires_at"},
                                    {"LAST USED", "last_used_at"}, {"REVOKED", "revoked"}};
constexpr Column kEnrollmentTokenColumns[] = {
    {"ID", "id"},          {"NAME", "name"},         {"AGENT KIND", "agent_kind"},
    {"MODE", "mode"},      {"PREFIX", "prefix"},     {"LABELS", "labels"},
    {"USES", "uses"},      {"MAX", "max_uses"},      {"APPROVAL", "requires_approval"},
    {"EXPIRES", "expires_at"}, {"REVOKED", "revoked"}};
constexpr Column kTrustAnchorColumns[] = {{"ID", "id"},           {"NAME", "name"}, {"SUBJECT", "subject"},
                                          {"NOT AFTER", "not_after"}, {"CRL", "crl_url"},
                                          {"HOST MAPPING", "host_mapping"}};
constexpr Column kZoneColumns[] = {{"ID", "id"}, {"CIDR", "cidr"}, {"LABELS", "labels"}};
// TIME reads "ts", which is no "_at" key: the time is shown whole.
constexpr Column kAuditEventColumns[] = {{"SEQ", "seq"},       {"TIME", "ts"},        {"ACTOR", "actor_id"},
                                         {"ACTION", "action"}, {"OBJECT", "object_kind"}, {"ID", "object_id"},
                                         {"DETAILS", "details"}};
constexpr Column kAuditSinkColumns[] = {{"ID", "id"},         {"KIND", "kind"}, {"CONFIG", "config"},
                                        {"CURSOR", "cursor_seq"}, {"LAG", "lag"},   {"LAST ERROR", "last_error"}};
// API KEY only says whether a key is set; the table never shows one.
constexpr Column kAssistantProviderColumns[] = {{"NAME", "name"},         {"KIND", "kind"},
                                                {"BASE URL", "base_url"}, {"API KEY", "api_key_set"},
                                                {"ENABLED", "enabled"},   {"MODELS", "models"}};
constexpr Column kPlatformTenantColumns[] = {
    {"SLUG", "slug"}, {"NAME", "display_name"}, {"STATE", "state"}, {"ID", "id"}, {"CREATED", "created_at"}};

// Member names of the server's objects used as labels: the values of a
// block are escaped on a terminal by the page, its labels here.
std::vector<std::string> key_labels(const Output& out, const std::vector<std::string>& keys) {
  std::vector<std::string> labels;
  labels.reserve(keys.size());
  for (const std::string& key : keys) labels.push_back(output::for_stdout(out, key));
  return labels;
}

}  // namespace

output::ItemTable user_table() { return output::columns_table(kUserColumns); }
output::ItemTable team_table() { return output::columns_table(kTeamColumns); }
output::ItemTable audit_event_table() { return output::columns_table(kAuditEventColumns); }
output::ItemTable platform_tenant_table() { return output::columns_table(kPlatformTenantColumns); }

core::Result<void> print_users(const Output& out, const JsonValue& listing) {
  return output::print_listing(out, listing, user_table());
}
core::Result<void> print_teams(const Output& out, const JsonValue& listing) {
  return output::print_listing(out, listing, team_table());
}
core::Result<void> print_role_bindings(const Output& out, const JsonValue& listing) {
  return output::print_listing(out, listing, kRoleBindingColumns);
}
core::Result<void> print_service_accounts(const Output& out, const JsonValue& listing) {
  return output::print_listing(out, listing, kServiceAccountColumns);
}
core::Result<void> print_tokens(const Output& out, const JsonValue& listing) {
  return output::print_listing(out, listing, kTokenColumns);
}
core::Result<void> print_enrollment_tokens(const Output& out, const JsonValue& listing) {
  return output::print_listing(out, listing, kEnrollmentTokenColumns);
}
core::Result<void> print_trust_anchors(const Output& out, const JsonValue& listing) {
  return output::print_listing(out, listing, kTrustAnchorColumns);
}
core::Result<void> print_zones(const Output& out, const JsonValue& listing) {
  return output::print_listing(out, listing, kZoneColumns);
}
core::Result<void> print_audit_events(const Output& out, const JsonValue& listing) {
  return output::print_listing(out, listing, audit_event_table());
}
core::Result<void> print_audit_sinks(const Output& out, const JsonValue& listing) {
  return output::print_listing(out, listing, kAuditSinkColumns);
}
core::Result<void> print_assistant_providers(const Output& out, const JsonValue& listing) {
  return output::print_listing(out, listing, kAssistantProviderColumns);
}
core::Result<void> print_platform_tenants(const Output& out, const JsonValue& listing) {
  return output::print_listing(out, listing, platform_tenant_table());
}

core::Result<void> print_team(const Output& out, const JsonValue& team) {
  if (out.json) return output::print_json(out, team);
  const DetailLine lines[] = {{"team", output::field_cell(team, "slug")},
                              {"name", output::field_cell(team, "display_name")},
                              {"source", output::field_cell(team, "source")},
                              {"external id", output::field_cell(team, "external_id")},
                              {"id", output::field_cell(team, "id")}};
  output::Page page(out);
  page.details(lines).text("\n").items_table(core::json_member_or_null(team, "members"), kTeamMemberColumns);
  return page.finish();
}

core::Result<void> print_tenant(const Output& out, const JsonValue& tenant) {
  if (out.json) return output::print_json(out, tenant);
  const JsonValue& usage = core::json_member_or_null(tenant, "usage");
  const JsonValue& limits = core::json_member_or_null(tenant, "limits");
  // Usage keys first, then the limit keys usage lacks, each once.
  std::vector<std::string> keys = core::object_keys(usage);
  const std::set<std::string> in_usage(keys.begin(), keys.end());
  for (std::string& key : core::object_keys(limits)) {
    if (!in_usage.contains(key)) keys.push_back(std::move(key));
  }
  auto side = [](const JsonValue& object, const std::string& key) {
    const JsonValue* member = core::json_member(object, key);
    return member != nullptr ? output::json_cell_text(*member) : std::string("-");
  };
  const std::vector<std::string> labels = key_labels(out, keys);
  std::vector<DetailLine> lines;
  lines.reserve(keys.size() + 2);
  lines.push_back({"tenant", output::field_cell(tenant, "slug") + " (" + output::field_cell(tenant, "display_name") + ")"});
  lines.push_back({"state", output::field_cell(tenant, "state")});
  for (std::size_t i = 0; i < keys.size(); ++i) {
    lines.push_back({labels[i], side(usage, keys[i]) + " / " + side(limits, keys[i])});
  }
  output::Page page(out);
  page.details(lines);
  return page.finish();
}

core::Result<void> print_object_fields(const Output& out, const JsonValue& object) {
  if (out.json) return output::print_json(out, object);
  if (!object.is_object()) return {};
  const std::vector<std::string> keys = core::object_keys(object);
  const std::vector<std::string> labels = key_labels(out, keys);
  std::vector<DetailLine> lines;
  lines.reserve(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    lines.push_back({labels[i], output::json_cell_text(core::json_member_or_null(object, keys[i]))});
  }
  output::Page page(out);
  page.details(lines);
  return page.finish();
}

}  // namespace kl::cmds::admin
