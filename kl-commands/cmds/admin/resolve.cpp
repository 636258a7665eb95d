#include "kl-commands/cmds/admin/resolve.hpp"

#include <optional>

#include "kl-commands/api/encode.hpp"
#include "kl-commands/api/request.hpp"
#include "kl-core/ascii.hpp"
#include "kl-core/json_util.hpp"
#include "kl-core/quote.hpp"
#include "kl-core/uuid.hpp"

namespace kl::cmds::admin {

using core::JsonValue;

namespace {

// The "id" of the first item of the listing's "items" whose `field` is the
// text; nothing when there is none or that item has no text id.
std::optional<std::string> first_match_id(const JsonValue& listing, std::string_view field, std::string_view text) {
  const JsonValue& items = core::json_member_or_null(listing, "items");
  if (!items.is_array()) return std::nullopt;
  for (const JsonValue& item : items) {
    const std::string* value = core::json_string_member(item, field);
    if (value == nullptr || *value != text) continue;
    const std::string* id = core::json_string_member(item, "id");
    if (id == nullptr) return std::nullopt;
    return *id;
  }
  return std::nullopt;
}

// Every page of the listing, searched by slug.
core::Result<std::string> resolve_by_slug(const record::Output& out, const std::string& listing_path,
                                          std::string_view what, std::string_view text) {
  if (core::is_uuid(text)) return std::string(text);
  auto listing = api::api_get_all(out, listing_path);
  if (!listing) return core::fail(std::move(listing).error());
  if (auto id = first_match_id(*listing, "slug", text)) return std::move(*id);
  return core::failf("no {} {}", what, core::quoted(text));
}

}  // namespace

bool member_matches(const JsonValue& member, std::string_view text) {
  for (std::string_view field : {"subject", "email", "display_name"}) {
    const std::string* value = core::json_string_member(member, field);
    if (value != nullptr && core::equals_ignoring_ascii_case(*value, text)) return true;
  }
  return false;
}

std::vector<const JsonValue*> matching_members(const JsonValue& members, std::string_view text) {
  std::vector<const JsonValue*> matches;
  if (!members.is_array()) return matches;
  for (const JsonValue& member : members) {
    if (member_matches(member, text)) matches.push_back(&member);
  }
  return matches;
}

core::Result<std::string> resolve_id_by_field(const record::Output& out, std::string_view listing_path,
                                              std::string_view field, std::string_view text) {
  if (core::is_uuid(text)) return std::string(text);
  auto listing = api::api_get_first_page(out, listing_path);
  if (!listing) return core::fail(std::move(listing).error());
  if (auto id = first_match_id(*listing, field, text)) return std::move(*id);
  return core::failf("no {} in {}", core::quoted(text), listing_path);
}

core::Result<std::string> resolve_team_id(const record::Output& out, std::string_view text) {
  return resolve_by_slug(out, "/api/v1/teams", "team", text);
}

core::Result<std::string> resolve_tenant_id(const record::Output& out, std::string_view text) {
  return resolve_by_slug(out, api::path_with_query("/api/v1/platform/tenants", {{"q", std::string(text)}}),
                         "tenant", text);
}

core::Result<std::string> resolve_member_id(const record::Output& out, std::string_view text) {
  if (core::is_uuid(text)) return std::string(text);
  auto listing = api::api_get_all(out, api::path_with_query("/api/v1/users", {{"q", std::string(text)}}));
  if (!listing) return core::fail(std::move(listing).error());
  auto matches = matching_members(core::json_member_or_null(*listing, "items"), text);
  if (matches.size() > 1) return core::failf("{} matches several members; give the id", core::quoted(text));
  // A lone match without a text id names no member the API could address.
  const std::string* id = matches.empty() ? nullptr : core::json_string_member(*matches.front(), "id");
  if (id == nullptr) return core::failf("no member {}", core::quoted(text));
  return *id;
}

}  // namespace kl::cmds::admin
