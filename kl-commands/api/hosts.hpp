#pragma once
// Finding a host's agent, and the install instructions of an agent kind.

#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kl-commands/record/output.hpp"
#include "kl-core/json.hpp"
#include "kl-core/kinds.hpp"

namespace kl::api {

// The agents of a host's "agents" member (anything but an array counts as
// none), only those whose "kind" is the kind's text when a kind is given.
std::vector<core::JsonValue> filter_agents_by_kind(const core::JsonValue& agents,
                                                   std::optional<core::AgentKind> kind);

// The items whose "kind" is a string equal to `kind` (exact bytes), in order.
// The pointers point into `items`.
std::vector<const core::JsonValue*> filter_items_by_kind(std::span<const core::JsonValue> items,
                                                         std::string_view kind);

// The distinct "kind" strings of the agents, sorted byte-wise; agents whose
// "kind" is missing or no string are skipped.
std::set<std::string> agent_kind_set(std::span<const core::JsonValue> agents);

// "/api/v1/hosts/{host}" with the host name as typed in one encoded path
// segment; an empty name is refused.
core::Result<std::string> host_path(std::string_view host);

// The one agent object of the host (GET "/api/v1/hosts/{host}"), of the given
// kind when one is given. None or several is an error naming the host as typed.
core::Result<core::JsonValue> resolve_host_agents(const record::Output& out, std::string_view host,
                                                  std::optional<core::AgentKind> kind);

// The default agent listener URL of a server: an explicit port 8443 becomes
// 8444 (scheme and host then lower-cased, an empty path "/"); every trailing
// "/" is removed. Any other URL keeps its text but for the trailing "/".
std::string agent_url_from_server(std::string_view server_url);

// The shell lines that enroll and start an agent of `kind` against `agent_url`.
std::string enrollment_instructions(std::string_view kind, std::string_view agent_url);

}  // namespace kl::api
