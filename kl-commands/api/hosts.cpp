#include "kl-commands/api/hosts.hpp"

#include <fmt/format.h>

#include "kl-commands/api/encode.hpp"
#include "kl-commands/api/request.hpp"

namespace kl::api {

std::vector<core::JsonValue> filter_agents_by_kind(const core::JsonValue& agents,
                                                   std::optional<core::AgentKind> kind) {
  std::vector<core::JsonValue> out;
  if (!agents.is_array()) return out;
  for (const auto& agent : agents) {
    if (kind) {
      if (!agent.is_object()) continue;
      auto k = agent.find("kind");
      if (k == agent.end() || !k->is_string() || k->get<std::string>() != core::agent_kind_as_str(*kind)) continue;
    }
    out.push_back(agent);
  }
  return out;
}

core::Result<core::JsonValue> resolve_host_agents(const Output& out, std::string_view host,
                                                  std::optional<core::AgentKind> kind) {
  auto segment = encode_path_segment(host);
  if (!segment) return core::fail(std::move(segment).error());
  auto answer = api_get_json(out, "/api/v1/hosts/" + *segment);
  if (!answer) return answer;
  const core::JsonValue none;
  const auto it = answer->is_object() ? answer->find("agents") : answer->end();
  std::vector<core::JsonValue> agents = filter_agents_by_kind(it != answer->end() ? *it : none, kind);
  if (agents.size() == 1) return std::move(agents.front());
  if (agents.empty()) {
    if (kind) return core::failf("host {} has no {} agent", host, core::agent_kind_as_str(*kind));
    return core::failf("host {} has no agents", host);
  }
  if (kind) return core::failf("host {} has several {} agents", host, core::agent_kind_as_str(*kind));
  return core::failf("host {} has several agents; give --kind", host);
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
