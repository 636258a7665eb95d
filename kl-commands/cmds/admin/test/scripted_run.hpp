#pragma once
// A run record for the administration unit tests: string streams and a
// scripted transport whose answers are queued as JSON texts.

#include <memory>
#include <string>
#include <vector>

#include "kl-commands/api/test/scripted_transport.hpp"
#include "tests/support/streams.hpp"

namespace kl::cmds::admin {

struct ScriptedRun : test_support::StringStreams {
  std::shared_ptr<api::scripted::ScriptedTransport> transport = std::make_shared<api::scripted::ScriptedTransport>();

  explicit ScriptedRun(bool json = false) : StringStreams(json) {
    output.client = transport;
    output.sleep = [](std::chrono::milliseconds) {};
  }

  ScriptedRun& answer(std::uint16_t status, std::string body, std::vector<record::Header> headers = {}) {
    transport->script.push_back(api::scripted::answer(status, std::move(body), std::move(headers)));
    return *this;
  }

  // "METHOD path" of every request sent, in order.
  std::vector<std::string> sent() const {
    std::vector<std::string> lines;
    for (const record::ApiRequest& r : transport->sent) lines.push_back(std::string(record::http_method_text(r.method)) + " " + r.path);
    return lines;
  }
};

}  // namespace kl::cmds::admin
