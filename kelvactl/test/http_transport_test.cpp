// The HTTP transport and the request layer against the fake server.
#include "kelvactl/http_transport.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "kl-commands/api/request.hpp"
#include "tests/fake-server/fake_server.hpp"

namespace kelvactl {
namespace {

using kl::fake_server::FakeServer;
using kl::fake_server::Options;
using kl::fake_server::Reply;
using std::chrono::milliseconds;

std::string slurp(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

struct Client {
  std::shared_ptr<HttpTransport> transport;
  std::vector<milliseconds> pauses;
  kl::record::Output out;
  explicit Client(TransportSettings settings) {
    transport = std::move(*HttpTransport::create(std::move(settings)));
    out.client = transport;
    out.sleep = [this](milliseconds d) { pauses.push_back(d); };
  }
};

TEST(HttpTransport, SendsBearerTokenMethodBodyAndPathAsBuilt) {
  FakeServer server;
  server.on("POST", "/api/v1/change-sets", Reply::json(201, {{"id", "cs-1"}}));
  server.on("GET", "/api/v1/hosts/%2E%2E/../x", Reply::text(200, "odd"));
  Client c({server.url() + "/", "sekret", std::nullopt});
  EXPECT_EQ(c.transport->server_url(), server.url());

  auto created = kl::api::api_post_json(c.out, "/api/v1/change-sets", {{"title", "t"}});
  ASSERT_TRUE(created.has_value()) << created.error().text();
  EXPECT_EQ((*created)["id"], "cs-1");
  auto odd = kl::api::api_get_json(c.out, "/api/v1/hosts/%2E%2E/../x");
  ASSERT_TRUE(odd.has_value()) << odd.error().text();

  auto sent = server.requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(*sent[0].header("authorization"), "Bearer sekret");
  EXPECT_EQ(*sent[0].header("content-type"), "application/json");
  EXPECT_EQ(sent[0].body, R"({"title":"t"})");
  EXPECT_EQ(sent[0].header("expect"), nullptr);
  EXPECT_EQ(sent[1].target, "/api/v1/hosts/%2E%2E/../x");
}

TEST(HttpTransport, MissingServerOrTokenFailsBeforeAnythingIsSent) {
  FakeServer server;
  Client no_token({server.url(), std::nullopt, std::nullopt});
  auto r = kl::api::api_get_json(no_token.out, "/api/v1/hosts");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "no API token configured (run `kelvactl login SERVER` or set KELVACTL_TOKEN)");
  Client empty_token({server.url(), "", std::nullopt});
  EXPECT_FALSE(kl::api::api_get_json(empty_token.out, "/api/v1/hosts").has_value());
  Client no_server({std::nullopt, "t", std::nullopt});
  auto s = kl::api::api_get_json(no_server.out, "/api/v1/hosts");
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().text(), "no server configured (run `kelvactl login SERVER` or set KELVACTL_SERVER)");
  EXPECT_EQ(server.requests().size(), 0u);
  EXPECT_TRUE(no_token.pauses.empty());
  EXPECT_FALSE(no_server.transport->server_url().has_value());
}

TEST(HttpTransport, TransportErrorsNameMethodAndUrlButNoToken) {
  FakeServer server;
  server.on("GET", "/gone", Reply::dropped());
  Client c({server.url(), "sekret-token", std::nullopt});
  auto r = c.transport->send(kl::api::api_request_new(kl::record::HttpMethod::Get, "/gone"));
  ASSERT_FALSE(r.has_value());
  const std::string text = r.error().text();
  EXPECT_TRUE(text.starts_with("GET " + server.url() + "/gone: ")) << text;
  EXPECT_EQ(text.find("sekret-token"), std::string::npos);

  Client refused({"http://user:pw@127.0.0.1:1", "sekret-token", std::nullopt});
  auto s = refused.transport->send(kl::api::api_request_new(kl::record::HttpMethod::Delete, "/api/v1/pins/a"));
  ASSERT_FALSE(s.has_value());
  EXPECT_TRUE(s.error().text().starts_with("DELETE http://127.0.0.1:1/api/v1/pins/a: ")) << s.error().text();
  EXPECT_EQ(s.error().text().find("pw"), std::string::npos);
}

// A port that was bound and closed again: nothing listens there.
std::uint16_t closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ADD_FAILURE() << "no loopback port";
  }
  ::close(fd);
  return ntohs(a.sin_port);
}

// A failure without an answer names its cause in the URL's terms, then how
// many attempts were made (only when more than one), then a hint.
TEST(RequestLayerOverHttp, TransportErrorsSayTheCauseTheAttemptsAndAHint) {
  const std::string closed = "https://127.0.0.1:" + std::to_string(closed_port());
  Client c({closed, "t", std::nullopt});
  auto get = kl::api::api_get_json(c.out, "/api/v1/tenant");
  ASSERT_FALSE(get);
  EXPECT_EQ(get.error().text(), "GET " + closed + "/api/v1/tenant: cannot connect to 127.0.0.1 port " +
                                    closed.substr(closed.rfind(':') + 1) + ": Connection refused (3 attempts)");
  EXPECT_EQ(c.pauses, (std::vector<milliseconds>{milliseconds{500}, milliseconds{1000}}));

  // Sent once: no count.
  c.pauses.clear();
  auto token = kl::api::api_post_json(c.out, "/api/v1/tokens", {{"name", "ci"}});
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error().text(), "POST " + closed + "/api/v1/tokens: cannot connect to 127.0.0.1 port " +
                                      closed.substr(closed.rfind(':') + 1) + ": Connection refused");
  EXPECT_TRUE(c.pauses.empty());

  FakeServer plain;
  plain.on("GET", "/api/v1/tenant", Reply::json(200, {{"name", "acme"}}));
  const std::string https = "https://127.0.0.1:" + std::to_string(plain.port());
  Client tls({https, "t", slurp(FakeServer::ca_cert_file())});
  auto hello = kl::api::api_get_json(tls.out, "/api/v1/tenant");
  ASSERT_FALSE(hello);
  EXPECT_EQ(hello.error().text(), "GET " + https + "/api/v1/tenant: no TLS answer from 127.0.0.1 port " +
                                      std::to_string(plain.port()) +
                                      " (3 attempts); is it a plain HTTP server? use an http:// URL");
  EXPECT_EQ(tls.pauses.size(), 2u);
}

// A server that drips its answer is cut off by the low-speed limit (here
// lowered to one second) and asked again like any server without an answer.
TEST(RequestLayerOverHttp, AStalledAnswerFailsAtTheLowSpeedLimitAndIsRetried) {
  FakeServer server;
  server.on("GET", "/api/v1/tenant", Reply::text(200, std::string(100, 'x')).dripping(milliseconds{200}));
  TransportSettings settings{server.url(), "t", std::nullopt};
  settings.low_speed_seconds = 1;
  Client c(std::move(settings));
  auto r = kl::api::api_get_json(c.out, "/api/v1/tenant");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "GET " + server.url() +
                                  "/api/v1/tenant: Operation too slow. Less than 1024 bytes/sec transferred the last 1 "
                                  "seconds (3 attempts)");
  EXPECT_EQ(c.pauses.size(), 2u);
  EXPECT_EQ(server.count("GET", "/api/v1/tenant"), 3u);
}

TEST(HttpTransport, HttpsWithPrivateCa) {
  FakeServer server(Options::https());
  server.on("GET", "/api/v1/tenant", Reply::json(200, {{"name", "acme"}}));
  Client trusted({server.url(), "t", slurp(FakeServer::ca_cert_file())});
  auto ok = kl::api::api_get_json(trusted.out, "/api/v1/tenant");
  ASSERT_TRUE(ok.has_value()) << ok.error().text();
  EXPECT_EQ((*ok)["name"], "acme");

  Client untrusted({server.url(), "t", std::nullopt});
  auto bad = untrusted.transport->send(kl::api::api_request_new(kl::record::HttpMethod::Get, "/api/v1/tenant"));
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().text().starts_with("GET " + server.url() + "/api/v1/tenant: ")) << bad.error().text();
  EXPECT_EQ(server.count("GET", "/api/v1/tenant"), 1u);
}

TEST(HttpTransport, AgentTargetWithClientIdentityAndNoApiToken) {
  FakeServer agent(Options::agent_listener());
  agent.on("GET", "/agent/v1/telegraf/config", Reply::text(200, "[agent]\n"));
  Client c({"https://server.invalid", "api-token", slurp(FakeServer::ca_cert_file())});
  auto req = kl::api::api_request_new(kl::record::HttpMethod::Get, "/agent/v1/telegraf/config");
  req.target = agent.url() + "/";
  req.identity = kl::record::ClientIdentity{FakeServer::client_cert_file().string(), FakeServer::client_key_file().string()};
  auto r = c.transport->send(req);
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ(r->body, "[agent]\n");
  auto sent = agent.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("authorization"), nullptr);
  EXPECT_EQ(sent[0].client_cert_subject, "test-agent");

  req.identity = kl::record::ClientIdentity{"/nonexistent/cert.pem", "/nonexistent/key.pem"};
  auto missing = c.transport->send(req);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text(), "reading /nonexistent/cert.pem: No such file or directory");
}

TEST(RequestLayerOverHttp, RetriesWithPausesFromRetryAfter) {
  FakeServer server;
  server.on("GET", "/api/v1/hosts",
            {Reply::retry_after(503, "2"), Reply::retry_after(429, "+30"), Reply::json(200, {{"items", {1}}})});
  server.on("POST", "/api/v1/change-sets", {Reply::dropped(), Reply::retry_after(503, "x"), Reply::json(201, {})});
  server.on("POST", "/api/v1/tokens", {Reply::retry_after(503, "1"), Reply::json(201, {})});
  server.on("POST", "/api/v1/enrollment-tokens", {Reply::retry_after(429, "0"), Reply::json(201, {})});
  Client c({server.url(), "t", std::nullopt});

  ASSERT_TRUE(kl::api::api_get_json(c.out, "/api/v1/hosts").has_value());
  EXPECT_EQ(server.count("GET", "/api/v1/hosts"), 3u);
  EXPECT_EQ(c.pauses, (std::vector<milliseconds>{milliseconds{2000}, milliseconds{10000}}));

  c.pauses.clear();
  ASSERT_TRUE(kl::api::api_post_json(c.out, "/api/v1/change-sets", {}).has_value());
  EXPECT_EQ(c.pauses, (std::vector<milliseconds>{milliseconds{500}, milliseconds{1000}}));

  c.pauses.clear();
  auto token = kl::api::api_post_json(c.out, "/api/v1/tokens", {});
  ASSERT_FALSE(token.has_value());  // a token POST is not repeated after a 503
  EXPECT_EQ(token.error().text(), "503 HTTP 503");
  ASSERT_TRUE(kl::api::api_post_json(c.out, "/api/v1/enrollment-tokens", {}).has_value());
  EXPECT_EQ(c.pauses, std::vector<milliseconds>{milliseconds{0}});

  std::vector<std::string> keys;
  for (const auto& r : server.requests()) {
    const std::string* key = r.header("idempotency-key");
    if (r.path == "/api/v1/change-sets") {
      ASSERT_NE(key, nullptr);
      keys.push_back(*key);
    } else {
      EXPECT_EQ(key, nullptr) << r.method << " " << r.path;
    }
  }
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_EQ(keys[0], keys[1]);
  EXPECT_EQ(keys[1], keys[2]);
  EXPECT_EQ(server.count("POST", "/api/v1/tokens"), 1u);
  EXPECT_EQ(server.count("POST", "/api/v1/enrollment-tokens"), 2u);
}

TEST(RequestLayerOverHttp, PaginationWithCursorsAndTheRepeatGuard) {
  FakeServer server;
  server.on("GET", "/api/v1/agents?limit=1000", Reply::json(200, {{"items", {1, 2}}, {"next_cursor", "p 2"}}));
  server.on("GET", "/api/v1/agents?limit=1000&cursor=p%202", Reply::json(200, {{"items", {3}}, {"next_cursor", nullptr}}));
  server.on("GET", "/api/v1/loop?limit=1000", Reply::json(200, {{"items", {1}}, {"next_cursor", "same"}}));
  server.on("GET", "/api/v1/loop?limit=1000&cursor=same", Reply::json(200, {{"items", {2}}, {"next_cursor", "same"}}));
  Client c({server.url(), "t", std::nullopt});
  auto all = kl::api::api_get_all(c.out, "/api/v1/agents");
  ASSERT_TRUE(all.has_value()) << all.error().text();
  EXPECT_EQ(all->dump(), R"({"items":[1,2,3],"next_cursor":null})");
  auto loop = kl::api::api_get_all(c.out, "/api/v1/loop");
  ASSERT_FALSE(loop.has_value());
  EXPECT_EQ(loop.error().text(), "the server repeated the cursor \"same\" while listing /api/v1/loop");
  EXPECT_EQ(server.count("GET", "/api/v1/loop"), 2u);
}

TEST(HttpTransport, HeaderWithLineBreakIsRefused) {
  FakeServer server;
  Client c({server.url(), "t", std::nullopt});
  auto req = kl::api::api_request_header_str(kl::api::api_request_new(kl::record::HttpMethod::Get, "/x"), "x-a",
                                             "1\r\nx-b: 2");
  EXPECT_FALSE(c.transport->send(req).has_value());
  EXPECT_EQ(server.requests().size(), 0u);
}

}  // namespace
}  // namespace kelvactl

namespace kelvactl {
namespace {

// The fake server's script rules, which every end-to-end test relies on.
TEST(FakeServerScript, OrderLastRepeatsExactTargetsAndUnscripted) {
  FakeServer server;
  server.on("GET", "/a", {Reply::json(200, 1), Reply::json(200, 2)});
  server.on("GET", "/a?x=1", Reply::json(200, "exact"));
  server.on("GET", "/slow", Reply::json(200, "late").after(std::chrono::milliseconds{50}));
  server.on("PUT", "/h", [](const kl::fake_server::RecordedRequest& r) { return Reply::text(201, r.body); });
  Client c({server.url(), "t", std::nullopt});
  auto get = [&](std::string path) {
    auto r = c.transport->send(kl::api::api_request_new(kl::record::HttpMethod::Get, std::move(path)));
    return r ? std::to_string(r->status) + " " + r->body : r.error().text();
  };
  EXPECT_EQ(get("/a"), "200 1");
  EXPECT_EQ(get("/a?y=2"), "200 2");
  EXPECT_EQ(get("/a"), "200 2");
  EXPECT_EQ(get("/a?x=1"), "200 \"exact\"");
  EXPECT_EQ(get("/slow"), "200 \"late\"");
  EXPECT_EQ(get("/none"), R"(404 {"code":"not_found","title":"Not Found"})");
  auto put = kl::api::api_request_new(kl::record::HttpMethod::Put, "/h");
  put.body = "payload";
  auto r = c.transport->send(put);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, 201);
  EXPECT_EQ(r->body, "payload");
  EXPECT_EQ(server.count("GET", "/a"), 4u);
  auto sent = server.requests();
  ASSERT_EQ(sent.size(), 7u);
  EXPECT_EQ(sent[1].path, "/a");
  EXPECT_EQ(sent[1].query, "y=2");
  server.clear_requests();
  EXPECT_TRUE(server.requests().empty());
}

// A keep-alive HTTP server on loopback that answers every GET and closes the
// connection on every POST after reading it, without a byte of answer: what
// a server does that read a request and died.
class AnswerlessPosts {
 public:
  AnswerlessPosts() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      std::abort();
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~AnswerlessPosts() {
    stop_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int posts(const std::string& path) {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const auto& line : request_lines_) n += line == "POST " + path + " HTTP/1.1";
    return n;
  }

 private:
  void serve() {
    std::vector<std::thread> connections;
    while (!stop_) {
      int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) break;
      connections.emplace_back([this, fd] { handle(fd); });
    }
    for (auto& t : connections) t.join();
  }
  void handle(int fd) {
    std::string buffer;
    for (;;) {
      std::size_t end;
      while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
        char chunk[4096];
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0) return (void)::close(fd);
        buffer.append(chunk, static_cast<std::size_t>(n));
      }
      const std::string head = buffer.substr(0, end);
      std::size_t body = 0;
      if (auto at = head.find("Content-Length: "); at != std::string::npos) body = std::stoul(head.substr(at + 16));
      while (buffer.size() < end + 4 + body) {
        char chunk[4096];
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0) return (void)::close(fd);
        buffer.append(chunk, static_cast<std::size_t>(n));
      }
      buffer.erase(0, end + 4 + body);
      const std::string line = head.substr(0, head.find("\r\n"));
      {
        std::lock_guard lock(mutex_);
        request_lines_.push_back(line);
      }
      if (line.starts_with("POST ")) return (void)::close(fd);
      const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
      if (::write(fd, answer.data(), answer.size()) != static_cast<ssize_t>(answer.size())) return (void)::close(fd);
    }
  }

  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> request_lines_;
};

// libcurl repeats a request by itself when a reused connection dies before
// any answer byte. A request the retry rules never repeat must reach the
// server once, and a repeatable one at most as often as the rules allow.
TEST(RequestLayerOverHttp, AnAnswerlessCloseOnAReusedConnectionIsNotResentBeyondTheRules) {
  AnswerlessPosts server;
  Client c({server.url(), "t", std::nullopt});
  ASSERT_TRUE(kl::api::api_get_json(c.out, "/api/v1/tenant"));  // leaves a connection to reuse
  auto token = kl::api::api_post_json(c.out, "/api/v1/tokens", {{"name", "ci"}});
  ASSERT_FALSE(token);
  EXPECT_EQ(server.posts("/api/v1/tokens"), 1);

  ASSERT_TRUE(kl::api::api_get_json(c.out, "/api/v1/tenant"));
  auto repeatable = kl::api::api_post_json(c.out, "/api/v1/change-sets", {{"title", "t"}});
  ASSERT_FALSE(repeatable);
  EXPECT_EQ(server.posts("/api/v1/change-sets"), 3);
}

TEST(HttpTransport, TokensNeverTravelOverPlainHttpBeyondLoopback) {
  Client remote({"http://kelvane.example.com:8080", "t", std::nullopt});
  auto refused = remote.transport->send(kl::api::api_request_new(kl::record::HttpMethod::Get, "/api/v1/tenant"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "refusing to send the API token over plain HTTP to kelvane.example.com; use https://");

  auto enroll = kl::api::api_request_header(kl::api::api_request_new(kl::record::HttpMethod::Post, "/agent/v1/enroll"),
                                            "authorization", "Bearer e");
  enroll.target = "HTTP://user:pw@[2001:db8::1]:8444";
  auto refused_enroll = remote.transport->send(enroll);
  ASSERT_FALSE(refused_enroll);
  EXPECT_EQ(refused_enroll.error().text(),
            "refusing to send the enrollment token over plain HTTP to 2001:db8::1; use https://");

  // Loopback is allowed: the request goes out (the fake server listens on
  // 127.0.0.1 only, so the other addresses fail to connect instead).
  FakeServer server;
  server.on("GET", "/api/v1/tenant", Reply::json(200, {{"name", "acme"}}));
  for (const char* host : {"127.0.0.1", "localhost", "LOCALHOST", "127.8.9.10", "[::1]", "[::ffff:127.0.0.1]"}) {
    std::string url = server.url();
    url.replace(url.find("127.0.0.1"), 9, host);
    Client local({url, "t", std::nullopt});
    auto sent = local.transport->send(kl::api::api_request_new(kl::record::HttpMethod::Get, "/api/v1/tenant"));
    EXPECT_TRUE(sent || sent.error().text().find("refusing") == std::string::npos) << host;
  }
  EXPECT_EQ(server.count("GET", "/api/v1/tenant"), 4u);  // 127.0.0.1, localhost twice, ::ffff:127.0.0.1
}

TEST(HttpTransport, APrivateCaIsTrustedWithoutTheSystemBundle) {
  FakeServer server(Options::https());
  server.on("GET", "/api/v1/tenant", Reply::json(200, {{"name", "acme"}}));
  TransportSettings settings{server.url(), "t", slurp(FakeServer::ca_cert_file())};
  settings.system_ca_file = "/nonexistent/ca-certificates.crt";
  Client c(std::move(settings));
  auto ok = kl::api::api_get_json(c.out, "/api/v1/tenant");
  ASSERT_TRUE(ok) << ok.error().text();
  EXPECT_EQ((*ok)["name"], "acme");
}

// A proxy from the environment would see a plain-HTTP token in clear: such
// requests go straight to the loopback server.
TEST(HttpTransport, APlainHttpTokenNeverGoesThroughAProxy) {
  FakeServer proxy;
  FakeServer server;
  server.on("GET", "/api/v1/tenant", Reply::json(200, {{"name", "acme"}}));
  ::setenv("http_proxy", proxy.url().c_str(), 1);
  ::setenv("all_proxy", proxy.url().c_str(), 1);
  Client c({server.url(), "secret-tok", std::nullopt});
  auto ok = kl::api::api_get_json(c.out, "/api/v1/tenant");
  ::unsetenv("http_proxy");
  ::unsetenv("all_proxy");
  ASSERT_TRUE(ok) << ok.error().text();
  EXPECT_EQ(server.count("GET", "/api/v1/tenant"), 1u);
  EXPECT_TRUE(proxy.requests().empty());
}

}  // namespace
}  // namespace kelvactl
