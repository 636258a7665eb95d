// The fleet commands: hosts, host, agents, agent (enrollment included),
// placements and releases. The about texts of the agent subcommands and the
// help texts of their arguments are short descriptions of what each does.

#include "kl-commands/grammar/tree_build.hpp"
#include "kl-commands/grammar/values.hpp"

namespace kl::grammar::build {
namespace {

std::vector<ArgSpec> agent_ref_args(std::initializer_list<ArgSpec> more = {}) {
  std::vector<ArgSpec> args{
      positional("host"),
      kind_option().help("Agent kind (needed when the host has agents of several kinds)")};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

AgentRef agent_ref(const Matches& m) { return AgentRef{m.one("host"), m.opt_kind("kind")}; }

CliCommand wrap(AgentCommand command) { return CliCommand(std::move(command)); }

// `agent enroll`: `--token` and `--agent-url` fall back to their environment
// variables; `--reuse` needs `--out`, and `--cert` and `--key` go together.
CommandSpec enroll_command() {
  return leaf(
      "enroll", "Enroll this machine as an agent",
      {positional("agent", ValueKind::EnrollKind),
       option("token").required().env("KELVANE_ENROLLMENT_TOKEN").help(
           "Enrollment token; on the command line it is visible to other users of the machine, prefer the "
           "environment variable"),
       option("cert", ValueKind::Path).needs("key").help(
           "Client certificate (PEM) for the agent listener"),
       option("key", ValueKind::Path).needs("cert").help("Client key (PEM) for the agent listener"),
       option("out", ValueKind::Path).help(
           "Write the environment file here (default: standard output)"),
       flag("reuse").needs("out").help("Keep the --out file while its credential is accepted"),
       option("root", ValueKind::Path).default_value("/").help(
           "Root directory of the files written for Vector"),
       option("ca_file").help("CA file of the agent listener, reported to the server"),
       option("hostname").help("Host name to enroll as (default: this machine's)"),
       option("agent_url").env("KELVACTL_AGENT_URL").help(
           "Agent listener URL (default: the server URL with port 8443 as 8444)")},
      [](auto p) {
        const auto& m = last(p);
        EnrollArgs args;
        args.agent = static_cast<EnrollKind>(
            match_possible_value(enroll_kind_possible_values(), m.one("agent")).value_or(0));
        args.token = m.one("token");
        args.cert = m.opt_path("cert");
        args.key = m.opt_path("key");
        args.out = m.opt_path("out");
        args.reuse = m.flag("reuse");
        args.root = m.path("root");
        args.ca_file = m.opt("ca_file");
        args.hostname = m.opt("hostname");
        args.agent_url = m.opt("agent_url");
        return wrap(agent::Enroll{std::move(args)});
      });
}

CommandSpec agent_command() {
  CommandSpec config = leaf(
      "config", "The configuration of an agent: desired, served or applied",
      agent_ref_args({flag("desired").help("What the agent should run (the default)"),
                      flag("served").help("What was last served to the agent"),
                      flag("applied").help("What the agent reports as applied")}),
      [](auto p) {
        const auto& m = last(p);
        return wrap(agent::Config{agent_ref(m), m.flag("desired"), m.flag("served"),
                                  m.flag("applied")});
      });
  config.groups.push_back(GroupSpec{"which", {"desired", "served", "applied"}, false});
  return group(
      "agent", "One agent of a host",
      {leaf("show", "An agent with its configuration states", agent_ref_args(),
            [](auto p) { return wrap(agent::Show{agent_ref(last(p))}); }),
       std::move(config),
       leaf("logs", "Heartbeat logs; for an Elastic Agent its components and units",
            agent_ref_args({option("level").help("Log level, e.g. warn")}),
            [](auto p) {
              const auto& m = last(p);
              return wrap(agent::Logs{agent_ref(m), m.opt("level")});
            }),
       leaf("events", "Status transitions of an agent", agent_ref_args(),
            [](auto p) { return wrap(agent::Events{agent_ref(last(p))}); }),
       leaf("approve", "Approve a pending enrollment",
            agent_ref_args({positionals("labels").help("KEY=VALUE manual labels")}),
            [](auto p) {
              const auto& m = last(p);
              return wrap(agent::Approve{agent_ref(m), m.list("labels")});
            }),
       leaf("quarantine", "Quarantine an agent",
            agent_ref_args({option("reason").required().help("Why the agent is quarantined")}),
            [](auto p) {
              const auto& m = last(p);
              return wrap(agent::Quarantine{agent_ref(m), m.one("reason")});
            }),
       leaf("release", "Release an agent from quarantine", agent_ref_args(),
            [](auto p) { return wrap(agent::Release{agent_ref(last(p))}); }),
       leaf("action", "Queue an action for an agent",
            agent_ref_args({positional("action").help("Action type, e.g. settings or unenroll"),
                            positionals("data").help("KEY=VALUE data of the action")}),
            [](auto p) {
              const auto& m = last(p);
              return wrap(agent::Action{agent_ref(m), m.one("action"), m.list("data")});
            }),
       leaf("revoke-credential", "Revoke the credential of an agent", agent_ref_args(),
            [](auto p) { return wrap(agent::RevokeCredential{agent_ref(last(p))}); }),
       leaf("forget", "Forget an agent", agent_ref_args(),
            [](auto p) { return wrap(agent::Forget{agent_ref(last(p))}); }),
       enroll_command()});
}

}  // namespace

std::vector<CommandSpec> fleet_commands() {
  std::vector<CommandSpec> out;
  out.push_back(leaf(
      "hosts", "Hosts with their labels; also the way to test a selector",
      {option("selector").help(kSelectorHelp),
       option("kind").help("Host kind (server, client, pod)"),
       option("sort").help("Order: name, kind, owner or last_seen_at; a leading '-' descends")},
      [](auto p) {
        const auto& m = last(p);
        return CliCommand(HostsArgs{m.opt("selector"), m.opt("kind"), m.opt("sort")});
      }));
  out.push_back(group(
      "host", "One host",
      {leaf("show", "Labels by source, agents, matching layers", {positional("host")},
            [](auto p) { return CliCommand(HostCommand(host::Show{last(p).one("host")})); }),
       leaf("label", "Set (KEY=VALUE) or remove (KEY-) manual labels",
            {positional("host"), positionals("labels").help("KEY=VALUE to set, KEY- to remove")},
            [](auto p) {
              const auto& m = last(p);
              return CliCommand(HostCommand(host::Label{m.one("host"), m.list("labels")}));
            }),
       leaf("forget", "Forget the host and revoke its agents' credentials", {positional("host")},
            [](auto p) { return CliCommand(HostCommand(host::Forget{last(p).one("host")})); })}));

  auto agents_filter = [](const Matches& m) {
    return AgentFilter{m.opt("selector"), m.opt_kind("kind"), m.opt("health"), m.opt("sync"),
                       m.opt("version")};
  };
  CommandSpec agents = leaf(
      "agents", "Agent instances",
      {option("selector").help(kSelectorHelp), kind_option().help("Agent kind"), option("health"),
       option("sync"), option("version"),
       option("sort").help("Order: external_id, host_name, kind, health, sync, version, "
                           "applied_revision or last_seen_at; a leading '-' descends")},
      [agents_filter](auto p) {
        const auto& m = last(p);
        return CliCommand(AgentsArgs{agents_filter(m), m.opt("sort"), std::nullopt});
      });
  agents.subcommands.push_back(leaf(
      "summary", "Counts grouped by health, sync, version, revisions or label keys",
      {option("by").required().repeats().split_commas().several_values().help(
           "Keys to group by; each value is split at ','"),
       option("selector").help(kSelectorHelp), kind_option().help("Agent kind")},
      [agents_filter](auto p) {
        const auto& parent = p[p.size() - 2];
        const auto& m = last(p);
        return CliCommand(AgentsArgs{
            agents_filter(parent), parent.opt("sort"),
            AgentsCommand(agents::Summary{m.list("by"), m.opt("selector"), m.opt_kind("kind")})});
      }));
  out.push_back(std::move(agents));
  out.push_back(agent_command());
  out.push_back(leaf("placements", "Placements with their picks and shortfall", {},
                     [](auto) { return CliCommand(PlacementsArgs{}); }));
  out.push_back(leaf("releases", "The release pointer per agent kind", {},
                     [](auto) { return CliCommand(ReleasesArgs{}); }));
  return out;
}

}  // namespace kl::grammar::build
