// The rollout, pin, secret and journey commands.

#include "kl-commands/grammar/tree_build.hpp"

namespace kl::grammar::build {
namespace {

std::vector<ArgSpec> rollout_act_args() { return {positional("ro"), option("reason")}; }
RolloutAct rollout_act(const Matches& m) { return RolloutAct{m.one("ro"), m.opt("reason")}; }
CliCommand wrap_rollout(RolloutCommand c) { return CliCommand(std::move(c)); }

}  // namespace

CommandSpec rollout_command() {
  return group(
      "rollout", "Rollouts",
      {leaf("list", "Rollouts", {option("state")},
            [](auto p) { return wrap_rollout(rollout::List{last(p).opt("state")}); }),
       leaf("show", "Stages with agents and guardrail values", {positional("ro")},
            [](auto p) { return wrap_rollout(rollout::Show{last(p).one("ro")}); }),
       leaf("start", "Start a rollout (default: to the latest revision)",
            {positional("kind", ValueKind::AgentKind), option("to", ValueKind::Int),
             option("policy")},
            [](auto p) {
              const auto& m = last(p);
              return wrap_rollout(rollout::Start{m.kind("kind"), m.opt_i64("to"), m.opt("policy")});
            }),
       leaf("pause", "Pause a rollout", rollout_act_args(),
            [](auto p) { return wrap_rollout(rollout::Pause{rollout_act(last(p))}); }),
       leaf("resume", "Resume a paused or halted rollout", rollout_act_args(),
            [](auto p) { return wrap_rollout(rollout::Resume{rollout_act(last(p))}); }),
       leaf("advance", "Advance to the next stage", rollout_act_args(),
            [](auto p) { return wrap_rollout(rollout::Advance{rollout_act(last(p))}); }),
       leaf("abort", "Abort a rollout", rollout_act_args(),
            [](auto p) { return wrap_rollout(rollout::Abort{rollout_act(last(p))}); }),
       leaf("wait", "Wait until the rollout completes (exit 0), halts or is aborted (exit 3)",
            {positional("ro")},
            [](auto p) { return wrap_rollout(rollout::Wait{last(p).one("ro")}); })});
}

CommandSpec pin_command() {
  auto wrap = [](PinCommand c) { return CliCommand(std::move(c)); };
  return group(
      "pin", "Pins",
      {leaf("list", "Pins, including scheduled ones", {}, [wrap](auto) { return wrap(pin::List{}); }),
       leaf("create", "Pin agents to a revision",
            {option("revision", ValueKind::Int).required(), option("selector").conflicts("agent"),
             option("kind", ValueKind::AgentKind).repeats(),
             option("agent").conflicts("selector").help("Pin one agent (host name)"),
             option("reason").required(), option("from").help("Start time (RFC 3339)"),
             option("until").help("End time (RFC 3339)")},
            [wrap](auto p) {
              const auto& m = last(p);
              return wrap(pin::Create{m.i64("revision"), m.opt("selector"), m.kinds("kind"),
                                      m.opt("agent"), m.one("reason"), m.opt("from"),
                                      m.opt("until")});
            }),
       leaf("delete", "Remove a pin; its agents follow the release again", {positional("id")},
            [wrap](auto p) { return wrap(pin::Delete{last(p).one("id")}); })});
}

CommandSpec secret_command() {
  auto wrap = [](SecretCommand c) { return CliCommand(std::move(c)); };
  return group(
      "secret", "Secret values",
      {leaf("list", "Secrets with owner, current version and use; never values",
            {option("owner"), flag("unset").help("Only referenced secrets without a value")},
            [wrap](auto p) {
              const auto& m = last(p);
              return wrap(secret::List{m.opt("owner"), m.flag("unset")});
            }),
       leaf("show", "Versions and the agents that reference it", {positional("name")},
            [wrap](auto p) { return wrap(secret::Show{last(p).one("name")}); }),
       leaf("set", "Write a new version, read from stdin or a file",
            {positional("name"), option("from_file", ValueKind::Path),
             option("message").short_name('m')},
            [wrap](auto p) {
              const auto& m = last(p);
              return wrap(secret::Set{m.one("name"), m.opt_path("from_file"), m.opt("message")});
            }),
       leaf("disable", "Disable a version; agents fall back to the previous one",
            {positional("name"), positional("version", ValueKind::Int)},
            [wrap](auto p) {
              const auto& m = last(p);
              return wrap(secret::Disable{m.one("name"), m.i64("version")});
            }),
       leaf("deliveries", "Delivery audit", {positional("name")},
            [wrap](auto p) { return wrap(secret::Deliveries{last(p).one("name")}); })},
      /*help_subcommand=*/true);
}

namespace {

const char* const kRunnerHelp =
    "Exploration runner: host name or agent id (default: picked by the server)";

CliCommand wrap_explore(ExploreCommand c) {
  return CliCommand(JourneyCommand(journey::Explore{std::move(c)}));
}

CommandSpec explore_command() {
  return group(
      "explore", "Explore a target on an exploration runner",
      {leaf("start", "Open a session at URL, or at a Journey file's startUrl",
            {positional("url").optional().conflicts("app"),
             option("app").conflicts("url").help(
                 "Start this app on a runner that explores desktop apps (instead of a URL)"),
             option("journey", ValueKind::Path)
                 .help("Take startUrl, allowHosts and viewport (or the app) from this Journey file"),
             option("allow").repeats().value_name("HOST").help(
                 "Allowed host besides the start URL's (repeatable; *.example.com for "
                 "subdomains)"),
             option("viewport").help("Viewport WIDTHxHEIGHT (default 1280x800)"),
             option("runner").help(kRunnerHelp),
             option("screenshot", ValueKind::Path)
                 .value_name("FILE")
                 .help("Save a screenshot of the page (PNG)")},
            [](auto p) {
              const auto& m = last(p);
              return wrap_explore(explore::Start{m.opt("url"), m.opt("app"), m.opt_path("journey"),
                                                 m.list("allow"), m.opt("viewport"),
                                                 m.opt("runner"), m.opt_path("screenshot")});
            }),
       leaf("do", "Run a script fragment against the session's page",
            {positional("script").optional().help(
                 "Journey API calls, e.g. 'app.click({ role: \"button\", name: \"Next\" })'"),
             option("file", ValueKind::Path).help("Read the fragment from this file instead"),
             option("screenshot", ValueKind::Path)
                 .value_name("FILE")
                 .help("Save a screenshot of the page after the fragment (PNG)"),
             option("session")},
            [](auto p) {
              const auto& m = last(p);
              return wrap_explore(explore::Do{m.opt("script"), m.opt_path("file"),
                                              m.opt_path("screenshot"), m.opt("session")});
            }),
       leaf("snapshot", "The page without acting",
            {option("screenshot", ValueKind::Path).value_name("FILE"), option("session")},
            [](auto p) {
              const auto& m = last(p);
              return wrap_explore(explore::Snapshot{m.opt_path("screenshot"), m.opt("session")});
            }),
       leaf("stop", "End the session", {option("session")},
            [](auto p) { return wrap_explore(explore::Stop{last(p).opt("session")}); }),
       leaf("list", "Your open sessions", {}, [](auto) { return wrap_explore(explore::List{}); }),
       leaf("runners", "Exploration runners you may use", {},
            [](auto) { return wrap_explore(explore::Runners{}); }),
       leaf("pair", "A pairing code and the command that lends this computer as your exploration "
                    "runner",
            {}, [](auto) { return wrap_explore(explore::Pair{}); })},
      /*help_subcommand=*/true);
}

}  // namespace

CommandSpec journey_command() {
  auto wrap = [](JourneyCommand c) { return CliCommand(std::move(c)); };
  return group(
      "journey", "Journeys",
      {leaf("list", "Journeys with runners and latest results", {option("status")},
            [wrap](auto p) { return wrap(journey::List{last(p).opt("status")}); }),
       leaf("show", "A journey", {positional("name")},
            [wrap](auto p) { return wrap(journey::Show{last(p).one("name")}); }),
       leaf("run", "Run a journey now on its runners, or one",
            {positional("name"),
             option("runner").help(
                 "One runner: host name or agent id (default: all runners of the journey)")},
            [wrap](auto p) {
              const auto& m = last(p);
              return wrap(journey::Run{m.one("name"), m.opt("runner")});
            }),
       leaf("runs", "Failed runs of a journey",
            {positional("name"), flag("all").help("Also passed runs")},
            [wrap](auto p) {
              const auto& m = last(p);
              return wrap(journey::Runs{m.one("name"), m.flag("all")});
            }),
       leaf("run-show", "A run; --evidence downloads screenshot and snapshot",
            {positional("run"), option("evidence", ValueKind::Path)},
            [wrap](auto p) {
              const auto& m = last(p);
              return wrap(journey::RunShow{m.one("run"), m.opt_path("evidence")});
            }),
       leaf("try", "Run a Journey file once on an exploration runner",
            {positional("file", ValueKind::Path),
             option("out", ValueKind::Path)
                 .help("Write result.json, a snapshot per step and the last screenshot here"),
             option("runner").help(kRunnerHelp)},
            [wrap](auto p) {
              const auto& m = last(p);
              return wrap(journey::Try{m.path("file"), m.opt_path("out"), m.opt("runner")});
            }),
       explore_command(),
       leaf("import-chrome", "Convert a Chrome Recorder export into a Journey file",
            {positional("name"), positional("file", ValueKind::Path),
             option("owner").help("Owner team (default: a placeholder to fill in)"),
             option("selector").help("Runner selector in the short form"), option("interval")},
            [wrap](auto p) {
              const auto& m = last(p);
              return wrap(journey::ImportChrome{m.one("name"), m.path("file"), m.opt("owner"),
                                                m.opt("selector"), m.opt("interval")});
            })},
      /*help_subcommand=*/true);
}

}  // namespace kl::grammar::build
