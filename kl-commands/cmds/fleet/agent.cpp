// The agent subcommands: each finds the one agent of a host, then sends one
// request to the agent's API path and prints the answer or a one-line outcome.
// `agent enroll` is the enrollment's own (cmds/enroll).

#include <fmt/format.h>

#include "kl-commands/api/encode.hpp"
#include "kl-commands/api/hosts.hpp"
#include "kl-commands/api/request.hpp"
#include "kl-commands/cmds/enroll/enroll.hpp"
#include "kl-commands/cmds/fleet/fleet.hpp"
#include "kl-commands/cmds/fleet/views.hpp"
#include "kl-commands/cmds/input.hpp"
#include "kl-commands/output/print.hpp"
#include "kl-commands/output/terminal.hpp"
#include "kl-core/json_util.hpp"
#include "kl-core/unicode_case.hpp"

namespace kl::cmds::fleet {

using record::CommandResult;
using core::JsonValue;

// An agent without a string "id" is refused rather than sent to
// "/api/v1/agents/" and a suffix, which names another resource; so is an id
// that would change the path's shape (`check_path_id`).
core::Result<std::string> agent_api_path(const JsonValue& agent, std::string_view host) {
  const std::string* id = core::json_string_member(agent, "id");
  if (id == nullptr) return core::failf("host {} has an agent without an id", host);
  auto checked = api::check_path_id(*id);
  if (!checked) return core::fail(std::move(checked).error());
  return fmt::format("/api/v1/agents/{}", *checked);
}

namespace {

namespace agent = grammar::agent;

const grammar::AgentRef& agent_ref(const agent::Show& c) { return c; }
const grammar::AgentRef& agent_ref(const agent::Config& c) { return c.agent; }
const grammar::AgentRef& agent_ref(const agent::Logs& c) { return c.agent; }
const grammar::AgentRef& agent_ref(const agent::Events& c) { return c; }
const grammar::AgentRef& agent_ref(const agent::Approve& c) { return c.agent; }
const grammar::AgentRef& agent_ref(const agent::Quarantine& c) { return c.agent; }
const grammar::AgentRef& agent_ref(const agent::Release& c) { return c; }
const grammar::AgentRef& agent_ref(const agent::Action& c) { return c.agent; }
const grammar::AgentRef& agent_ref(const agent::RevokeCredential& c) { return c; }
const grammar::AgentRef& agent_ref(const agent::Forget& c) { return c; }

using record::done;

// Parsed KEY=VALUE texts as a JSON object of strings.
core::Result<JsonValue> key_value_object(const std::vector<std::string>& texts) {
  auto pairs = parse_key_values(texts);
  if (!pairs) return core::fail(std::move(pairs).error());
  return JsonValue(std::move(*pairs));
}

// One found agent and what is sent to it.
struct AgentArm {
  const record::Output& out;
  const JsonValue& agent;
  const std::string& host;
  const std::string& path;

  // The outcome line, the agent's kind first and the host as typed; the kind
  // comes from the server and is escaped when it goes to a terminal as text.
  CommandResult outcome(core::Result<JsonValue> answer, std::string_view line) const {
    if (!answer) return core::fail(std::move(answer).error());
    std::string kind = output::field_cell(agent, "kind");
    if (!out.json) kind = output::for_stdout(out, kind);
    return done(output::print_outcome(out, fmt::format(fmt::runtime(line), kind, host)));
  }

  CommandResult operator()(const agent::Show&) const { return view(api::api_get_json(out, path), print_agent); }

  CommandResult operator()(const agent::Config& c) const {
    const char* which = c.served ? "served" : c.applied ? "applied" : "desired";
    return view(api::api_get_json(out, fmt::format("{}/config?which={}", path, which)), print_agent_config);
  }

  CommandResult operator()(const agent::Logs& c) const {
    if (const std::string* kind = core::json_string_member(agent, "kind"); kind != nullptr && *kind == "elastic-agent") {
      return view(api::api_get_json(out, path + "/components"), print_agent_components);
    }
    std::optional<std::string> level;
    if (c.level) level = core::to_upper_full(*c.level);
    return view(api::api_get_json(out, api::path_with_query(path + "/logs", {{"level", level}})), print_agent_logs);
  }

  CommandResult operator()(const agent::Events&) const {
    return view(api::api_get_json(out, path + "/events"), print_agent_events);
  }

  CommandResult operator()(const agent::Approve& c) const {
    auto labels = key_value_object(c.labels);
    if (!labels) return core::fail(std::move(labels).error());
    return outcome(api::api_post_json(out, path + "/approve", JsonValue{{"labels", std::move(*labels)}}),
                   "approved {} agent on {}");
  }

  CommandResult operator()(const agent::Quarantine& c) const {
    return outcome(api::api_post_json(out, path + "/quarantine", JsonValue{{"reason", c.reason}}),
                   "quarantined {} agent on {}");
  }

  CommandResult operator()(const agent::Release&) const {
    return outcome(api::api_delete(out, path + "/quarantine"), "released {} agent on {}");
  }

  CommandResult operator()(const agent::Action& c) const {
    auto data = key_value_object(c.data);
    if (!data) return core::fail(std::move(data).error());
    const JsonValue body{{"data", std::move(*data)}, {"type", core::to_upper_full(c.action)}};
    return view(api::api_post_json(out, path + "/actions", body), print_agent_action);
  }

  CommandResult operator()(const agent::RevokeCredential&) const {
    return outcome(api::api_post_json(out, path + "/revoke-credential", JsonValue::object()),
                   "revoked the credential of the {} agent on {}");
  }

  CommandResult operator()(const agent::Forget&) const {
    return outcome(api::api_delete(out, path), "forgot the {} agent on {}");
  }

  template <class View>
  CommandResult view(core::Result<JsonValue> answer, View print) const {
    if (!answer) return core::fail(std::move(answer).error());
    return done(print(out, *answer));
  }
};

}  // namespace

CommandResult run_agent_command(const grammar::AgentCommand& command, const record::Output& out) {
  return std::visit(
      [&](const auto& c) -> CommandResult {
        if constexpr (std::is_same_v<std::decay_t<decltype(c)>, agent::Enroll>) {
          return enroll::run_agent_enroll(out, c);
        } else {
          const grammar::AgentRef& ref = agent_ref(c);
          auto found = api::resolve_host_agents(out, ref.host, ref.kind);
          if (!found) return core::fail(std::move(found).error());
          auto path = agent_api_path(*found, ref.host);
          if (!path) return core::fail(std::move(path).error());
          return AgentArm{out, *found, ref.host, *path}(c);
        }
      },
      command);
}

}  // namespace kl::cmds::fleet
