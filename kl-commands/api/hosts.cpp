#include "kl-commands/api/hosts.hpp"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "kl-commands/api/encode.hpp"
#include "kl-commands/api/request.hpp"
#include "kl-commands/api/url.hpp"
#include "kl-core/ascii.hpp"
#include "kl-core/json_util.hpp"

namespace kl::api {

std::vector<core::JsonValue> filter_agents_by_kind(const core::JsonValue& agents,
                                                   std::optional<core::AgentKind> kind) {
  std::vector<core::JsonValue> out;
  if (!agents.is_array()) return out;
  for (const auto& agent : agents) {
    if (kind) {
      const std::string* k = core::json_string_member(agent, "kind");
      if (k == nullptr || *k != core::agent_kind_as_str(*kind)) continue;
    }
    out.push_back(agent);
  }
  return out;
}

std::vector<const core::JsonValue*> filter_items_by_kind(std::span<const core::JsonValue> items,
                                                         std::string_view kind) {
  std::vector<const core::JsonValue*> kept;
  for (const core::JsonValue& item : items) {
    const std::string* k = core::json_string_member(item, "kind");
    if (k != nullptr && *k == kind) kept.push_back(&item);
  }
  return kept;
}

std::set<std::string> agent_kind_set(std::span<const core::JsonValue> agents) {
  std::set<std::string> kinds;
  for (const core::JsonValue& agent : agents) {
    if (const std::string* k = core::json_string_member(agent, "kind")) kinds.insert(*k);
  }
  return kinds;
}

core::Result<std::string> host_path(std::string_view host) { return path_with_segment("/api/v1/hosts", host); }

core::Result<core::JsonValue> resolve_host_agents(const record::Output& out, std::string_view host,
                                                  std::optional<core::AgentKind> kind) {
  auto path = host_path(host);
  if (!path) return core::fail(std::move(path).error());
  auto answer = api_get_json(out, *path);
  if (!answer) return answer;
  std::vector<core::JsonValue> agents = filter_agents_by_kind(core::json_member_or_null(*answer, "agents"), kind);
  if (agents.size() == 1) return std::move(agents.front());
  if (agents.empty()) {
    if (kind) return core::failf("host {} has no {} agent", host, core::agent_kind_as_str(*kind));
    return core::failf("host {} has no agents", host);
  }
  if (kind) return core::failf("host {} has several {} agents", host, core::agent_kind_as_str(*kind));
  return core::failf("host {} has several agents; give --kind", host);
}

namespace {

std::string without_trailing_slashes(std::string_view text) {
  while (text.ends_with('/')) text.remove_suffix(1);
  return std::string(text);
}

bool is_scheme(std::string_view s) {
  if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  });
}

// A host a URL parser refuses (WHATWG's forbidden host code points, "%"
// aside: a percent-encoded host is left to the parser's decoding): such a
// URL does not parse, so its text is kept.
bool is_forbidden_host(std::string_view host) {
  if (host.starts_with('[')) return !host.ends_with(']');
  return std::any_of(host.begin(), host.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u <= 0x20 || u == 0x7f || std::string_view("#/:<>?@[\\]^|").find(c) != std::string_view::npos;
  });
}

}  // namespace

// Only the 8443 case is rewritten, so only what that needs is parsed: scheme,
// authority (user information, host, port) and the rest. The rewritten URL
// keeps its path, query and fragment as written.
std::string agent_url_from_server(std::string_view server_url) {
  const auto parts = split_url_authority(server_url);
  if (!parts || !is_scheme(parts->scheme)) return without_trailing_slashes(server_url);
  const std::string_view host_port = parts->host_port;
  const std::size_t colon = host_port.rfind(':');
  const std::size_t bracket = host_port.rfind(']');
  if (colon == std::string_view::npos || (bracket != std::string_view::npos && colon < bracket)) {
    return without_trailing_slashes(server_url);
  }
  const std::string_view host = host_port.substr(0, colon);
  const std::string_view port = host_port.substr(colon + 1);
  const bool digits = !port.empty() && std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
  const std::size_t first_non_zero = port.find_first_not_of('0');
  if (host.empty() || is_forbidden_host(host) || !digits || first_non_zero == std::string_view::npos || port.substr(first_non_zero) != "8443") {
    return without_trailing_slashes(server_url);
  }
  std::string rest(parts->rest);
  if (rest.empty() || rest.front() != '/') rest.insert(0, "/");
  return without_trailing_slashes(core::ascii_lowercase(parts->scheme) + "://" + std::string(parts->user_info) +
                                  core::ascii_lowercase(host) + ":8444" + rest);
}

std::string enrollment_instructions(std::string_view kind, std::string_view agent_url) {
  std::string out = "read -rsp 'Enrollment token: ' KELVANE_ENROLLMENT_TOKEN && echo && export KELVANE_ENROLLMENT_TOKEN\n";
  if (kind == "telegraf") {
    out += fmt::format(
        "# enroll (once per machine):\n"
        "sudo --preserve-env=KELVANE_ENROLLMENT_TOKEN kelvactl agent enroll telegraf --agent-url {0} --out /etc/telegraf/kelvane.env\n"
        "# service:\n"
        "telegraf --config {0}/agent/v1/telegraf/config --config-url-watch-interval 1m --config-url-retry-attempts -1\n",
        agent_url);
  } else if (kind == "vector") {
    out += fmt::format(
        "# enroll (once per machine): bootstrap, /etc/default/vector, systemd drop-in\n"
        "sudo --preserve-env=KELVANE_ENROLLMENT_TOKEN kelvactl agent enroll vector --agent-url {}\n"
        "# service:\n"
        "sudo systemctl daemon-reload && sudo systemctl enable --now vector\n",
        agent_url);
  } else if (kind == "elastic-agent") {
    out += fmt::format("sudo ./elastic-agent install --url={} --enrollment-token=\"$KELVANE_ENROLLMENT_TOKEN\"\n", agent_url);
  } else {
    out += fmt::format("sudo --preserve-env=KELVANE_ENROLLMENT_TOKEN kelvane-agent run --server-url {}\n", agent_url);
  }
  return out;
}

}  // namespace kl::api
