// kl_demo_server: the fake API server with a small scripted tenant, for
// scripts/demo. It listens on 127.0.0.1 at a free port, prints its URL as one
// line on standard output and answers until SIGTERM, SIGINT or SIGHUP, or
// until its parent process ends.
//
// The tenant "acme" has revision 3 of a spec tree (two telegraf Layers), three
// hosts with a telegraf agent each, and state enough for the road a user
// walks: pull, previews, a change set created, validated, submitted, approved
// at once and merged as the next revision, and a rollout of a kind to a
// revision. Every request must carry the token named by
// KL_DEMO_TOKEN ("authorization: Bearer …"); others get 401.
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kl-core/json.hpp"
#include "kl-core/json_util.hpp"
#include "kl-spec/file.hpp"
#include "tests/fake-server/fake_server.hpp"
#include "tests/support/archive.hpp"

namespace {

using kl::core::JsonValue;
using kl::fake_server::FakeServer;
using kl::fake_server::RecordedRequest;
using kl::fake_server::Reply;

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

constexpr const char* kDbLayer = R"(apiVersion = "v1alpha1"
kind = "Layer"

[metadata]
name = "db"
owner = "data"

[spec]
precedence = 200
agentKind = "telegraf"
selector = { matchLabels = { tier = "db" } }

[spec.instances."inputs.disk".options]
ignore_fs = ["tmpfs", "devtmpfs"]
)";

Reply problem(int status, const char* title, const char* code, const std::string& detail) {
  return Reply::json(status, {{"title", title}, {"code", code}, {"detail", detail}});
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

class Tenant {
 public:
  explicit Tenant(std::string token) : token_(std::move(token)) {
    for (const auto& [path, text] :
         {std::pair{"layers/base.toml", kBaseLayer}, std::pair{"layers/db.toml", kDbLayer}}) {
      // The tree is served in canonical form, as the server stores it.
      auto canonical = kl::spec::canonicalize_spec_file(path, text);
      if (!canonical) {
        std::fprintf(stderr, "kl_demo_server: %s does not validate\n", path);
        std::exit(1);
      }
      tree_[path] = *canonical;
    }
    serve_revision();
    route("GET", "/api/v1/tenant", [](const RecordedRequest&) {
      return Reply::json(200, {{"name", "acme"}, {"display_name", "Acme Corp"}});
    });
    route("GET", "/api/v1/spec/revisions/latest",
          [this](const RecordedRequest&) { return Reply::json(200, {{"revision", revision_}}); });
    route("POST", "/api/v1/preview/validate", [this](const RecordedRequest& r) { return preview_validate(r); });
    route("POST", "/api/v1/change-sets", [this](const RecordedRequest& r) { return create_change_set(r); });
    route("GET", "/api/v1/hosts", [this](const RecordedRequest&) { return Reply::json(200, hosts()); });
    route("GET", "/api/v1/agents", [this](const RecordedRequest&) { return Reply::json(200, agents()); });
    route("POST", "/api/v1/rollouts", [this](const RecordedRequest& r) { return start_rollout(r); });
  }

  std::string url() const { return server_.url(); }

 private:
  using Route = std::function<Reply(const RecordedRequest&)>;

  struct ChangeSet {
    JsonValue value;
    JsonValue changes;
  };
  struct Host {
    const char* name;
    const char* owner;
    const char* tier;
    const char* version;
  };
  // The release pointer of every kind: it moves when a rollout completes,
  // which none does here.
  static constexpr std::int64_t kReleased = 3;
  static constexpr Host kHosts[] = {
      {"web-1", "web", "web", "1.30.2"},
      {"db-1", "data", "db", "1.29.5"},
  };

  // Every route checks the token, then runs under the tenant's lock (the
  // server answers each connection on a thread of its own).
  void route(const std::string& method, const std::string& path, Route answer) {
    server_.on(method, path, [this, answer = std::move(answer)](const RecordedRequest& r) {
      const std::string* authorization = r.header("authorization");
      if (!authorization || *authorization != "Bearer " + token_) {
        return problem(401, "Unauthorized", "unauthorized", "the API token is missing or unknown");
      }
      std::lock_guard lock(mutex_);
      return answer(r);
    });
  }

  static std::optional<JsonValue> body_of(const RecordedRequest& r) {
    JsonValue body = JsonValue::parse(r.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) return std::nullopt;
    return body;
  }

  void serve_revision() {
    std::vector<kl::test_support::ArchiveEntry> entries;
    for (const auto& [path, text] : tree_) entries.emplace_back(path, text);
    const std::string archive = kl::test_support::make_archive(entries);
    route("GET", "/api/v1/spec/revisions/" + std::to_string(revision_) + "/archive",
          [archive](const RecordedRequest&) { return Reply::text(200, archive, "application/gzip"); });
  }

  Reply preview_validate(const RecordedRequest& r) {
    auto body = body_of(r);
    if (!body) return problem(400, "Bad Request", "invalid_body", "the body is not a JSON object");
    const JsonValue& changes = kl::core::json_member_or_null(*body, "changes");
    const std::size_t files = changes.is_array() ? changes.size() : 0;
    return Reply::json(200, {{"ok", true},
                             {"checked", {{"files", files}, {"artifacts", agent_count("telegraf")}}},
                             {"diagnostics", JsonValue::array()}});
  }

  Reply create_change_set(const RecordedRequest& r) {
    auto body = body_of(r);
    const JsonValue* changes = body ? kl::core::json_member(*body, "changes") : nullptr;
    const std::string* title = body ? kl::core::json_string_member(*body, "title") : nullptr;
    if (!changes || !changes->is_array() || !title) {
      return problem(422, "Unprocessable Content", "invalid_change_set", "a change set needs a title and changes");
    }
    const std::int64_t number = next_change_set_++;
    const std::string id = "cs-" + std::to_string(number);
    JsonValue cs = {{"id", id},
                    {"number", number},
                    {"title", *title},
                    {"state", "draft"},
                    {"author", "ann"},
                    {"base_revision", kl::core::json_member_or_null(*body, "base_revision")},
                    {"files_changed", changes->size()},
                    {"validated", false},
                    {"approved", false},
                    {"created_at", now_text()}};
    change_sets_[id] = ChangeSet{cs, *changes};
    // A change set is addressed by its id or its number.
    for (const std::string& ref : {id, std::to_string(number)}) {
      const std::string path = "/api/v1/change-sets/" + ref;
      route("GET", path, [this, id](const RecordedRequest&) { return Reply::json(200, change_sets_[id].value); });
      route("GET", path + "/reviews", [](const RecordedRequest&) {
        return Reply::json(200, {{"items", JsonValue::array()}});
      });
      route("POST", path + "/validate", [this, id](const RecordedRequest&) { return validate(id); });
      route("POST", path + "/submit", [this, id](const RecordedRequest& req) { return submit(id, req); });
      route("POST", path + "/merge", [this, id](const RecordedRequest& req) { return merge(id, req); });
    }
    return Reply::json(201, cs);
  }

  // The validation runs at once: its operation has succeeded when first asked.
  Reply validate(const std::string& id) {
    JsonValue& cs = change_sets_[id].value;
    cs["validated"] = true;
    cs["validation"] = {{"ok", true}, {"diagnostics", JsonValue::array()}};
    cs["digest"] = "sha256:" + id + "-" + std::to_string(++digests_);
    const std::string op = "op-" + std::to_string(++operations_);
    route("GET", "/api/v1/operations/" + op, [op](const RecordedRequest&) {
      return Reply::json(200, {{"id", op}, {"kind", "validate"}, {"state", "succeeded"}});
    });
    return Reply::json(202, {{"id", op}, {"kind", "validate"}, {"state", "queued"}});
  }

  // Submitted for review; the owning team approves it right away (its
  // review is not listed), so the next read shows it approved.
  Reply submit(const std::string& id, const RecordedRequest& r) {
    JsonValue& cs = change_sets_[id].value;
    if (auto stale = digest_mismatch(change_sets_[id], r)) return *stale;
    cs["state"] = "in_review";
    JsonValue answer = cs;
    cs["state"] = "approved";
    cs["approved"] = true;
    return Reply::json(200, answer);
  }

  // The change set's files become the next revision.
  Reply merge(const std::string& id, const RecordedRequest& r) {
    ChangeSet& set = change_sets_[id];
    if (auto stale = digest_mismatch(set, r)) return *stale;
    if (set.value["state"] != "approved") {
      return problem(409, "Conflict", "not_approved", "CS-" + set.value["number"].dump() + " is not approved");
    }
    for (const JsonValue& change : set.changes) {
      const std::string* path = kl::core::json_string_member(change, "path");
      const std::string* content = kl::core::json_string_member(change, "content");
      if (!path) continue;
      if (content) {
        tree_[*path] = *content;
      } else {
        tree_.erase(*path);
      }
    }
    ++revision_;
    serve_revision();
    merged_.push_back(set.value["number"]);
    set.value["state"] = "merged";
    // Every layer of this tree is for telegraf, the one kind a merge affects.
    JsonValue rollouts = JsonValue::array();
    if (kl::core::json_member_or_null(*body_of(r), "start_rollout") == true) {
      rollouts.push_back(new_rollout("telegraf", revision_, nullptr));
    }
    return Reply::json(200, {{"revision", revision_}, {"rollouts", rollouts}});
  }

  std::optional<Reply> digest_mismatch(const ChangeSet& set, const RecordedRequest& r) const {
    auto body = body_of(r);
    if (!body || kl::core::json_member_or_null(*body, "digest") != kl::core::json_member_or_null(set.value, "digest")) {
      return problem(412, "Precondition Failed", "stale_digest", "the change set changed since it was read");
    }
    return std::nullopt;
  }

  Reply start_rollout(const RecordedRequest& r) {
    auto body = body_of(r);
    const std::string* kind = body ? kl::core::json_string_member(*body, "agent_kind") : nullptr;
    auto to = body ? kl::core::json_i64(kl::core::json_member_or_null(*body, "to_revision")) : std::nullopt;
    if (!kind || !to) {
      return problem(422, "Unprocessable Content", "invalid_rollout", "a rollout needs agent_kind and to_revision");
    }
    if (*to < 1 || *to > revision_) {
      return problem(422, "Unprocessable Content", "no_revision",
                     "revision " + std::to_string(*to) + " does not exist");
    }
    return Reply::json(201, new_rollout(*kind, *to, kl::core::json_member_or_null(*body, "policy")));
  }

  // A rollout from the released revision: a canary stage of one agent, then
  // the rest. Reading it shows the canary applied and baking.
  JsonValue new_rollout(const std::string& kind, std::int64_t to, const JsonValue& policy) {
    const std::int64_t number = next_rollout_++;
    const std::int64_t total = agent_count(kind);
    JsonValue canary = {{"idx", 0}, {"name", "canary"}, {"state", "rolling"}, {"agents_applied", 0},
                        {"agents_total", std::min<std::int64_t>(total, 1)}, {"bake_time", "5m"}};
    JsonValue rest = {{"idx", 1}, {"name", "fleet"}, {"state", "pending"}, {"agents_applied", 0},
                      {"agents_total", total - std::min<std::int64_t>(total, 1)}, {"bake_time", "10m"}};
    JsonValue rollout = {{"id", "ro-" + std::to_string(number)},
                         {"number", number},
                         {"agent_kind", kind},
                         {"state", "running"},
                         {"from_revision", kReleased},
                         {"to_revision", to},
                         {"current_stage", 0},
                         {"policy", policy.is_string() ? policy : JsonValue("default")},
                         {"change_sets", merged_},
                         {"created_at", now_text()},
                         {"created_by", "ann"},
                         {"stages", {canary, rest}}};
    rollouts_[number] = rollout;
    for (const std::string& ref : {"RO-" + std::to_string(number), std::to_string(number)}) {
      route("GET", "/api/v1/rollouts/" + ref, [this, number](const RecordedRequest&) {
        JsonValue& shown = rollouts_[number];
        JsonValue& first = shown["stages"][0];
        first["state"] = "baking";
        first["agents_applied"] = first["agents_total"];
        first["guardrails"] =
            JsonValue::array({{{"name", "minInSyncRatio"}, {"value", 1.0}, {"threshold", 0.9}, {"ok", true}}});
        return Reply::json(200, shown);
      });
    }
    return rollout;
  }

  JsonValue hosts() const {
    JsonValue items = JsonValue::array();
    for (const Host& h : kHosts) {
      items.push_back({{"name", h.name}, {"kind", "server"}, {"owner", h.owner}, {"last_seen_at", started_},
                       {"labels", {{"stage", "prod"}, {"tier", h.tier}}}});
    }
    return {{"items", items}, {"next_cursor", nullptr}};
  }

  JsonValue agents() const {
    JsonValue items = JsonValue::array();
    for (const Host& h : kHosts) {
      const JsonValue state = {{"revision", kReleased}, {"hash", "9f2c4e71a0b3d5e6"}};
      items.push_back({{"id", "ag-" + std::string(h.name)}, {"host_name", h.name}, {"kind", "telegraf"},
                       {"version", h.version}, {"health", "ok"}, {"sync", "in_sync"}, {"desired", state},
                       {"applied", state}, {"last_seen_at", started_}});
    }
    return {{"items", items}, {"next_cursor", nullptr}};
  }

  std::int64_t agent_count(const std::string& kind) const {
    return kind == "telegraf" ? static_cast<std::int64_t>(std::size(kHosts)) : 0;
  }

  const std::string token_;
  const std::string started_ = now_text();
  std::mutex mutex_;
  std::int64_t revision_ = 3;
  std::map<std::string, std::string> tree_;
  std::map<std::string, ChangeSet> change_sets_;
  std::map<std::int64_t, JsonValue> rollouts_;
  JsonValue merged_ = JsonValue::array();
  std::int64_t next_change_set_ = 12;
  std::int64_t next_rollout_ = 5;
  int operations_ = 0;
  int digests_ = 0;
  // Last, so it stops (and no answer runs any more) before the state goes.
  FakeServer server_;
};

}  // namespace

int main() {
  const char* token = std::getenv("KL_DEMO_TOKEN");
  if (!token || !*token) {
    std::fprintf(stderr, "kl_demo_server: set KL_DEMO_TOKEN to the API token the server accepts\n");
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
