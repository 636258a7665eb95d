#pragma once
// One API request and its answer, and the interface that sends them.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kl-core/error.hpp"

namespace kl::record {

enum class HttpMethod : std::uint8_t { Get = 0, Post = 1, Put = 2, Patch = 3, Delete = 4 };

const char* http_method_text(HttpMethod m);

using Header = std::pair<std::string, std::string>;

// A client certificate and key, as PEM file paths.
struct ClientIdentity {
  std::string cert_file;
  std::string key_file;
};

struct ApiRequest {
  HttpMethod method = HttpMethod::Get;
  std::string path;  // path and query, e.g. "/api/v1/hosts?limit=1000"
  std::vector<Header> headers;
  std::optional<std::string> body;
  // The server (nothing) or an agent listener's base URL.
  std::optional<std::string> target;
  std::optional<ClientIdentity> identity;
  // Send on a new connection, so the transport has nothing it could resend by
  // itself when a reused connection turns out dead (the request layer sets it
  // where one more send would exceed what the retry rules allow).
  bool fresh_connection = false;
};

struct ApiResponse {
  std::uint16_t status = 0;
  std::vector<Header> headers;
  std::string body;

  // The first header of that name, compared ignoring ASCII case.
  const std::string* header(std::string_view name) const;
};

// The payload of a send refused before anything was sent because the server
// or the API token is not configured. Such a failure is never retried.
struct NotConfigured {};

class Transport {
 public:
  virtual ~Transport() = default;
  // The configured server URL, or nothing when none is configured.
  virtual std::optional<std::string> server_url() const = 0;
  // Sends one request; fails only for transport errors (no answer).
  virtual core::Result<ApiResponse> send(const ApiRequest& request) = 0;
  // How many times the last `send` put the request on the wire: 2 when the
  // transport resent it by itself after a reused connection died unanswered.
  virtual int sends_of_last_request() const { return 1; }
};

// The payload of a send that got no answer (a transport error). The message
// is `cause` ("{METHOD} {URL}: …") followed by `hint`; the request layer,
// which alone knows how many attempts were made, puts " ({n} attempts)"
// between the two when there was more than one.
struct NoAnswer {
  std::string cause;
  std::string hint;
};
core::Error no_answer_error(std::string cause, std::string hint = {});
// The same error after `attempts` attempts; other errors are returned as they are.
core::Error with_attempts(const core::Error& error, int attempts);

// The payload of a failure that no retry can mend (an answer over the size
// cap): the request layer gives it back at once.
struct FinalFailure {};

}  // namespace kl::record
