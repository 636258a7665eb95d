#include "kl-commands/cmds/rollout/rollout.hpp"

#include <fmt/format.h>

#include "kl-commands/api/encode.hpp"
#include "kl-commands/api/hosts.hpp"
#include "kl-commands/api/listing.hpp"
#include "kl-commands/api/request.hpp"
#include "kl-commands/cmds/input.hpp"
#include "kl-commands/cmds/rollout/views.hpp"
#include "kl-commands/cmds/workcopy/workcopy.hpp"
#include "kl-commands/output/print.hpp"
#include "kl-commands/output/table.hpp"
#include "kl-commands/output/terminal.hpp"
#include "kl-core/json_util.hpp"
#include "kl-core/kinds.hpp"

namespace kl::cmds::rollout {

namespace g = grammar;
using record::CommandResult;
using record::done;
using record::Output;
using core::JsonValue;

namespace {

// The progress line of one poll: "RO-{number} {state}: stage {name} {state}
// {applied}/{total}" while a stage is under way, else "RO-{number} {state}".
std::string wait_progress_line(const JsonValue& rollout) {
  std::string line = fmt::format("RO-{} {}", output::member_json_text(rollout, "number"),
                                 core::json_string_or_empty(rollout, "state"));
  const JsonValue* stage = current_stage(rollout);
  if (stage == nullptr) return line;
  return line + fmt::format(": stage {} {} {}", output::field_cell(*stage, "name"), output::field_cell(*stage, "state"),
                            stage_applied_text(*stage));
}

// Polls until the rollout completes (0) or halts or is aborted (3). Any other
// state, a missing one included, keeps the wait going; there is no limit on
// the polls, and a failed poll ends the wait with its error.
CommandResult wait_for_rollout(const Output& out, const std::string& path) {
  std::string last_line;
  for (;;) {
    auto rollout = api::api_get_json(out, path);
    if (!rollout) return std::unexpected(std::move(rollout).error());
    std::string line = wait_progress_line(*rollout);
    if (line != last_line) {
      output::print_stderr_line(out, output::for_stderr(out, line));
      last_line = std::move(line);
    }
    const std::string* state = core::json_string_member(*rollout, "state");
    if (state != nullptr && *state == "completed") return done(print_rollout(out, *rollout), 0);
    if (state != nullptr && (*state == "halted" || *state == "aborted")) return done(print_rollout(out, *rollout), 3);
    api::pause(out, out.poll_interval);
  }
}

struct RunRollout {
  const Output& out;

  CommandResult operator()(const g::rollout::List& a) const {
    return done(api::print_all_pages(out, api::path_with_query("/api/v1/rollouts", {{"state", a.state}}),
                                     rollout_table()));
  }

  CommandResult operator()(const g::rollout::Show& a) const {
    auto path = rollout_api_path(a.ro);
    if (!path) return std::unexpected(std::move(path).error());
    auto rollout = api::api_get_json(out, *path);
    if (!rollout) return std::unexpected(std::move(rollout).error());
    return done(print_rollout(out, *rollout));
  }

  CommandResult operator()(const g::rollout::Start& a) const {
    std::int64_t to = 0;
    if (a.to) {
      to = *a.to;
    } else {
      auto latest = latest_revision(out);
      if (!latest) return std::unexpected(std::move(latest).error());
      to = *latest;
    }
    JsonValue body = {{"agent_kind", core::agent_kind_as_str(a.kind)},
                      {"policy", core::text_or_null(a.policy)},
                      {"to_revision", to}};
    auto started = api::api_post_json(out, "/api/v1/rollouts", body);
    if (!started) return std::unexpected(std::move(started).error());
    return done(print_rollout_started(out, *started));
  }

  CommandResult operator()(const g::rollout::Pause& a) const { return rollout_action(a, out, "pause"); }
  CommandResult operator()(const g::rollout::Resume& a) const { return rollout_action(a, out, "resume"); }
  CommandResult operator()(const g::rollout::Advance& a) const { return rollout_action(a, out, "advance"); }
  CommandResult operator()(const g::rollout::Abort& a) const { return rollout_action(a, out, "abort"); }

  // --no-wait plays no part: this command exists to wait.
  CommandResult operator()(const g::rollout::Wait& a) const {
    auto path = rollout_api_path(a.ro);
    if (!path) return std::unexpected(std::move(path).error());
    return wait_for_rollout(out, *path);
  }
};

core::Result<JsonValue> selector_pin_target(const g::pin::Create& a) {
  if (a.kind.empty()) return core::fail("a selector pin needs --kind");
  auto selector = parse_selector_arg(*a.selector);
  if (!selector) return std::unexpected(std::move(selector).error());
  return JsonValue{{"selector", core::selector_to_value(*selector)},
                   {"agent_kinds", core::strings_to_json_array(core::agent_kind_names(a.kind))}};
}

core::Result<JsonValue> agent_pin_target(const Output& out, const g::pin::Create& a) {
  if (a.kind.size() > 1) return core::fail("an agent pin takes one --kind");
  std::optional<core::AgentKind> kind;
  if (!a.kind.empty()) kind = a.kind.front();
  auto agent = api::resolve_host_agents(out, *a.agent, kind);
  if (!agent) return std::unexpected(std::move(agent).error());
  return JsonValue{{"agent_id", core::json_member_or_null(*agent, "id")}};
}

struct RunPin {
  const Output& out;

  CommandResult operator()(const g::pin::List&) const {
    auto listing = api::api_get_first_page(out, "/api/v1/pins");
    if (!listing) return std::unexpected(std::move(listing).error());
    return done(print_pins(out, *listing));
  }

  // Every check comes before the first request; the host lookup of an agent
  // pin is the only request before the POST. The parser already refuses
  // --selector together with --agent.
  CommandResult operator()(const g::pin::Create& a) const {
    if (a.selector.has_value() == a.agent.has_value()) return core::fail("give --selector with --kind, or --agent HOST");
    auto target = a.selector ? selector_pin_target(a) : agent_pin_target(out, a);
    if (!target) return std::unexpected(std::move(target).error());
    JsonValue body = std::move(*target);
    body["revision"] = a.revision;
    body["reason"] = a.reason;
    body["starts_at"] = core::text_or_null(a.from);
    body["expires_at"] = core::text_or_null(a.until);
    auto pin = api::api_post_json(out, "/api/v1/pins", body);
    if (!pin) return std::unexpected(std::move(pin).error());
    return done(print_pin_created(out, *pin));
  }

  CommandResult operator()(const g::pin::Delete& a) const {
    auto segment = api::encode_path_segment(a.id);
    if (!segment) return std::unexpected(std::move(segment).error());
    auto deleted = api::api_delete(out, "/api/v1/pins/" + *segment);
    if (!deleted) return std::unexpected(std::move(deleted).error());
    if (out.json) return done(output::print_json(out, {{"deleted", a.id}}));
    return done(output::print_stdout_line(out, output::for_stdout(out, "deleted pin " + a.id)));
  }
};

}  // namespace

CommandResult rollout_action(const g::RolloutAct& act, const Output& out, std::string_view action) {
  auto path = rollout_api_path(act.ro);
  if (!path) return std::unexpected(std::move(path).error());
  auto answer = api::api_post_json(out, fmt::format("{}/{}", *path, action), {{"reason", core::text_or_null(act.reason)}});
  if (!answer) return std::unexpected(std::move(answer).error());
  return done(print_rollout_state(out, *answer));
}

CommandResult run_rollout(const g::RolloutCommand& args, const Output& out) {
  return std::visit(RunRollout{out}, args);
}

CommandResult run_pin(const g::PinCommand& args, const Output& out) { return std::visit(RunPin{out}, args); }

}  // namespace kl::cmds::rollout
