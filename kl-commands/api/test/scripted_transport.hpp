#pragma once
// A Transport that answers from a script and records what it was sent.

#include <deque>
#include <string>
#include <vector>

#include "kl-commands/record/transport.hpp"

namespace kl::api::scripted {

class ScriptedTransport final : public record::Transport {
 public:
  // Each send takes the next scripted result; an empty script is a test error.
  std::deque<core::Result<record::ApiResponse>> script;
  std::vector<record::ApiRequest> sent;
  std::optional<std::string> url = "https://api.test";

  std::optional<std::string> server_url() const override { return url; }
  core::Result<record::ApiResponse> send(const record::ApiRequest& request) override {
    sent.push_back(request);
    if (script.empty()) return core::fail("script exhausted");
    auto r = std::move(script.front());
    script.pop_front();
    return r;
  }
};

inline record::ApiResponse answer(std::uint16_t status, std::string body = {}, std::vector<record::Header> headers = {}) {
  return record::ApiResponse{status, std::move(headers), std::move(body)};
}

}  // namespace kl::api::scripted
