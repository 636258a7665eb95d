// kl_demo_server: the fake API server with one small stateful tenant, for
// scripts/demo and for trying the README's commands by hand. It listens on
// 127.0.0.1 at a free port, prints its URL as one line on standard output and
// answers until SIGTERM, SIGINT or SIGHUP, or until its parent process ends.
//
// The tenant "acme" has revisions 1 to 3 of a spec tree (two telegraf
// Layers), each with its log entry, the two merged change sets and the two
// completed rollouts that made revisions 2 and 3 and moved the telegraf
// release to them, and two hosts with a telegraf agent each. Everything a
// command changes stays changed while the server runs, and every answer is
// read from that one state: change sets are created, edited, validated,
// reviewed, submitted (the owning team approves at once), merged as the next
// revision, rebased, reverted and closed; rollouts move one step on each read
// of the one rollout, and a completed one moves its kind's release. Every
// request must carry the token named by KL_DEMO_TOKEN ("authorization:
// Bearer …"); others get 401. A request the server has no answer for gets
// 404 with a detail that names it.
#include <fnmatch.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "kl-core/ascii.hpp"
#include "kl-core/json.hpp"
#include "kl-core/json_util.hpp"
#include "kl-core/kinds.hpp"
#include "kl-core/selector.hpp"
#include "kl-spec/file.hpp"
#include "tests/fake-server/fake_server.hpp"
#include "tests/support/archive.hpp"

namespace {

using kl::core::JsonValue;
using kl::fake_server::FakeServer;
using kl::fake_server::RecordedRequest;
using kl::fake_server::Reply;

constexpr const char* kUsage = R"(Usage: KL_DEMO_TOKEN=TOKEN kl_demo_server

The demo API server: one small tenant "acme" that kelvactl can walk the
README's road against. It has revisions r1 to r3 of a spec tree (two telegraf
layers), the two merged change sets and the two completed rollouts behind
them, and two hosts (web-1, db-1) with a telegraf agent each. It keeps every
change made to it until it stops: change sets, merges into new revisions,
rollouts (each read of one rollout moves it one step) and releases.

It listens on 127.0.0.1 at a free port and prints its URL as the one line of
its standard output. Every request must carry the token that KL_DEMO_TOKEN
names; kelvactl sends it from KELVACTL_TOKEN. From the repository root:

  KL_DEMO_TOKEN=demo build/tests/fake-server/kl_demo_server &
  KELVACTL_TOKEN=demo build/kelvactl/kelvactl login URL --context demo

with the URL it printed. It answers until SIGTERM, SIGINT or SIGHUP, or until
the process that started it ends (so it stops with its shell).
)";

// The spec tree of revision 1; revisions 2 and 3 add and then edit the db
// tier's layer.
constexpr const char* kBaseLayer = R"(apiVersion = "v1alpha1"
kind = "Layer"

[metadata]
name = "base"
owner = "platform"
description = "CPU metrics of every host"

[spec]
precedence = 100
agentKind = "telegraf"
selector = {}

[spec.instances."inputs.cpu".options]
percpu = false
totalcpu = true

[spec.instances."settings.agent".options]
interval = "10s"
)";

// The db tier's layer, ignoring the file systems given (a TOML array).
std::string db_layer(std::string_view ignored) {
  return fmt::format(R"(apiVersion = "v1alpha1"
kind = "Layer"

[metadata]
name = "db"
owner = "data"

[spec]
precedence = 200
agentKind = "telegraf"
selector = {{ matchLabels = {{ tier = "db" }} }}

[spec.instances."inputs.disk".options]
ignore_fs = {}
)",
                     ignored);
}

constexpr const char* kBasePath = "layers/base.toml";
constexpr const char* kDbPath = "layers/db.toml";

// The user the token stands for.
constexpr const char* kMe = "ann";

Reply problem(int status, const char* title, const char* code, const std::string& detail) {
  return Reply::json(status, {{"title", title}, {"code", code}, {"detail", detail}});
}
Reply bad_request(const char* code, const std::string& detail) { return problem(400, "Bad Request", code, detail); }
Reply not_found(const std::string& detail) { return problem(404, "Not Found", "not_found", detail); }
Reply conflict(const char* code, const std::string& detail) { return problem(409, "Conflict", code, detail); }
Reply unprocessable(const char* code, const std::string& detail) {
  return problem(422, "Unprocessable Content", code, detail);
}

// Now as the API writes times: "2025-01-02T03:04:05.000Z".
std::string now_text() {
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S.000Z", &utc);
  return text;
}

std::optional<std::int64_t> to_int(std::string_view text) {
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

// The number of a reference as the client may write it: "12", "CS-12" or the
// id "cs-12" (with the prefix given, either case).
std::optional<std::int64_t> reference_number(std::string_view ref, std::string_view prefix) {
  if (ref.size() > prefix.size() && ref[prefix.size()] == '-' &&
      kl::core::equals_ignoring_ascii_case(ref.substr(0, prefix.size()), prefix)) {
    ref.remove_prefix(prefix.size() + 1);
  }
  return to_int(ref);
}

// A stand-in for the hash of an agent's rendered configuration: the same for
// the same kind and revision (FNV-1a).
std::string config_hash(std::string_view kind, std::int64_t revision) {
  std::uint64_t h = 14695981039346656037ull;
  for (unsigned char c : fmt::format("{}@r{}", kind, revision)) h = (h ^ c) * 1099511628211ull;
  return fmt::format("{:016x}", h);
}

using Labels = std::map<std::string, std::string>;

bool matches(const kl::core::Selector& selector, const Labels& labels) {
  for (const auto& [key, value] : selector.match_labels) {
    auto it = labels.find(key);
    if (it == labels.end() || it->second != value) return false;
  }
  for (const kl::core::SelectorExpression& e : selector.match_expressions) {
    auto it = labels.find(e.key);
    const bool has = it != labels.end();
    auto any_value = [&](auto pred) { return has && std::ranges::any_of(e.values, pred); };
    auto numeric = [&](auto cmp) {
      if (!has || e.values.size() != 1) return false;
      auto a = to_int(it->second), b = to_int(e.values[0]);
      return a && b && cmp(*a, *b);
    };
    using Op = kl::core::SelectorOperator;
    bool ok = false;
    switch (e.op) {
      case Op::In: ok = any_value([&](const std::string& v) { return v == it->second; }); break;
      case Op::NotIn: ok = !any_value([&](const std::string& v) { return v == it->second; }); break;
      case Op::Exists: ok = has; break;
      case Op::DoesNotExist: ok = !has; break;
      case Op::Glob:
        ok = any_value([&](const std::string& v) { return fnmatch(v.c_str(), it->second.c_str(), 0) == 0; });
        break;
      case Op::NotGlob:
        ok = !any_value([&](const std::string& v) { return fnmatch(v.c_str(), it->second.c_str(), 0) == 0; });
        break;
      case Op::Gt: ok = numeric(std::greater<>()); break;
      case Op::Lt: ok = numeric(std::less<>()); break;
    }
    if (!ok) return false;
  }
  return true;
}

// One request as the tenant reads it: the path after "/api/v1/" in segments,
// the decoded query pairs and the body, when it is a JSON object.
struct Request {
  const RecordedRequest& raw;
  std::vector<std::string> segments;
  std::optional<JsonValue> body;

  const std::string* param(const std::string& key) const {
    auto it = raw.params.find(key);
    return it == raw.params.end() ? nullptr : &it->second;
  }
};

using Tree = std::map<std::string, std::string>;
// A change set's or a revision's changes: path to new content, or nothing
// for a removed file.
using Changes = std::map<std::string, std::optional<std::string>>;

struct Revision {
  std::int64_t number = 0;
  Tree tree;
  std::string created_at;
  std::string created_by;
  std::optional<std::int64_t> change_set;
  std::string message;
};

struct ChangeSet {
  std::int64_t number = 0;
  std::string title;
  std::string author;
  std::string state = "draft";
  std::int64_t base = 0;
  Changes changes;
  bool validated = false;
  bool approved = false;
  std::string digest;
  std::string created_at;
  std::optional<std::int64_t> merged_revision;
  std::optional<std::int64_t> reverts;
  std::vector<JsonValue> reviews;
};

struct Agent {
  std::string host;
  std::string kind;
  std::string version;
};

struct Host {
  std::string name;
  std::string owner;
  Labels labels;
};

struct Release {
  std::int64_t revision = 0;
  std::optional<std::int64_t> rollout;
  std::string set_at;
};

// A rollout in steps: 0 the canary stage rolling, 1 the canary applied and
// baking, 2 the fleet stage rolling, 3 completed.
struct Rollout {
  std::int64_t number = 0;
  std::string kind;
  std::string state = "running";
  std::int64_t from = 0;
  std::int64_t to = 0;
  int step = 0;
  JsonValue policy;
  std::string created_at;
  std::vector<std::string> canary;  // host names
  std::vector<std::string> fleet;
};
constexpr int kCompleted = 3;

class Tenant {
 public:
  explicit Tenant(std::string token) : token_(std::move(token)) {
    seed();
    server_.otherwise([this](const RecordedRequest& r) { return answer(r); });
  }

  std::string url() const { return server_.url(); }

 private:
  using Captures = std::vector<std::string>;
  using Handler = Reply (Tenant::*)(const Request&, const Captures&);
  struct Route {
    const char* method;
    const char* pattern;  // segments after "/api/v1/"; "{}" takes any one
    Handler handler;
  };

  static std::span<const Route> routes() {
    static constexpr Route kRoutes[] = {
        {"GET", "tenant", &Tenant::get_tenant},
        {"GET", "me", &Tenant::get_me},
        {"GET", "spec/revisions/latest", &Tenant::get_latest},
        {"GET", "spec/revisions", &Tenant::list_revisions},
        {"GET", "spec/history", &Tenant::get_history},
        {"GET", "spec/revisions/{}", &Tenant::get_revision},
        {"GET", "spec/revisions/{}/archive", &Tenant::get_archive},
        {"GET", "spec/revisions/{}/files", &Tenant::get_files},
        {"POST", "preview/validate", &Tenant::preview_validate},
        {"GET", "operations/{}", &Tenant::get_operation},
        {"GET", "change-sets", &Tenant::list_change_sets},
        {"POST", "change-sets", &Tenant::create_change_set},
        {"GET", "change-sets/{}", &Tenant::get_change_set},
        {"PATCH", "change-sets/{}", &Tenant::rename_change_set},
        {"GET", "change-sets/{}/files", &Tenant::get_change_set_files},
        {"PATCH", "change-sets/{}/files", &Tenant::edit_change_set_files},
        {"GET", "change-sets/{}/reviews", &Tenant::list_reviews},
        {"POST", "change-sets/{}/reviews", &Tenant::add_review},
        {"POST", "change-sets/{}/validate", &Tenant::validate_change_set},
        {"POST", "change-sets/{}/submit", &Tenant::submit_change_set},
        {"POST", "change-sets/{}/merge", &Tenant::merge_change_set},
        {"POST", "change-sets/{}/close", &Tenant::close_change_set},
        {"POST", "change-sets/{}/rebase", &Tenant::rebase_change_set},
        {"GET", "hosts", &Tenant::list_hosts},
        {"GET", "hosts/{}", &Tenant::get_host},
        {"GET", "agents", &Tenant::list_agents},
        {"GET", "agents/summary", &Tenant::agents_summary},
        {"GET", "agents/{}", &Tenant::get_agent},
        {"GET", "releases", &Tenant::list_releases},
        {"GET", "placements", &Tenant::list_placements},
        {"GET", "rollouts", &Tenant::list_rollouts},
        {"POST", "rollouts", &Tenant::start_rollout},
        {"GET", "rollouts/{}", &Tenant::get_rollout},
        {"POST", "rollouts/{}/{}", &Tenant::act_on_rollout},
    };
    return kRoutes;
  }

  // The token first, then the route, under the tenant's lock (the server
  // answers each connection on a thread of its own).
  Reply answer(const RecordedRequest& r) {
    const std::string* authorization = r.header("authorization");
    if (!authorization || *authorization != "Bearer " + token_) {
      return problem(401, "Unauthorized", "unauthorized", "the API token is missing or unknown");
    }
    Request q{r, {}, std::nullopt};
    constexpr std::string_view kPrefix = "/api/v1/";
    if (r.path.starts_with(kPrefix)) {
      std::string_view rest = std::string_view(r.path).substr(kPrefix.size());
      for (std::size_t at = 0; at <= rest.size();) {
        std::size_t end = std::min(rest.find('/', at), rest.size());
        q.segments.emplace_back(rest.substr(at, end - at));
        at = end + 1;
      }
    }
    JsonValue body = JsonValue::parse(r.body, nullptr, false);
    if (!body.is_discarded() && body.is_object()) q.body = std::move(body);

    std::lock_guard lock(mutex_);
    for (const Route& route : routes()) {
      if (r.method != route.method) continue;
      if (auto captures = match(route.pattern, q.segments)) return (this->*route.handler)(q, *captures);
    }
    return not_served(q);
  }

  static Reply not_served(const Request& q) {
    return not_found(fmt::format("the demo server does not serve {} {}", q.raw.method, q.raw.path));
  }

  static std::optional<Captures> match(std::string_view pattern, const std::vector<std::string>& segments) {
    Captures captures;
    std::size_t i = 0;
    for (std::size_t at = 0; at <= pattern.size(); ++i) {
      std::size_t end = std::min(pattern.find('/', at), pattern.size());
      std::string_view part = pattern.substr(at, end - at);
      if (i >= segments.size()) return std::nullopt;
      if (part == "{}") {
        if (segments[i].empty()) return std::nullopt;
        captures.push_back(segments[i]);
      } else if (part != segments[i]) {
        return std::nullopt;
      }
      at = end + 1;
    }
    if (i != segments.size()) return std::nullopt;
    return captures;
  }

  // ---- the seeded state ----------------------------------------------------

  void seed() {
    hosts_ = {{"web-1", "web", {{"stage", "prod"}, {"tier", "web"}}},
              {"db-1", "data", {{"stage", "prod"}, {"tier", "db"}}}};
    agents_ = {{"web-1", "telegraf", "1.30.2"}, {"db-1", "telegraf", "1.29.5"}};

    Tree tree = {{kBasePath, canonical(kBasePath, kBaseLayer)}};
    revisions_.push_back({1, tree, "2025-01-06T09:00:00.000Z", kMe, std::nullopt, "CPU metrics of every host"});
    seed_merge(10, "Disk metrics of the db tier", "bob", {{kDbPath, canonical(kDbPath, db_layer(R"(["tmpfs"])"))}},
               "2025-01-13T10:00:00.000Z");
    seed_merge(11, "Keep devtmpfs out of the disk metrics", kMe,
               {{kDbPath, canonical(kDbPath, db_layer(R"(["tmpfs", "devtmpfs"])"))}}, "2025-01-20T11:00:00.000Z");
    for (kl::core::AgentKind kind : kl::core::all_agent_kinds) {
      releases_[std::string(kl::core::agent_kind_as_str(kind))] = {latest(), std::nullopt,
                                                                   revisions_.back().created_at};
    }
    // The rollouts that took the telegraf agents to revisions 2 and 3.
    for (std::int64_t to : {2, 3}) {
      Rollout& ro = add_rollout("telegraf", to - 1, to, JsonValue("default"));
      ro.created_at = revision(to)->created_at;
      complete(ro);
      releases_["telegraf"].set_at = ro.created_at;
    }
  }

  // A change set, merged at once as the next revision.
  void seed_merge(std::int64_t number, std::string title, std::string author, Changes changes, std::string at) {
    ChangeSet cs;
    cs.number = number;
    cs.title = std::move(title);
    cs.author = std::move(author);
    cs.base = latest();
    cs.changes = std::move(changes);
    cs.validated = cs.approved = true;
    cs.digest = fmt::format("sha256:cs-{}-1", number);
    cs.created_at = at;
    change_sets_[number] = std::move(cs);
    merge(change_sets_[number], at);
    next_change_set_ = number + 1;
  }

  static std::string canonical(const std::string& path, const std::string& text) {
    auto c = kl::spec::canonicalize_spec_file(path, text);
    if (!c) {
      std::fprintf(stderr, "kl_demo_server: %s does not validate\n", path.c_str());
      std::exit(1);
    }
    return *c;
  }

  // ---- the spec tree -------------------------------------------------------

  std::int64_t latest() const { return revisions_.back().number; }

  const Revision* revision(std::int64_t n) const {
    return n >= 1 && n <= latest() ? &revisions_[static_cast<std::size_t>(n - 1)] : nullptr;
  }

  // "latest" or a number.
  const Revision* revision(std::string_view ref) const {
    if (ref == "latest") return &revisions_.back();
    auto n = to_int(ref);
    return n ? revision(*n) : nullptr;
  }

  static Reply no_revision(std::string_view ref) { return not_found(fmt::format("revision {} does not exist", ref)); }

  static JsonValue revision_json(const Revision& rev) {
    return {{"revision", rev.number},
            {"created_at", rev.created_at},
            {"created_by", rev.created_by},
            {"change_set", rev.change_set ? JsonValue(*rev.change_set) : JsonValue(nullptr)},
            {"message", rev.message},
            {"files", rev.tree.size()}};
  }

  // "added", "modified" or "deleted" when the revision changed the file.
  std::optional<std::string> change_of(const Revision& rev, const std::string& path) const {
    const Tree empty;
    const Tree& before = rev.number > 1 ? revision(rev.number - 1)->tree : empty;
    auto now = rev.tree.find(path), was = before.find(path);
    if (now == rev.tree.end()) return was == before.end() ? std::nullopt : std::optional<std::string>("deleted");
    if (was == before.end()) return "added";
    if (was->second != now->second) return "modified";
    return std::nullopt;
  }

  static std::size_t limit_of(const Request& q) {
    const std::string* text = q.param("limit");
    auto n = text ? to_int(*text) : std::nullopt;
    return n && *n > 0 ? static_cast<std::size_t>(*n) : 20;
  }

  Reply get_tenant(const Request&, const Captures&) {
    return Reply::json(200, {{"name", "acme"}, {"display_name", "Acme Corp"}});
  }

  Reply get_me(const Request&, const Captures&) {
    return Reply::json(200, {{"id", kMe}, {"name", "Ann"}, {"email", "ann@acme.example"}});
  }

  Reply get_latest(const Request&, const Captures&) { return Reply::json(200, {{"revision", latest()}}); }

  // Newest first.
  Reply list_revisions(const Request& q, const Captures&) {
    JsonValue items = JsonValue::array();
    for (auto it = revisions_.rbegin(); it != revisions_.rend() && items.size() < limit_of(q); ++it) {
      items.push_back(revision_json(*it));
    }
    return Reply::json(200, {{"items", items}, {"next_cursor", nullptr}});
  }

  Reply get_history(const Request& q, const Captures&) {
    const std::string* path = q.param("path");
    if (!path) return bad_request("invalid_query", "the history needs a path");
    JsonValue items = JsonValue::array();
    for (auto it = revisions_.rbegin(); it != revisions_.rend() && items.size() < limit_of(q); ++it) {
      if (auto change = change_of(*it, *path)) {
        JsonValue entry = revision_json(*it);
        entry["change"] = *change;
        items.push_back(std::move(entry));
      }
    }
    return Reply::json(200, {{"items", items}, {"next_cursor", nullptr}});
  }

  Reply get_revision(const Request&, const Captures& c) {
    const Revision* rev = revision(c[0]);
    return rev ? Reply::json(200, revision_json(*rev)) : no_revision(c[0]);
  }

  Reply get_archive(const Request&, const Captures& c) {
    const Revision* rev = revision(c[0]);
    if (!rev) return no_revision(c[0]);
    std::vector<kl::test_support::ArchiveEntry> entries;
    for (const auto& [path, text] : rev->tree) entries.emplace_back(path, text);
    return Reply::text(200, kl::test_support::make_archive(entries), "application/gzip");
  }

  // One file (as TOML when asked for it) with `path`; otherwise the spec
  // objects of the revision, those that apply to the host of `matches_host`
  // when it is given.
  Reply get_files(const Request& q, const Captures& c) {
    const Revision* rev = revision(c[0]);
    if (!rev) return no_revision(c[0]);
    if (const std::string* path = q.param("path")) {
      auto it = rev->tree.find(*path);
      if (it == rev->tree.end()) return not_found(fmt::format("r{} has no file {}", rev->number, *path));
      const std::string* accept = q.raw.header("accept");
      if (accept && *accept == "application/toml") return Reply::text(200, it->second, "application/toml");
      return Reply::json(200, {{"path", *path}, {"content", it->second}});
    }
    const Host* host = nullptr;
    if (const std::string* name = q.param("matches_host")) {
      host = find_host(*name);
      if (!host) return no_host(*name);
    }
    JsonValue items = JsonValue::array();
    for (const auto& [path, text] : rev->tree) {
      auto valid = kl::spec::validate_spec_file(path, text);
      if (!valid) continue;
      JsonValue item = {{"path", path},
                        {"kind", kl::core::spec_kind_as_str(valid->object.kind)},
                        {"name", valid->object.metadata.name}};
      if (const auto* layer = std::get_if<kl::spec::LayerSpec>(&valid->object.spec)) {
        if (host && !matches(layer->selector, host->labels)) continue;
        item["agent_kind"] = kl::core::agent_kind_as_str(layer->agent_kind);
        item["precedence"] = layer->precedence;
      } else if (host) {
        continue;
      }
      items.push_back(std::move(item));
    }
    return Reply::json(200, {{"items", items}, {"next_cursor", nullptr}});
  }

  // The agent kinds whose layers the changes touch, before or after.
  std::set<std::string> kinds_of(const Changes& changes, const Tree& before) const {
    std::set<std::string> kinds;
    auto add = [&](const std::string& path, const std::string& text) {
      auto valid = kl::spec::validate_spec_file(path, text);
      if (!valid) return;
      if (const auto* layer = std::get_if<kl::spec::LayerSpec>(&valid->object.spec)) {
        kinds.emplace(kl::core::agent_kind_as_str(layer->agent_kind));
      }
    };
    for (const auto& [path, content] : changes) {
      if (content) add(path, *content);
      if (auto it = before.find(path); it != before.end()) add(path, it->second);
    }
    return kinds;
  }

  Reply preview_validate(const Request& q, const Captures&) {
    if (!q.body) return bad_request("invalid_body", "the body is not a JSON object");
    const JsonValue& changes = kl::core::json_member_or_null(*q.body, "changes");
    const std::size_t files = changes.is_array() ? changes.size() : 0;
    return Reply::json(200, {{"ok", true},
                             {"checked", {{"files", files}, {"artifacts", agents_of("telegraf").size()}}},
                             {"diagnostics", JsonValue::array()}});
  }

  Reply get_operation(const Request&, const Captures& c) {
    auto it = operations_.find(c[0]);
    if (it == operations_.end()) return not_found(fmt::format("no operation {}", c[0]));
    return Reply::json(200, it->second);
  }

  // ---- change sets ---------------------------------------------------------

  ChangeSet* find_change_set(std::string_view ref) {
    auto n = reference_number(ref, "cs");
    auto it = n ? change_sets_.find(*n) : change_sets_.end();
    return it == change_sets_.end() ? nullptr : &it->second;
  }

  static Reply no_change_set(std::string_view ref) { return not_found(fmt::format("no change set {}", ref)); }

  static std::string label(const ChangeSet& cs) { return fmt::format("CS-{}", cs.number); }

  JsonValue change_set_json(const ChangeSet& cs) const {
    JsonValue v = {{"id", fmt::format("cs-{}", cs.number)},
                   {"number", cs.number},
                   {"title", cs.title},
                   {"state", cs.state},
                   {"author", cs.author},
                   {"base_revision", cs.base},
                   {"files_changed", cs.changes.size()},
                   {"validated", cs.validated},
                   {"approved", cs.approved},
                   {"created_at", cs.created_at}};
    if (!cs.digest.empty()) v["digest"] = cs.digest;
    if (cs.validated) v["validation"] = {{"ok", true}, {"diagnostics", JsonValue::array()}};
    if (cs.merged_revision) v["merged_revision"] = *cs.merged_revision;
    if (cs.reverts) v["revert_revision"] = *cs.reverts;
    return v;
  }

  // Sets the changes against the change set's base: a change that gives a
  // file its base content (or removes a file the base lacks) is none.
  void apply_changes(ChangeSet& cs, const JsonValue& changes) {
    const Tree& base = revision(cs.base)->tree;
    for (const JsonValue& change : kl::core::json_array_elements(changes)) {
      const std::string* path = kl::core::json_string_member(change, "path");
      if (!path) continue;
      std::optional<std::string> content = kl::core::json_optional_string(change, "content");
      auto in_base = base.find(*path);
      const bool same = in_base == base.end() ? !content : content && *content == in_base->second;
      if (same) {
        cs.changes.erase(*path);
      } else {
        cs.changes[*path] = std::move(content);
      }
    }
  }

  // What the change set was validated and reviewed at is gone.
  void edited(ChangeSet& cs) {
    cs.validated = cs.approved = false;
    if (cs.state == "in_review" || cs.state == "approved" || cs.state == "changes_requested") cs.state = "draft";
    cs.digest = fmt::format("sha256:cs-{}-{}", cs.number, ++digests_);
    for (JsonValue& review : cs.reviews) review["current"] = false;
  }

  Reply list_change_sets(const Request& q, const Captures&) {
    const std::string* state = q.param("state");
    const std::string* author = q.param("author");
    const std::string* needs_review = q.param("needs_review_by_me");
    JsonValue items = JsonValue::array();
    for (auto it = change_sets_.rbegin(); it != change_sets_.rend(); ++it) {
      const ChangeSet& cs = it->second;
      if (state && cs.state != *state) continue;
      if (author && cs.author != *author) continue;
      if (needs_review && *needs_review == "true" && (cs.state != "in_review" || cs.author == kMe)) continue;
      items.push_back(change_set_json(cs));
    }
    return Reply::json(200, {{"items", items}, {"next_cursor", nullptr}});
  }

  // A draft from changes on the latest revision, or one that undoes a
  // revision (`revert_revision`).
  Reply create_change_set(const Request& q, const Captures&) {
    const std::string* title = q.body ? kl::core::json_string_member(*q.body, "title") : nullptr;
    if (!title) return unprocessable("invalid_change_set", "a change set needs a title");
    ChangeSet cs;
    cs.number = next_change_set_;
    cs.title = *title;
    cs.author = kMe;
    cs.created_at = now_text();
    cs.digest = fmt::format("sha256:cs-{}-{}", cs.number, ++digests_);
    if (const JsonValue* reverted = kl::core::json_member(*q.body, "revert_revision")) {
      auto n = kl::core::json_i64(*reverted);
      const Revision* rev = n ? revision(*n) : nullptr;
      if (!rev || rev->number == 1) {
        return unprocessable("no_revision",
                             fmt::format("revision {} cannot be reverted", kl::core::compact_json_text(*reverted)));
      }
      cs.base = latest();
      cs.reverts = rev->number;
      JsonValue undo = JsonValue::array();
      const Tree& before = revision(rev->number - 1)->tree;
      for (const auto& [path, text] : rev->tree) {
        if (!change_of(*rev, path)) continue;
        auto was = before.find(path);
        const JsonValue content = was != before.end() ? JsonValue(was->second) : JsonValue(nullptr);
        undo.push_back({{"path", path}, {"content", content}});
      }
      for (const auto& [path, text] : before) {
        if (!rev->tree.count(path)) undo.push_back({{"path", path}, {"content", text}});
      }
      apply_changes(cs, undo);
    } else {
      const JsonValue* changes = kl::core::json_member(*q.body, "changes");
      auto base = kl::core::json_i64(kl::core::json_member_or_null(*q.body, "base_revision"));
      if (!changes || !changes->is_array()) return unprocessable("invalid_change_set", "a change set needs changes");
      if (!base || !revision(*base)) return unprocessable("no_revision", "the base revision does not exist");
      cs.base = *base;
      apply_changes(cs, *changes);
    }
    ++next_change_set_;
    ChangeSet& stored = change_sets_[cs.number] = std::move(cs);
    return Reply::json(201, change_set_json(stored));
  }

  Reply get_change_set(const Request&, const Captures& c) {
    ChangeSet* cs = find_change_set(c[0]);
    return cs ? Reply::json(200, change_set_json(*cs)) : no_change_set(c[0]);
  }

  enum class Digest { unchecked, checked };

  // The change set of the path when it is still open (merged and closed ones
  // cannot change) and, with `Digest::checked`, the request names its
  // current digest; otherwise the answer that refuses.
  std::expected<ChangeSet*, Reply> open_change_set(const Request& q, const Captures& c, Digest digest) {
    ChangeSet* cs = find_change_set(c[0]);
    if (!cs) return std::unexpected(no_change_set(c[0]));
    if (cs->state == "merged" || cs->state == "closed") {
      return std::unexpected(conflict("change_set_done", label(*cs) + " is " + cs->state));
    }
    if (digest == Digest::checked &&
        (!q.body || kl::core::json_member_or_null(*q.body, "digest") != JsonValue(cs->digest))) {
      return std::unexpected(
          problem(412, "Precondition Failed", "stale_digest", "the change set changed since it was read"));
    }
    return cs;
  }

  Reply rename_change_set(const Request& q, const Captures& c) {
    auto open = open_change_set(q, c, Digest::unchecked);
    if (!open) return open.error();
    ChangeSet* cs = *open;
    const std::string* title = q.body ? kl::core::json_string_member(*q.body, "title") : nullptr;
    if (!title) return unprocessable("invalid_change_set", "a change set needs a title");
    cs->title = *title;
    return Reply::json(200, change_set_json(*cs));
  }

  Reply get_change_set_files(const Request& q, const Captures& c) {
    ChangeSet* cs = find_change_set(c[0]);
    if (!cs) return no_change_set(c[0]);
    const std::string* with = q.param("include_content");
    const bool content = !with || *with != "false";
    const Tree& base = revision(cs->base)->tree;
    JsonValue items = JsonValue::array();
    for (const auto& [path, text] : cs->changes) {
      JsonValue item = {{"path", path}, {"change", !text ? "deleted" : base.count(path) ? "modified" : "added"}};
      if (content) item["content"] = text ? JsonValue(*text) : JsonValue(nullptr);
      items.push_back(std::move(item));
    }
    return Reply::json(200, {{"items", items}});
  }

  Reply edit_change_set_files(const Request& q, const Captures& c) {
    auto open = open_change_set(q, c, Digest::unchecked);
    if (!open) return open.error();
    ChangeSet* cs = *open;
    const JsonValue* changes = q.body ? kl::core::json_member(*q.body, "changes") : nullptr;
    if (!changes || !changes->is_array()) return unprocessable("invalid_change_set", "the edit needs changes");
    apply_changes(*cs, *changes);
    edited(*cs);
    return Reply::json(200, change_set_json(*cs));
  }

  Reply list_reviews(const Request&, const Captures& c) {
    ChangeSet* cs = find_change_set(c[0]);
    if (!cs) return no_change_set(c[0]);
    return Reply::json(200, {{"items", cs->reviews}});
  }

  Reply add_review(const Request& q, const Captures& c) {
    auto open = open_change_set(q, c, Digest::checked);
    if (!open) return open.error();
    ChangeSet* cs = *open;
    const std::string decision = kl::core::json_string_or_empty(*q.body, "decision");
    if (decision != "approve" && decision != "reject" && decision != "comment") {
      return unprocessable("invalid_review", "a review's decision is approve, reject or comment");
    }
    JsonValue teams = kl::core::json_member_or_null(*q.body, "acting_teams");
    if (!teams.is_array()) teams = JsonValue::array({"platform"});
    JsonValue review = {{"id", fmt::format("rv-{}", ++reviews_)},
                        {"reviewer", kMe},
                        {"decision", decision},
                        {"acting_teams", teams},
                        {"current", true},
                        {"created_at", now_text()},
                        {"comment", kl::core::json_member_or_null(*q.body, "comment")}};
    cs->reviews.push_back(review);
    if (decision == "approve" && cs->state == "in_review") {
      cs->state = "approved";
      cs->approved = true;
    } else if (decision == "reject" && (cs->state == "in_review" || cs->state == "approved")) {
      cs->state = "changes_requested";
      cs->approved = false;
    }
    return Reply::json(201, review);
  }

  // The validation runs at once: its operation has succeeded when first asked.
  Reply validate_change_set(const Request& q, const Captures& c) {
    auto open = open_change_set(q, c, Digest::unchecked);
    if (!open) return open.error();
    ChangeSet* cs = *open;
    cs->validated = true;
    const std::string op = fmt::format("op-{}", operations_.size() + 1);
    operations_[op] = {{"id", op}, {"kind", "validate"}, {"state", "succeeded"}};
    return Reply::json(202, {{"id", op}, {"kind", "validate"}, {"state", "queued"}});
  }

  // Submitted for review; the owning team approves it right away (its
  // review is not listed), so the next read shows it approved.
  Reply submit_change_set(const Request& q, const Captures& c) {
    auto open = open_change_set(q, c, Digest::checked);
    if (!open) return open.error();
    ChangeSet* cs = *open;
    if (!cs->validated) return conflict("not_validated", label(*cs) + " has not passed validation");
    cs->state = "in_review";
    JsonValue answer = change_set_json(*cs);
    cs->state = "approved";
    cs->approved = true;
    return Reply::json(200, answer);
  }

  // The change set's changes on top of the latest revision become the next
  // revision.
  void merge(ChangeSet& cs, const std::string& at) {
    Tree tree = revisions_.back().tree;
    for (const auto& [path, content] : cs.changes) {
      if (!content) {
        tree.erase(path);
        continue;
      }
      // The server keeps the canonical form of a file that validates.
      auto c = kl::spec::canonicalize_spec_file(path, *content);
      tree[path] = c ? *c : *content;
    }
    revisions_.push_back({latest() + 1, std::move(tree), at, cs.author, cs.number, cs.title});
    cs.state = "merged";
    cs.merged_revision = latest();
  }

  Reply merge_change_set(const Request& q, const Captures& c) {
    auto open = open_change_set(q, c, Digest::checked);
    if (!open) return open.error();
    ChangeSet* cs = *open;
    if (!cs->approved) return conflict("not_approved", label(*cs) + " is not approved");
    if (cs->base != latest()) {
      return conflict("stale_base", fmt::format("{} is based on r{} and the latest revision is r{}; rebase it",
                                                label(*cs), cs->base, latest()));
    }
    const std::set<std::string> kinds = kinds_of(cs->changes, revisions_.back().tree);
    merge(*cs, now_text());
    JsonValue rollouts = JsonValue::array();
    if (kl::core::json_member_is_true(*q.body, "start_rollout")) {
      for (const std::string& kind : kinds) {
        if (running_rollout(kind)) continue;
        rollouts.push_back(rollout_json(add_rollout(kind, releases_[kind].revision, latest(), JsonValue("default"))));
      }
    }
    return Reply::json(200, {{"revision", latest()}, {"rollouts", rollouts}});
  }

  Reply close_change_set(const Request& q, const Captures& c) {
    auto open = open_change_set(q, c, Digest::unchecked);
    if (!open) return open.error();
    ChangeSet* cs = *open;
    cs->state = "closed";
    return Reply::json(200, change_set_json(*cs));
  }

  Reply rebase_change_set(const Request& q, const Captures& c) {
    auto open = open_change_set(q, c, Digest::unchecked);
    if (!open) return open.error();
    ChangeSet* cs = *open;
    auto onto = q.body ? kl::core::json_i64(kl::core::json_member_or_null(*q.body, "onto")) : std::nullopt;
    if (!onto || !revision(*onto)) return unprocessable("no_revision", "the revision to rebase onto does not exist");
    JsonValue changes = JsonValue::array();
    for (const auto& [path, content] : cs->changes) {
      changes.push_back({{"path", path}, {"content", content ? JsonValue(*content) : JsonValue(nullptr)}});
    }
    cs->base = *onto;
    cs->changes.clear();
    apply_changes(*cs, changes);
    edited(*cs);
    return Reply::json(200, change_set_json(*cs));
  }

  // ---- hosts and agents ----------------------------------------------------

  const Host* find_host(std::string_view name) const {
    auto it = std::ranges::find(hosts_, name, &Host::name);
    return it == hosts_.end() ? nullptr : &*it;
  }

  static Reply no_host(std::string_view name) { return not_found(fmt::format("no host {}", name)); }

  std::vector<const Agent*> agents_of(std::string_view kind) const {
    std::vector<const Agent*> found;
    for (const Agent& a : agents_) {
      if (a.kind == kind) found.push_back(&a);
    }
    return found;
  }

  // The revision an agent runs: its kind's release, or the target of a
  // rollout under way once the agent's stage has applied it.
  std::int64_t agent_revision(const Agent& a) const {
    if (const Rollout* ro = running_rollout(a.kind)) {
      if (ro->step >= 1 && std::ranges::find(ro->canary, a.host) != ro->canary.end()) return ro->to;
    }
    return releases_.at(a.kind).revision;
  }

  JsonValue agent_json(const Agent& a) const {
    const std::int64_t rev = agent_revision(a);
    const JsonValue state = {{"revision", rev}, {"hash", config_hash(a.kind, rev)}};
    JsonValue v = {{"id", "ag-" + a.host}, {"host_name", a.host},     {"kind", a.kind},
                   {"version", a.version}, {"health", "ok"},          {"sync", "in_sync"},
                   {"desired", state},     {"applied", state},        {"pending_approval", false},
                   {"quarantined", false}, {"last_seen_at", started_}};
    if (const Rollout* ro = running_rollout(a.kind)) v["rollout_id"] = fmt::format("ro-{}", ro->number);
    return v;
  }

  JsonValue host_json(const Host& h) const {
    return {{"name", h.name}, {"kind", "server"}, {"owner", h.owner}, {"last_seen_at", started_}, {"labels", h.labels}};
  }

  // The selector of the query; an error answer when it does not parse.
  static std::optional<Reply> read_selector(const Request& q, kl::core::Selector& selector) {
    const std::string* text = q.param("selector");
    if (!text) return std::nullopt;
    auto parsed = kl::core::parse_short_selector(*text);
    if (!parsed) return bad_request("invalid_selector", "invalid selector: " + parsed.error().text());
    selector = std::move(*parsed);
    return std::nullopt;
  }

  // Sorts by the member `key` of the items ("-key" descends); the keys a
  // listing allows are given.
  static std::optional<Reply> sort_items(const Request& q, std::vector<JsonValue>& items,
                                         std::span<const std::string_view> keys, std::string_view what) {
    const std::string* sort = q.param("sort");
    if (!sort) return std::nullopt;
    std::string_view key = *sort;
    const bool descending = key.starts_with('-');
    if (descending) key.remove_prefix(1);
    if (std::ranges::find(keys, key) == keys.end()) {
      return bad_request("invalid_sort", fmt::format("{} cannot be sorted by {}", what, *sort));
    }
    const JsonValue::json_pointer pointer(key == "applied_revision" ? "/applied/revision" : "/" + std::string(key));
    std::ranges::stable_sort(items, [&](const JsonValue& a, const JsonValue& b) {
      const JsonValue& x = a.contains(pointer) ? a.at(pointer) : JsonValue();
      const JsonValue& y = b.contains(pointer) ? b.at(pointer) : JsonValue();
      return descending ? y < x : x < y;
    });
    return std::nullopt;
  }

  static JsonValue listing(std::vector<JsonValue> items) {
    return {{"items", std::move(items)}, {"next_cursor", nullptr}};
  }

  Reply list_hosts(const Request& q, const Captures&) {
    kl::core::Selector selector;
    if (auto bad = read_selector(q, selector)) return *bad;
    const std::string* kind = q.param("kind");
    std::vector<JsonValue> items;
    for (const Host& h : hosts_) {
      if (matches(selector, h.labels) && (!kind || *kind == "server")) items.push_back(host_json(h));
    }
    static constexpr std::string_view kKeys[] = {"name", "kind", "owner", "last_seen_at"};
    if (auto bad = sort_items(q, items, kKeys, "hosts")) return *bad;
    return Reply::json(200, listing(std::move(items)));
  }

  Reply get_host(const Request&, const Captures& c) {
    const Host* h = find_host(c[0]);
    if (!h) return no_host(c[0]);
    JsonValue v = host_json(*h);
    JsonValue sources = JsonValue::array();
    for (const auto& [key, value] : h->labels) {
      sources.push_back({{"key", key}, {"value", value}, {"source", "agent"}, {"effective", true}});
    }
    v["label_sources"] = std::move(sources);
    JsonValue agents = JsonValue::array();
    for (const Agent& a : agents_) {
      if (a.host == h->name) agents.push_back(agent_json(a));
    }
    v["agents"] = std::move(agents);
    return Reply::json(200, v);
  }

  // The agents that the query's selector (on their host's labels) and kind
  // pick, with the members of `equal` as given.
  std::optional<Reply> filtered_agents(const Request& q, std::span<const char* const> equal,
                                       std::vector<JsonValue>& items) const {
    kl::core::Selector selector;
    if (auto bad = read_selector(q, selector)) return *bad;
    for (const Agent& a : agents_) {
      if (!matches(selector, find_host(a.host)->labels)) continue;
      JsonValue v = agent_json(a);
      const bool picked = std::ranges::all_of(equal, [&](const char* key) {
        const std::string* want = q.param(key);
        return !want || kl::core::json_string_or_empty(v, key) == *want;
      });
      if (picked) items.push_back(std::move(v));
    }
    return std::nullopt;
  }

  Reply list_agents(const Request& q, const Captures&) {
    static constexpr const char* kEqual[] = {"kind", "health", "sync", "version"};
    std::vector<JsonValue> items;
    if (auto bad = filtered_agents(q, kEqual, items)) return *bad;
    static constexpr std::string_view kKeys[] = {"external_id", "host_name",        "kind",        "health", "sync",
                                                 "version",     "applied_revision", "last_seen_at"};
    if (auto bad = sort_items(q, items, kKeys, "agents")) return *bad;
    return Reply::json(200, listing(std::move(items)));
  }

  // Counts by agent members (kind, health, sync, version, desired_revision,
  // applied_revision) or, for any other key, the host's label.
  Reply agents_summary(const Request& q, const Captures&) {
    const std::string* group_by = q.param("group_by");
    if (!group_by || group_by->empty()) return bad_request("invalid_query", "the summary needs group_by");
    std::vector<std::string> keys;
    for (std::size_t at = 0; at <= group_by->size();) {
      std::size_t end = std::min(group_by->find(',', at), group_by->size());
      keys.push_back(group_by->substr(at, end - at));
      at = end + 1;
    }
    static constexpr const char* kEqual[] = {"kind"};
    std::vector<JsonValue> agents;
    if (auto bad = filtered_agents(q, kEqual, agents)) return *bad;
    std::map<JsonValue, std::int64_t> counts;
    for (const JsonValue& a : agents) {
      JsonValue key = JsonValue::object();
      for (const std::string& k : keys) {
        if (k == "desired_revision" || k == "applied_revision") {
          key[k] = a.at(k.substr(0, k.find('_'))).at("revision");
        } else if (a.contains(k)) {
          key[k] = a.at(k);
        } else {
          const Labels& labels = find_host(kl::core::json_string_or_empty(a, "host_name"))->labels;
          auto it = labels.find(k);
          key[k] = it == labels.end() ? JsonValue(nullptr) : JsonValue(it->second);
        }
      }
      ++counts[key];
    }
    JsonValue groups = JsonValue::array();
    for (const auto& [key, count] : counts) groups.push_back({{"key", key}, {"count", count}});
    return Reply::json(200, {{"groups", groups}, {"total", agents.size()}});
  }

  Reply get_agent(const Request&, const Captures& c) {
    for (const Agent& a : agents_) {
      if ("ag-" + a.host == c[0]) return Reply::json(200, agent_json(a));
    }
    return not_found(fmt::format("no agent {}", c[0]));
  }

  Reply list_releases(const Request&, const Captures&) {
    std::vector<JsonValue> items;
    for (kl::core::AgentKind k : kl::core::all_agent_kinds) {
      const std::string kind(kl::core::agent_kind_as_str(k));
      const Release& r = releases_.at(kind);
      items.push_back({{"agent_kind", kind},
                       {"revision", r.revision},
                       {"rollout_id", r.rollout ? JsonValue(fmt::format("ro-{}", *r.rollout)) : JsonValue(nullptr)},
                       {"set_at", r.set_at}});
    }
    return Reply::json(200, listing(std::move(items)));
  }

  // The tree has no Placement.
  Reply list_placements(const Request&, const Captures&) { return Reply::json(200, listing({})); }

  // ---- rollouts ------------------------------------------------------------

  Rollout& add_rollout(const std::string& kind, std::int64_t from, std::int64_t to, JsonValue policy) {
    Rollout ro;
    ro.number = next_rollout_++;
    ro.kind = kind;
    ro.from = from;
    ro.to = to;
    ro.policy = std::move(policy);
    ro.created_at = now_text();
    for (const Agent* a : agents_of(kind)) (ro.canary.empty() ? ro.canary : ro.fleet).push_back(a->host);
    return rollouts_[ro.number] = std::move(ro);
  }

  const Rollout* running_rollout(std::string_view kind) const {
    for (const auto& [number, ro] : rollouts_) {
      if (ro.kind == kind && (ro.state == "running" || ro.state == "paused")) return &ro;
    }
    return nullptr;
  }

  void complete(Rollout& ro) {
    ro.step = kCompleted;
    ro.state = "completed";
    releases_[ro.kind] = {ro.to, ro.number, now_text()};
  }

  void step(Rollout& ro) {
    if (++ro.step >= kCompleted) complete(ro);
  }

  JsonValue rollout_json(const Rollout& ro) const {
    auto stage = [&](int idx, const char* name, const std::vector<std::string>& hosts, const char* state, bool applied,
                     const char* bake) {
      JsonValue s = {{"idx", idx},
                     {"name", name},
                     {"state", state},
                     {"agents_applied", applied ? hosts.size() : 0},
                     {"agents_total", hosts.size()},
                     {"bake_time", bake}};
      if (applied) {
        s["guardrails"] =
            JsonValue::array({{{"name", "minInSyncRatio"}, {"value", 1.0}, {"threshold", 0.9}, {"ok", true}}});
      }
      return s;
    };
    const char* canary = ro.step == 0 ? "rolling" : ro.step == 1 ? "baking" : "completed";
    const char* fleet = ro.step <= 1 ? "pending" : ro.step == 2 ? "rolling" : "completed";
    // The change sets merged since the rollout's first revision, up to its last.
    JsonValue change_sets = JsonValue::array();
    for (std::int64_t n = ro.from + 1; n <= ro.to; ++n) {
      if (const Revision* rev = revision(n); rev && rev->change_set) change_sets.push_back(*rev->change_set);
    }
    return {{"id", fmt::format("ro-{}", ro.number)},
            {"number", ro.number},
            {"agent_kind", ro.kind},
            {"state", ro.state},
            {"from_revision", ro.from},
            {"to_revision", ro.to},
            {"current_stage", ro.step >= 2 ? 1 : 0},
            {"policy", ro.policy},
            {"change_sets", change_sets},
            {"created_at", ro.created_at},
            {"created_by", kMe},
            {"stages",
             {stage(0, "canary", ro.canary, canary, ro.step >= 1, "5m"),
              stage(1, "fleet", ro.fleet, fleet, ro.step >= kCompleted, "10m")}}};
  }

  Rollout* find_rollout(std::string_view ref) {
    auto n = reference_number(ref, "ro");
    auto it = n ? rollouts_.find(*n) : rollouts_.end();
    return it == rollouts_.end() ? nullptr : &it->second;
  }

  static Reply no_rollout(std::string_view ref) { return not_found(fmt::format("no rollout {}", ref)); }

  // Newest first.
  Reply list_rollouts(const Request& q, const Captures&) {
    const std::string* state = q.param("state");
    std::vector<JsonValue> items;
    for (auto it = rollouts_.rbegin(); it != rollouts_.rend(); ++it) {
      if (!state || it->second.state == *state) items.push_back(rollout_json(it->second));
    }
    return Reply::json(200, listing(std::move(items)));
  }

  Reply start_rollout(const Request& q, const Captures&) {
    const std::string* kind = q.body ? kl::core::json_string_member(*q.body, "agent_kind") : nullptr;
    auto to = q.body ? kl::core::json_i64(kl::core::json_member_or_null(*q.body, "to_revision")) : std::nullopt;
    if (!kind || !to) return unprocessable("invalid_rollout", "a rollout needs agent_kind and to_revision");
    if (!kl::core::agent_kind_from_str(*kind)) return unprocessable("invalid_rollout", "unknown agent kind " + *kind);
    if (!revision(*to)) return unprocessable("no_revision", fmt::format("revision {} does not exist", *to));
    if (const Rollout* running = running_rollout(*kind)) {
      return conflict("rollout_running", fmt::format("RO-{} is {} for {}", running->number, running->state, *kind));
    }
    const JsonValue& policy = kl::core::json_member_or_null(*q.body, "policy");
    Rollout& ro =
        add_rollout(*kind, releases_.at(*kind).revision, *to, policy.is_string() ? policy : JsonValue("default"));
    return Reply::json(201, rollout_json(ro));
  }

  // Each read of a running rollout moves it one step.
  Reply get_rollout(const Request&, const Captures& c) {
    Rollout* ro = find_rollout(c[0]);
    if (!ro) return no_rollout(c[0]);
    if (ro->state == "running") step(*ro);
    return Reply::json(200, rollout_json(*ro));
  }

  Reply act_on_rollout(const Request& q, const Captures& c) {
    Rollout* ro = find_rollout(c[0]);
    if (!ro) return no_rollout(c[0]);
    const std::string& action = c[1];
    const bool under_way = ro->state == "running" || ro->state == "paused";
    auto refuse = [&] {
      return conflict("rollout_state", fmt::format("RO-{} is {}; it cannot {}", ro->number, ro->state, action));
    };
    if (action == "pause") {
      if (ro->state != "running") return refuse();
      ro->state = "paused";
    } else if (action == "resume") {
      if (ro->state != "paused") return refuse();
      ro->state = "running";
    } else if (action == "advance") {
      if (!under_way) return refuse();
      step(*ro);
    } else if (action == "abort") {
      if (!under_way) return refuse();
      ro->state = "aborted";
    } else {
      return not_served(q);
    }
    return Reply::json(200, rollout_json(*ro));
  }

  const std::string token_;
  const std::string started_ = now_text();
  std::mutex mutex_;
  std::vector<Revision> revisions_;
  std::map<std::int64_t, ChangeSet> change_sets_;
  std::vector<Host> hosts_;
  std::vector<Agent> agents_;
  std::map<std::string, Release> releases_;
  std::map<std::int64_t, Rollout> rollouts_;
  std::map<std::string, JsonValue> operations_;
  std::int64_t next_change_set_ = 1;
  std::int64_t next_rollout_ = 3;
  int digests_ = 0;
  int reviews_ = 0;
  // Last, so it stops (and no answer runs any more) before the state goes.
  FakeServer server_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc > 1) {
    std::fprintf(stderr, "kl_demo_server: unexpected argument %s (see kl_demo_server --help)\n", argv[1]);
    return 2;
  }
  const char* token = std::getenv("KL_DEMO_TOKEN");
  if (!token || !*token) {
    std::fprintf(stderr, "kl_demo_server: set KL_DEMO_TOKEN to the API token the server accepts (see --help)\n");
    return 2;
  }
  // The signals that end the server are taken with sigwait; they are blocked
  // before the server's threads start, which inherit the mask.
  sigset_t stop;
  sigemptyset(&stop);
  for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&stop, s);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  // A parent that ends without stopping the server (killed) stops it too.
  const pid_t parent = getppid();
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != parent) return 0;

  Tenant tenant(token);
  std::printf("%s\n", tenant.url().c_str());
  std::fflush(stdout);
  int signal = 0;
  sigwait(&stop, &signal);
  return 0;
}
