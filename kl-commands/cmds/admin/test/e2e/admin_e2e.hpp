#pragma once
// The administration commands end to end: each case runs the built kelvactl
// once against a fresh fake server and compares the exact requests (method,
// target and JSON body), standard output, standard error and exit status.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "kl-commands/cmds/changeset/test/e2e/e2e_support.hpp"

namespace kl::e2e {

struct Route {
  std::string method;
  std::string target;
  std::vector<Reply> replies;
};

struct Case {
  std::string name;
  std::vector<std::string> args;
  std::vector<Route> routes;
  std::vector<std::string> requests;  // `req` lines
  // "{work}" stands for the working directory, "{url}" for the server URL.
  std::string out{};
  std::string err{};
  int exit = 0;
  std::vector<std::pair<std::string, std::string>> files{};  // written below {work} first
};

inline Reply json_reply(int status, const char* body) { return Reply::json(status, JsonValue::parse(body)); }
inline Reply ok(const char* body) { return json_reply(200, body); }
inline Reply created(const char* body) { return json_reply(201, body); }
inline Reply empty_reply(int status = 204) { return Reply::text(status, "", "application/json"); }

// What `print_json` writes for the JSON text.
inline std::string pretty(const char* json) { return JsonValue::parse(json).dump(2) + "\n"; }

// The frame of one case; "{work}" and "{url}" in a text stand for its
// working directory and server URL.
class AdminRun : public CommandFrame {
 public:
  std::string expand(std::string text) const {
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"{work}", work.string()},
                                   std::pair<std::string, std::string>{"{url}", server.url()}}) {
      for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
      }
    }
    return text;
  }
};

// Runs the case and checks everything it states; the run is kept for more.
inline void check_case(AdminRun& run, const Case& c) {
  for (const auto& [path, content] : c.files) write_file(run.work / path, content);
  for (const auto& route : c.routes) run.server.on(route.method, route.target, route.replies);
  std::vector<std::string> args;
  for (const std::string& arg : c.args) args.push_back(run.expand(arg));
  auto r = run.run(args);
  EXPECT_EQ(r.exit_code, c.exit) << c.name << "\n" << r.err;
  EXPECT_EQ(r.out, run.expand(c.out)) << c.name;
  EXPECT_EQ(r.err, run.expand(c.err)) << c.name;
  EXPECT_EQ(request_lines(run.server), c.requests) << c.name;
}

inline void check_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    AdminRun run;
    check_case(run, c);
  }
}

inline constexpr const char* kUuid = "0f8fad5b-d9cb-469f-a165-70867728950e";

}  // namespace kl::e2e
