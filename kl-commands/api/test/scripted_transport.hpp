#pragma once
// A Transport that answers from a script and records what it was sent.

#include <deque>
#include <string>
#include <vector>

#include "kl-commands/api/transport.hpp"

namespace kl::api::scripted {

class ScriptedTransport final : public Transport {
 public:
  // Each send takes the next scripted result; an empty script is a test error.
  std::deque<core::Result<ApiResponse>> script;
  std::vector<ApiRequest> sent;
  std::optional<std::string> url = "https://api.test";

  std::optional<std::string> server_url() const override { return url; }
  core::Result<ApiResponse> send(const ApiRequest& request) override {
    sent.push_back(request);
    if (script.empty()) return core::fail("script exhausted");
    auto r = std::move(script.front());
    script.pop_front();
    return r;
  }
};

inline ApiResponse answer(std::uint16_t status, std::string body = {}, std::vector<Header> headers = {}) {
  return ApiResponse{status, std::move(headers), std::move(body)};
}

}  // namespace kl::api::scripted
