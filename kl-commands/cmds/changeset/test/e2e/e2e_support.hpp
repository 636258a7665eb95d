#pragma once
// The fixture of the change-set and preview end-to-end tests: a working copy
// written in a temporary directory, the kelvactl binary run in it against the
// fake server, and the requests it sent as one line each.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kl-core/json.hpp"
#include "tests/e2e/command_e2e.hpp"
#include "tests/fake-server/fake_server.hpp"
#include "tests/support/files.hpp"

namespace kl::e2e {

namespace fs = std::filesystem;
using core::JsonValue;
using fake_server::FakeServer;
using fake_server::Reply;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

// "METHOD target" and, for a request with a body, a space and the body as
// compact JSON.
inline std::string req(const std::string& method_target, const std::string& body = "") {
  return body.empty() ? method_target : method_target + " " + JsonValue::parse(body).dump();
}

// Every request the server got, one `req`-style line each.
inline std::vector<std::string> request_lines(const FakeServer& server) {
  std::vector<std::string> lines;
  for (const auto& r : server.requests()) {
    std::string line = r.method + " " + r.target;
    if (!r.body.empty()) {
      auto body = JsonValue::parse(r.body, nullptr, false);
      line += " " + (body.is_discarded() ? r.body : body.dump());
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

class CommandE2e : public CommandE2eTest {
 protected:
  // base.json as the client writes it: the revision, then the change set.
  static std::string base_json(std::int64_t revision, const std::optional<JsonValue>& change_set = std::nullopt) {
    std::string text = "{\n  \"revision\": " + std::to_string(revision);
    if (change_set) {
      text += ",\n  \"change_set\": ";
      for (char c : change_set->dump(2)) text += c == '\n' ? std::string("\n  ") : std::string(1, c);
    }
    return text + "\n}\n";
  }

  // A working copy of revision 5 in `work`: layers/a.toml and layers/b.toml,
  // unchanged, bound to `change_set` when one is given.
  void make_copy(const std::optional<JsonValue>& change_set = std::nullopt) {
    for (const auto& [path, text] : {std::pair{"layers/a.toml", "a = 1\n"}, std::pair{"layers/b.toml", "b = 1\n"}}) {
      write_file(work / ".kelvane/base" / path, text);
      write_file(work / path, text);
    }
    write_file(work / ".kelvane/base.json", base_json(5, change_set));
  }

  std::string base_json_on_disk() const { return read_file(work / ".kelvane/base.json"); }

  std::vector<std::string> sent() const { return request_lines(server); }
};

}  // namespace kl::e2e
