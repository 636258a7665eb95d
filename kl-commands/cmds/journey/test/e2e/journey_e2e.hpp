#pragma once
// The journey end-to-end tests' frame: kelvactl run in a temporary directory
// against the fake server.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kl-core/json.hpp"
#include "tests/e2e/command_e2e.hpp"
#include "tests/fake-server/fake_server.hpp"
#include "tests/support/files.hpp"
#include "tests/support/fixtures.hpp"

namespace kl::e2e {

namespace fs = std::filesystem;
using core::JsonValue;
using fake_server::RecordedRequest;
using fake_server::Reply;
using test_support::read_file;
using test_support::write_file;

class JourneyE2e : public CommandE2eTest {
 protected:
  // Standard output a pseudo-terminal.
  ChildResult run_on_terminal(std::vector<std::string> args) {
    return run_child(KELVACTL_BINARY, args, env, "", work.string(), Terminals{true, false});
  }
  ChildResult run_json(std::vector<std::string> args, const fs::path& cwd = {}) {
    args.insert(args.begin(), {"-o", "json"});
    return run(std::move(args), cwd);
  }

  // `work` becomes a working copy of revision 5.
  void make_working_copy() { write_file(work / ".kelvane/base.json", "{\n  \"revision\": 5\n}\n"); }

  // The one request sent; fails the test when there was not exactly one.
  RecordedRequest only_request() {
    auto sent = server.requests();
    EXPECT_EQ(sent.size(), 1u);
    return sent.empty() ? RecordedRequest{} : sent.front();
  }

  static JsonValue body_of(const RecordedRequest& r) { return JsonValue::parse(r.body); }
};

// A valid browser Journey document.
inline std::string journey_toml(std::string_view name = "checkout") {
  return "apiVersion = \"v1alpha1\"\nkind = \"Journey\"\n\n[metadata]\nname = \"" + std::string(name) +
         "\"\nowner = \"web\"\n\n[spec]\ninterval = \"5m\"\ntimeout = \"30s\"\n"
         "selector = { matchLabels = { role = \"synthetic-runner\" } }\n"
         "browser = { allowHosts = [\"shop.example\", \"cdn.example\"], startUrl = \"https://shop.example/\", "
         "viewport = { height = 720, width = 1280 } }\n"
         "script = '''\napp.click({ role: \"button\", name: \"Buy\" });\n'''\n";
}

}  // namespace kl::e2e
