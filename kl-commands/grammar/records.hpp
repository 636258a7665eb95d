#pragma once
// The argument records of every command: what a parsed command line holds.
// Field names are the argument ids of the command tree and the catalog.
// Texts are UTF-8 as typed; paths keep the operating system's bytes.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kl-core/kinds.hpp"

namespace kl::grammar {

using core::AgentKind;
using Path = std::filesystem::path;

enum class EnrollKind : std::uint8_t { Telegraf, Vector, Helper };
enum class ReviewDecision : std::uint8_t { Approve, Reject, Comment };

// ---- commands ----
struct CommandsArgs {
  bool json = false;
  bool assistant = false;
};

// ---- working copy ----
struct PullArgs {
  std::optional<Path> dir;
  std::optional<std::int64_t> revision;
};
using SpecCommand = std::variant<PullArgs>;
struct StatusArgs {};
struct DiffArgs {
  std::vector<Path> paths;
  bool stat = false;
};
struct LogArgs {
  std::optional<Path> path;
  std::int64_t limit = 20;
};
struct RestoreArgs {
  std::int64_t revision = 0;
  std::vector<Path> paths;
};
struct RebaseArgs {};

// ---- preview ----
struct ValidateArgs {
  std::vector<std::string> paths;
};
struct RenderArgs {
  std::string host;
  std::optional<AgentKind> kind;
  std::optional<std::string> version;
  bool base = false;
};
struct ExplainArgs {
  std::string host;
  std::string key;
  std::optional<AgentKind> kind;
  bool base = false;
};
struct ImpactArgs {
  std::vector<std::string> by;
};

// ---- change sets ----
namespace changeset {
struct Submit {
  std::string message;
};
struct Validate {
  std::optional<std::string> cs;
};
struct Revert {
  std::int64_t rev = 0;
  std::string message;
};
struct List {
  std::optional<std::string> state;
  bool mine = false;
  bool needs_review = false;
};
struct Show {
  std::optional<std::string> cs;
};
struct Review {
  std::string cs;
  ReviewDecision decision = ReviewDecision::Approve;
  std::optional<std::string> message;
  std::vector<std::string> acting_as;
};
struct Merge {
  std::optional<std::string> cs;
  bool rollout = false;
};
struct Close {
  std::optional<std::string> cs;
};
}  // namespace changeset
using ChangesetCommand =
    std::variant<changeset::Submit, changeset::Validate, changeset::Revert, changeset::List,
                 changeset::Show, changeset::Review, changeset::Merge, changeset::Close>;

// ---- fleet ----
struct HostsArgs {
  std::optional<std::string> selector;
  std::optional<std::string> kind;
  std::optional<std::string> sort;
};
namespace host {
struct Show {
  std::string host;
};
struct Label {
  std::string host;
  std::vector<std::string> labels;
};
struct Forget {
  std::string host;
};
}  // namespace host
using HostCommand = std::variant<host::Show, host::Label, host::Forget>;

struct AgentFilter {
  std::optional<std::string> selector;
  std::optional<AgentKind> kind;
  std::optional<std::string> health;
  std::optional<std::string> sync;
  std::optional<std::string> version;
};
namespace agents {
struct Summary {
  std::vector<std::string> by;
  std::optional<std::string> selector;
  std::optional<AgentKind> kind;
};
}  // namespace agents
using AgentsCommand = std::variant<agents::Summary>;
struct AgentsArgs {
  AgentFilter filter;
  std::optional<std::string> sort;
  std::optional<AgentsCommand> command;
};

struct AgentRef {
  std::string host;
  std::optional<AgentKind> kind;
};
struct EnrollArgs {
  EnrollKind agent = EnrollKind::Telegraf;
  std::string token;
  std::optional<Path> cert;
  std::optional<Path> key;
  std::optional<Path> out;
  bool reuse = false;
  Path root = "/";
  std::optional<std::string> ca_file;
  std::optional<std::string> hostname;
  std::optional<std::string> agent_url;
};
namespace agent {
struct Show : AgentRef {};
struct Config {
  AgentRef agent;
  bool desired = false;
  bool served = false;
  bool applied = false;
};
struct Logs {
  AgentRef agent;
  std::optional<std::string> level;
};
struct Events : AgentRef {};
struct Approve {
  AgentRef agent;
  std::vector<std::string> labels;
};
struct Quarantine {
  AgentRef agent;
  std::string reason;
};
struct Release : AgentRef {};
struct Action {
  AgentRef agent;
  std::string action;
  std::vector<std::string> data;
};
struct RevokeCredential : AgentRef {};
struct Forget : AgentRef {};
struct Enroll : EnrollArgs {};
}  // namespace agent
using AgentCommand =
    std::variant<agent::Show, agent::Config, agent::Logs, agent::Events, agent::Approve,
                 agent::Quarantine, agent::Release, agent::Action, agent::RevokeCredential,
                 agent::Forget, agent::Enroll>;

struct PlacementsArgs {};
struct ReleasesArgs {};

// ---- rollouts and pins ----
struct RolloutAct {
  std::string ro;
  std::optional<std::string> reason;
};
namespace rollout {
struct List {
  std::optional<std::string> state;
};
struct Show {
  std::string ro;
};
struct Start {
  AgentKind kind = AgentKind::Telegraf;
  std::optional<std::int64_t> to;
  std::optional<std::string> policy;
};
struct Pause : RolloutAct {};
struct Resume : RolloutAct {};
struct Advance : RolloutAct {};
struct Abort : RolloutAct {};
struct Wait {
  std::string ro;
};
}  // namespace rollout
using RolloutCommand = std::variant<rollout::List, rollout::Show, rollout::Start, rollout::Pause,
                                    rollout::Resume, rollout::Advance, rollout::Abort,
                                    rollout::Wait>;

namespace pin {
struct List {};
struct Create {
  std::int64_t revision = 0;
  std::optional<std::string> selector;
  std::vector<AgentKind> kind;
  std::optional<std::string> agent;
  std::string reason;
  std::optional<std::string> from;
  std::optional<std::string> until;
};
struct Delete {
  std::string id;
};
}  // namespace pin
using PinCommand = std::variant<pin::List, pin::Create, pin::Delete>;

// ---- secrets ----
namespace secret {
struct List {
  std::optional<std::string> owner;
  bool unset = false;
};
struct Show {
  std::string name;
};
struct Set {
  std::string name;
  std::optional<Path> from_file;
  std::optional<std::string> message;
};
struct Disable {
  std::string name;
  std::int64_t version = 0;
};
struct Deliveries {
  std::string name;
};
}  // namespace secret
using SecretCommand =
    std::variant<secret::List, secret::Show, secret::Set, secret::Disable, secret::Deliveries>;

// ---- journeys ----
namespace explore {
struct Start {
  std::optional<std::string> url;
  std::optional<std::string> app;
  std::optional<Path> journey;
  std::vector<std::string> allow;
  std::optional<std::string> viewport;
  std::optional<std::string> runner;
  std::optional<Path> screenshot;
};
struct Do {
  std::optional<std::string> script;
  std::optional<Path> file;
  std::optional<Path> screenshot;
  std::optional<std::string> session;
};
struct Snapshot {
  std::optional<Path> screenshot;
  std::optional<std::string> session;
};
struct Stop {
  std::optional<std::string> session;
};
struct List {};
struct Runners {};
struct Pair {};
}  // namespace explore
using ExploreCommand = std::variant<explore::Start, explore::Do, explore::Snapshot, explore::Stop,
                                    explore::List, explore::Runners, explore::Pair>;

namespace journey {
struct List {
  std::optional<std::string> status;
};
struct Show {
  std::string name;
};
struct Run {
  std::string name;
  std::optional<std::string> runner;
};
struct Runs {
  std::string name;
  bool all = false;
};
struct RunShow {
  std::string run;
  std::optional<Path> evidence;
};
struct Try {
  Path file;
  std::optional<Path> out;
  std::optional<std::string> runner;
};
struct Explore {
  ExploreCommand command;
};
struct ImportChrome {
  std::string name;
  Path file;
  std::optional<std::string> owner;
  std::optional<std::string> selector;
  std::optional<std::string> interval;
};
}  // namespace journey
using JourneyCommand =
    std::variant<journey::List, journey::Show, journey::Run, journey::Runs, journey::RunShow,
                 journey::Try, journey::Explore, journey::ImportChrome>;

// ---- local tools ----
struct TelegrafParseArgs {
  std::optional<std::string> version;
  std::string parser;
  Path config;
  std::optional<std::string> metric_name;
  std::optional<std::string> time;
  std::vector<Path> samples;
};
struct VectorVrlArgs {
  std::optional<std::string> version;
  Path program;
  std::optional<std::string> time;
  std::optional<std::string> timezone;
  std::vector<Path> events;
};
struct MibArgs {
  std::vector<std::string> objects;
  bool telegraf = false;
  std::string instance = "inputs.snmp";
  std::vector<Path> files;
};
struct ImportTelegrafArgs {
  Path dir;
  std::string owner = "admins";
  std::optional<std::string> selector;
  std::int64_t precedence = 400;
  std::string prefix = "layers/imported";
};
struct ImportVectorArgs {
  Path path;
  std::string owner = "admins";
  std::optional<std::string> selector;
  std::int64_t precedence = 400;
  std::string prefix = "layers/imported";
};
using ImportCommand = std::variant<ImportTelegrafArgs, ImportVectorArgs>;

namespace catalog {
struct Search {
  std::string query;
  AgentKind kind = AgentKind::Telegraf;
  std::optional<std::string> version;
};
struct Show {
  AgentKind kind = AgentKind::Telegraf;
  std::string plugin;
  std::optional<std::string> version;
};
}  // namespace catalog
using CatalogCommand = std::variant<catalog::Search, catalog::Show>;

// ---- administration ----
namespace user {
struct List {};
struct Add {
  std::string username;
};
struct Disable {
  std::string user;
};
struct Enable {
  std::string user;
};
}  // namespace user
using UserCommand = std::variant<user::List, user::Add, user::Disable, user::Enable>;

namespace team_member {
struct Add {
  std::string team;
  std::string user;
};
struct Remove {
  std::string team;
  std::string user;
};
}  // namespace team_member
using TeamMemberCommand = std::variant<team_member::Add, team_member::Remove>;

namespace team {
struct List {};
struct Show {
  std::string team;
};
struct Create {
  std::string slug;
  std::optional<std::string> display_name;
  std::optional<std::string> external_id;
};
struct Update {
  std::string team;
  std::optional<std::string> display_name;
  std::optional<std::string> external_id;
};
struct Delete {
  std::string team;
};
struct Member {
  TeamMemberCommand command;
};
}  // namespace team
using TeamCommand = std::variant<team::List, team::Show, team::Create, team::Update, team::Delete,
                                 team::Member>;

namespace role_binding {
struct List {};
struct Create {
  std::optional<std::string> user;
  std::optional<std::string> team;
  std::string role;
  bool tenant = false;
  std::optional<std::string> owner;
  std::optional<std::string> selector;
};
struct Delete {
  std::string id;
};
}  // namespace role_binding
using RoleBindingCommand =
    std::variant<role_binding::List, role_binding::Create, role_binding::Delete>;

namespace service_account {
struct List {};
struct Create {
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> owner;
};
struct Delete {
  std::string account;
};
}  // namespace service_account
using ServiceAccountCommand =
    std::variant<service_account::List, service_account::Create, service_account::Delete>;

namespace token {
struct List {};
struct Create {
  std::string name;
  std::optional<std::string> service_account;
  std::vector<std::string> roles;
  std::optional<std::string> expires;
};
struct Revoke {
  std::string id;
};
}  // namespace token
using TokenCommand = std::variant<token::List, token::Create, token::Revoke>;

namespace enrollment_token {
struct List {};
struct Create {
  std::string name;
  AgentKind kind = AgentKind::Telegraf;
  std::vector<std::string> labels;
  std::optional<std::string> host_kind;
  std::optional<std::string> mode;
  bool requires_approval = false;
  std::optional<std::int64_t> max_uses;
  std::optional<std::string> expires;
};
struct Revoke {
  std::string id;
};
}  // namespace enrollment_token
using EnrollmentTokenCommand =
    std::variant<enrollment_token::List, enrollment_token::Create, enrollment_token::Revoke>;

namespace trust_anchor {
struct List {};
struct Create {
  std::string name;
  Path ca_file;
  std::optional<std::string> crl_url;
  std::optional<std::string> host_mapping;
};
struct Delete {
  std::string id;
};
}  // namespace trust_anchor
using TrustAnchorCommand = std::variant<trust_anchor::List, trust_anchor::Create, trust_anchor::Delete>;

namespace zone {
struct List {};
struct Create {
  std::string cidr;
  std::vector<std::string> labels;
};
struct Delete {
  std::string id;
};
}  // namespace zone
using ZoneCommand = std::variant<zone::List, zone::Create, zone::Delete>;

namespace audit_sink {
struct List {};
struct Create {
  Path file;
};
struct Update {
  std::string id;
  Path file;
};
struct Delete {
  std::string id;
};
}  // namespace audit_sink
using AuditSinkCommand =
    std::variant<audit_sink::List, audit_sink::Create, audit_sink::Update, audit_sink::Delete>;

namespace audit {
struct Events {
  std::optional<std::string> object;
  std::optional<std::string> actor;
  std::optional<std::string> since;
  std::optional<std::string> action;
};
struct Sink {
  AuditSinkCommand command;
};
}  // namespace audit
using AuditCommand = std::variant<audit::Events, audit::Sink>;

namespace providers {
struct Get {};
struct Set {
  Path file;
};
}  // namespace providers
using ProvidersCommand = std::variant<providers::Get, providers::Set>;
namespace assistant {
struct Providers {
  ProvidersCommand command;
};
}  // namespace assistant
using AssistantCommand = std::variant<assistant::Providers>;

namespace tenant {
struct Show {};
}  // namespace tenant
using TenantCommand = std::variant<tenant::Show>;

namespace platform_tenant {
struct List {};
struct Show {
  std::string tenant;
};
struct Update {
  std::string tenant;
  Path file;
};
struct Delete {
  std::string tenant;
};
}  // namespace platform_tenant
using PlatformTenantCommand = std::variant<platform_tenant::List, platform_tenant::Show,
                                           platform_tenant::Update, platform_tenant::Delete>;
namespace platform_catalog {
struct Import {
  Path file;
};
}  // namespace platform_catalog
using PlatformCatalogCommand = std::variant<platform_catalog::Import>;
namespace platform {
struct Tenant {
  PlatformTenantCommand command;
};
struct Catalog {
  PlatformCatalogCommand command;
};
struct Audit {
  std::optional<std::string> tenant;
  std::optional<std::string> action;
};
}  // namespace platform
using PlatformCommand = std::variant<platform::Tenant, platform::Catalog, platform::Audit>;

}  // namespace kl::grammar
