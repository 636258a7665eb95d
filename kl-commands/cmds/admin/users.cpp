// Members and teams.

#include <fmt/format.h>

#include "kl-commands/api/encode.hpp"
#include "kl-commands/api/request.hpp"
#include "kl-commands/cmds/admin/admin.hpp"
#include "kl-commands/cmds/admin/common.hpp"
#include "kl-commands/cmds/admin/resolve.hpp"
#include "kl-commands/cmds/admin/views.hpp"
#include "kl-commands/output/table.hpp"
#include "kl-core/json_util.hpp"

namespace kl::cmds::admin {

using record::CommandResult;
using record::done;
using record::Output;
using core::JsonValue;

namespace {

constexpr std::string_view kUsers = "/api/v1/users";
constexpr std::string_view kTeams = "/api/v1/teams";

struct RunUser {
  const Output& out;

  CommandResult operator()(const grammar::user::List&) const {
    return show_all_pages(out, kUsers, user_table());
  }

  CommandResult operator()(const grammar::user::Add& a) const {
    auto added = api::api_post_json(out, kUsers, {{"username", a.username}});
    if (!added) return std::unexpected(std::move(added).error());
    return print_done(out, *added, fmt::format("added {} ({})", a.username, output::field_cell(*added, "id")));
  }

  CommandResult operator()(const grammar::user::Disable& a) const { return set_member_disabled(out, a.user, true); }
  CommandResult operator()(const grammar::user::Enable& a) const { return set_member_disabled(out, a.user, false); }
};

// "/api/v1/teams/{id}" of the team that TEAM names.
core::Result<std::string> team_path(const Output& out, std::string_view team) {
  auto id = resolve_team_id(out, team);
  if (!id) return core::fail(std::move(id).error());
  return api::path_with_id(kTeams, *id);
}

// "/api/v1/teams/{team}/members/{member}": TEAM looked up before USER, so a
// team that is not found sends no member lookup.
core::Result<std::string> team_member_path(const Output& out, const std::string& team, const std::string& user) {
  auto team_at = team_path(out, team);
  if (!team_at) return team_at;
  auto member = resolve_member_id(out, user);
  if (!member) return core::fail(std::move(member).error());
  return api::path_with_id(*team_at + "/members", *member);
}

struct RunTeamMember {
  const Output& out;

  CommandResult operator()(const grammar::team_member::Add& a) const {
    auto path = team_member_path(out, a.team, a.user);
    if (!path) return std::unexpected(std::move(path).error());
    auto put = api::send_decode_json(
        out, api::set_json_body(api::api_request_new(record::HttpMethod::Put, *path), JsonValue::object()));
    if (!put) return std::unexpected(std::move(put).error());
    return print_done(out, nullptr, fmt::format("added {} to {}", a.user, a.team));
  }

  CommandResult operator()(const grammar::team_member::Remove& a) const {
    auto path = team_member_path(out, a.team, a.user);
    if (!path) return std::unexpected(std::move(path).error());
    auto removed = api::api_delete(out, *path);
    if (!removed) return std::unexpected(std::move(removed).error());
    return print_done(out, nullptr, fmt::format("removed {} from {}", a.user, a.team));
  }
};

struct RunTeam {
  const Output& out;

  CommandResult operator()(const grammar::team::List&) const {
    return show_all_pages(out, kTeams, team_table());
  }

  CommandResult operator()(const grammar::team::Show& a) const {
    auto path = team_path(out, a.team);
    if (!path) return std::unexpected(std::move(path).error());
    auto team = api::api_get_json(out, *path);
    if (!team) return std::unexpected(std::move(team).error());
    return done(print_team(out, *team));
  }

  // Always the three keys: the display name defaults to the slug, an absent
  // external id is null and an empty one is sent as it is.
  CommandResult operator()(const grammar::team::Create& a) const {
    JsonValue body = {{"display_name", a.display_name.value_or(a.slug)},
                      {"external_id", core::text_or_null(a.external_id)},
                      {"slug", a.slug}};
    auto created = api::api_post_json(out, kTeams, body);
    if (!created) return std::unexpected(std::move(created).error());
    return print_done(out, *created, "created team " + a.slug);
  }

  // Only the options given; an empty external id clears it (null).
  CommandResult operator()(const grammar::team::Update& a) const {
    auto path = team_path(out, a.team);
    if (!path) return std::unexpected(std::move(path).error());
    JsonValue body = JsonValue::object();
    if (a.display_name) body["display_name"] = *a.display_name;
    if (a.external_id) body["external_id"] = a.external_id->empty() ? JsonValue() : JsonValue(*a.external_id);
    auto updated = api::api_patch_json(out, *path, body);
    if (!updated) return std::unexpected(std::move(updated).error());
    return print_done(out, *updated, "updated team " + a.team);
  }

  CommandResult operator()(const grammar::team::Delete& a) const {
    auto path = team_path(out, a.team);
    if (!path) return std::unexpected(std::move(path).error());
    auto deleted = api::api_delete(out, *path);
    if (!deleted) return std::unexpected(std::move(deleted).error());
    return print_done(out, nullptr, "deleted team " + a.team);
  }

  CommandResult operator()(const grammar::team::Member& a) const { return std::visit(RunTeamMember{out}, a.command); }
};

}  // namespace

CommandResult set_member_disabled(const Output& out, std::string_view user, bool disabled) {
  auto id = resolve_member_id(out, user);
  if (!id) return std::unexpected(std::move(id).error());
  auto path = api::path_with_id(kUsers, *id);
  if (!path) return std::unexpected(std::move(path).error());
  auto patched = api::api_patch_json(out, *path, {{"disabled", disabled}});
  if (!patched) return std::unexpected(std::move(patched).error());
  return print_done(out, *patched, fmt::format("{} {}", disabled ? "disabled" : "enabled", user));
}

CommandResult run_user(const grammar::UserCommand& args, const Output& out) { return std::visit(RunUser{out}, args); }

CommandResult run_team(const grammar::TeamCommand& args, const Output& out) { return std::visit(RunTeam{out}, args); }

}  // namespace kl::cmds::admin
