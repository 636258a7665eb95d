#pragma once
// Turning what a person types (a slug, a name, an e-mail address, a CIDR)
// into the id the API wants. A text that reads as a UUID, in any of its four
// forms, is the id itself, as typed and with no request; otherwise a listing
// is searched and the match's text "id" is taken. A match without a text
// "id" counts as no match.

#include <string>
#include <string_view>
#include <vector>

#include "kl-commands/record/output.hpp"
#include "kl-core/error.hpp"
#include "kl-core/json.hpp"

namespace kl::cmds::admin {

// The first item of one GET of `listing_path` (its first page, no "limit")
// whose `field` is a text equal to `text` byte for byte; "no {text:?} in
// {listing_path}".
core::Result<std::string> resolve_id_by_field(const record::Output& out, std::string_view listing_path,
                                              std::string_view field, std::string_view text);

// The team whose "slug" is `text` byte for byte, from every page of
// "/api/v1/teams"; "no team {text:?}".
core::Result<std::string> resolve_team_id(const record::Output& out, std::string_view text);

// The one member of every page of "/api/v1/users?q={text}" that
// `member_matches`; "no member {text:?}" for none (or one without a text id),
// "{text:?} matches several members; give the id" for more.
core::Result<std::string> resolve_member_id(const record::Output& out, std::string_view text);

// The tenant whose "slug" is `text` byte for byte, from every page of
// "/api/v1/platform/tenants?q={text}"; "no tenant {text:?}".
core::Result<std::string> resolve_tenant_id(const record::Output& out, std::string_view text);

// True when the member's "subject", "email" or "display_name" is a text equal
// to `text` with ASCII letters compared without case (every other byte
// identical).
bool member_matches(const core::JsonValue& member, std::string_view text);

// The members of the array for which `member_matches` holds, in order; none
// when `members` is no array. The pointers point into `members`.
std::vector<const core::JsonValue*> matching_members(const core::JsonValue& members, std::string_view text);

}  // namespace kl::cmds::admin
