#pragma once
// The API client over libcurl: one easy handle, reused so connections stay
// open between requests. libcurl is set up when the first request is sent,
// so a command that sends none never loads it.

#include <memory>
#include <optional>
#include <string>

#include "kl-commands/record/transport.hpp"

namespace kelvactl {

// A server that stalls (or drips a byte now and then) ends the request;
// a slow transfer that keeps moving is never cut, however long it takes.
inline constexpr long kLowSpeedBytes = 1024;
inline constexpr long kLowSpeedSeconds = 60;

struct TransportSettings {
  std::optional<std::string> server;  // trailing "/" removed here
  std::optional<std::string> token;
  // PEM roots added to the system's trust store (not replacing it).
  std::optional<std::string> ca_pem;
  // The system's bundle of roots. Where it is missing (a minimal machine
  // without ca-certificates) the private CA alone is trusted.
  std::string system_ca_file = "/etc/ssl/certs/ca-certificates.crt";
  // A transfer that moves fewer than kLowSpeedBytes a second for this many
  // seconds fails as a transport error; tests lower it.
  long low_speed_seconds = kLowSpeedSeconds;
};

class HttpTransport final : public kl::record::Transport {
 public:
  static kl::core::Result<std::unique_ptr<HttpTransport>> create(TransportSettings settings);
  ~HttpTransport() override;

  std::optional<std::string> server_url() const override;
  // Fails, among others, when libcurl cannot be set up.
  kl::core::Result<kl::record::ApiResponse> send(const kl::record::ApiRequest& request) override;
  int sends_of_last_request() const override;

 private:
  struct Impl;
  explicit HttpTransport(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Answers larger than this fail (plug-in modules and revision archives are
// large, but a hostile server must not exhaust memory).
inline constexpr std::size_t kMaxAnswerBytes = std::size_t{512} << 20;

}  // namespace kelvactl
