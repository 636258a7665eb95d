#pragma once
// A Transport for the command tests: answers by request path (with query),
// records every request, and builds the run record around string writers.

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kl-commands/cmds/workcopy/spec_tree.hpp"
#include "kl-commands/cmds/workcopy/test/test_support.hpp"
#include "kl-commands/record/output.hpp"
#include "kl-commands/record/transport.hpp"
#include "kl-core/json.hpp"
#include "kl-io/stream.hpp"
#include "tests/support/streams.hpp"

namespace kl::cmds::test_support {

class RouteTransport final : public record::Transport {
 public:
  // The answers for one path, used in order; the last one repeats.
  std::map<std::string, std::deque<record::ApiResponse>> routes;
  std::vector<record::ApiRequest> sent;

  void on(const std::string& path, std::uint16_t status, std::string body) {
    routes[path].push_back(record::ApiResponse{status, {}, std::move(body)});
  }
  void on_json(const std::string& path, const core::JsonValue& body, std::uint16_t status = 200) {
    on(path, status, body.dump());
  }

  std::optional<std::string> server_url() const override { return "https://api.test"; }
  core::Result<record::ApiResponse> send(const record::ApiRequest& request) override {
    sent.push_back(request);
    auto it = routes.find(request.path);
    if (it == routes.end() || it->second.empty()) {
      return record::ApiResponse{404, {}, R"({"title":"Not Found","code":"not_found"})"};
    }
    record::ApiResponse r = it->second.front();
    if (it->second.size() > 1) it->second.pop_front();
    return r;
  }
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (const auto& r : sent) out.push_back(r.path);
    return out;
  }
};

struct CommandRun : kl::test_support::StringStreams {
  std::shared_ptr<RouteTransport> api = std::make_shared<RouteTransport>();

  explicit CommandRun(std::filesystem::path cwd, bool json = false) : StringStreams(json) {
    output.cwd = std::move(cwd);
    output.client = api;
    output.sleep = [](std::chrono::milliseconds) {};
  }
};

inline std::string archive_of(const Tree& tree) {
  std::vector<ArchiveEntry> entries;
  for (const auto& [path, text] : tree) entries.emplace_back(path, text);
  return make_archive(entries);
}

// Answers for revision `rev`: its archive, and (with `latest`) the latest
// revision.
inline void serve_revision(RouteTransport& api, std::int64_t rev, const Tree& tree, bool latest = true) {
  if (latest) api.on_json("/api/v1/spec/revisions/latest", {{"revision", rev}});
  api.on("/api/v1/spec/revisions/" + std::to_string(rev) + "/archive", 200, archive_of(tree));
}

}  // namespace kl::cmds::test_support
