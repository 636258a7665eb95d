#pragma once
// A scripted HTTP/HTTPS server for tests: it listens on 127.0.0.1 at a free
// port, answers every request from a script and records every request.
//
//   kl::fake_server::FakeServer server;                       // plain HTTP
//   kl::fake_server::FakeServer tls(Options::https());         // HTTPS, private CA
//   server.on("GET", "/api/v1/tenant", Reply::json(200, {{"name", "acme"}}));
//   server.on("GET", "/api/v1/hosts", {Reply::retry_after(503, "1"), Reply::json(200, page)});
//   server.on("POST", "/api/v1/x", [](const RecordedRequest& r) { return Reply::json(201, ...); });
//   ... run the client against server.url() ...
//   auto sent = server.requests();   // method, target, path, query, headers, body
//
// Matching: a script registered for "/path?query" matches that exact target;
// one registered for "/path" matches that path with any query. A list of
// replies is used in order and its last reply repeats. Unscripted requests get
// 404 {"title": "Not Found", "code": "not_found"}, or the answer of the
// handler given to `otherwise`.
//
// Replies can be slow (`delay`), can trickle (`dripping`), can drop the connection after the status line
// and headers (`Reply::dropped()`, a transport error for the client), and can
// carry any status and headers ("retry-after" for 429 and 503).
//
// A reply can also be held back until the test lets it go, to act while the
// client waits for it (the client then runs on a thread of the test):
//   auto gate = std::make_shared<Gate>();
//   server.on("GET", "/x", Reply::json(200, body).held_by(gate));
//   ... start the client ...; ASSERT_TRUE(gate->wait_reached()); ... act ...; gate->open();
//
// HTTPS: a throwaway CA is made once per test process with OpenSSL; it signs
// the server's certificate (for 127.0.0.1 and localhost) and one client
// certificate. `ca_cert_file()` is the CA in PEM for the client's trust store.
// With `require_client_cert` the server plays an agent listener that accepts
// only clients presenting a certificate of that CA (`client_cert_file()` and
// `client_key_file()`); `RecordedRequest::client_cert_subject` tells which.
//
// Nothing here throws into a test: a server that cannot start aborts with a
// message, which gtest reports as a crash of the test.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kl-core/json.hpp"

namespace kl::fake_server {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
  std::string method;
  std::string target;  // path and query as they were sent, not decoded
  std::string path;    // the target before "?"
  std::string query;   // the target after "?", or empty
  std::multimap<std::string, std::string> params;  // the query's pairs, form-decoded
  HeaderList headers;  // names as sent
  std::string body;
  std::optional<std::string> client_cert_subject;  // HTTPS with a client certificate

  // The first header of that name, compared ignoring ASCII case.
  const std::string* header(std::string_view name) const;
};

// Holds back the replies given `held_by` it until `open`.
class Gate {
 public:
  // Waits until a request has reached the gate; false after `limit`.
  bool wait_reached(std::chrono::milliseconds limit = std::chrono::seconds(20));
  // Lets every held reply go, and every later one pass at once.
  void open();
  // The server's side: notes the arrival and waits until the gate opens (for
  // 60 s at most, so that a test that never opens it still ends).
  void pass();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t reached_ = 0;
  bool open_ = false;
};

struct Reply {
  int status = 200;
  HeaderList headers;
  std::string body;
  std::string content_type = "application/json";
  std::chrono::milliseconds delay{0};
  bool drop = false;
  std::shared_ptr<Gate> gate;
  std::chrono::milliseconds drip{0};  // the body a byte at a time, this long apart

  static Reply json(int status, const core::JsonValue& body);
  static Reply text(int status, std::string body, std::string content_type = "text/plain");
  // An empty body with a "retry-after" header holding `seconds` as given.
  static Reply retry_after(int status, std::string seconds);
  // Status line and headers, then the connection closes in place of the body.
  static Reply dropped();
  Reply&& with_header(std::string name, std::string value) &&;
  Reply&& after(std::chrono::milliseconds wait) &&;
  Reply&& held_by(std::shared_ptr<Gate> gate) &&;
  // Sends the body one byte at a time with this pause before each (a stalled
  // server); the client's going away ends it.
  Reply&& dripping(std::chrono::milliseconds pause) &&;
};

using Handler = std::function<Reply(const RecordedRequest&)>;

struct Options {
  bool tls = false;
  bool require_client_cert = false;  // implies tls

  static Options https() {
    Options o;
    o.tls = true;
    return o;
  }
  // HTTPS that accepts only clients with a certificate of the test CA.
  static Options agent_listener() {
    Options o;
    o.tls = true;
    o.require_client_cert = true;
    return o;
  }
};

class FakeServer {
 public:
  FakeServer();
  explicit FakeServer(Options options);
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT", no trailing "/".
  std::string url() const;
  std::uint16_t port() const;

  // The files of the throwaway CA (the same for every server of the process).
  static const std::filesystem::path& ca_cert_file();
  static const std::filesystem::path& client_cert_file();
  static const std::filesystem::path& client_key_file();

  void on(std::string method, std::string target, Reply reply);
  void on(std::string method, std::string target, std::vector<Reply> replies);
  void on(std::string method, std::string target, Handler handler);
  // Answers every request that no script matches.
  void otherwise(Handler handler);

  std::vector<RecordedRequest> requests() const;
  // How many recorded requests had this method and path (query ignored).
  std::size_t count(std::string_view method, std::string_view path) const;
  void clear_requests();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kl::fake_server
