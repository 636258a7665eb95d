#include "tests/fake-server/fake_server.hpp"

#include <httplib.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include "kl-core/ascii.hpp"
#include "tests/fake-server/test_ca.hpp"

namespace kl::fake_server {
namespace {

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "fake server: %s\n", what);
  std::abort();
}

struct Script {
  std::vector<Reply> replies;
  std::size_t next = 0;
  Handler handler;
};

// Loads the server certificate and key of the test CA into the context, and
// asks for client certificates when the server plays an agent listener.
bool setup_tls(SSL_CTX& ctx, bool require_client_cert) {
  const TestCa& ca = test_ca();
  BIO* cert_bio = BIO_new_mem_buf(ca.server_cert_pem.data(), static_cast<int>(ca.server_cert_pem.size()));
  X509* cert = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
  BIO_free(cert_bio);
  BIO* key_bio = BIO_new_mem_buf(ca.server_key_pem.data(), static_cast<int>(ca.server_key_pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
  BIO_free(key_bio);
  bool ok = cert && key && SSL_CTX_use_certificate(&ctx, cert) == 1 && SSL_CTX_use_PrivateKey(&ctx, key) == 1;
  X509_free(cert);
  EVP_PKEY_free(key);
  if (ok && require_client_cert) {
    ok = SSL_CTX_load_verify_locations(&ctx, ca.ca_cert.c_str(), nullptr) == 1;
    SSL_CTX_set_verify(&ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    // A server that verifies its peers must name its session context, or
    // OpenSSL answers a client resuming a session (a new connection of the
    // same transport) with an internal-error alert.
    static constexpr unsigned char kContext[] = "kl-fake-server";
    ok = ok && SSL_CTX_set_session_id_context(&ctx, kContext, sizeof kContext - 1) == 1;
  }
  return ok;
}

std::optional<std::string> peer_subject(const httplib::Request& req) {
  if (!req.ssl) return std::nullopt;
  X509* peer = SSL_get1_peer_certificate(req.ssl);
  if (!peer) return std::nullopt;
  char buf[256];
  X509_NAME_get_text_by_NID(X509_get_subject_name(peer), NID_commonName, buf, sizeof buf);
  X509_free(peer);
  return std::string(buf);
}

}  // namespace

const std::string* RecordedRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (core::equals_ignoring_ascii_case(k, name)) return &v;
  }
  return nullptr;
}

Reply Reply::json(int status, const core::JsonValue& body) {
  Reply r;
  r.status = status;
  r.body = body.dump();
  return r;
}

Reply Reply::text(int status, std::string body, std::string content_type) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  r.content_type = std::move(content_type);
  return r;
}

Reply Reply::retry_after(int status, std::string seconds) {
  Reply r;
  r.status = status;
  r.headers.emplace_back("retry-after", std::move(seconds));
  return r;
}

Reply Reply::dropped() {
  Reply r;
  r.drop = true;
  r.body = std::string(64, 'x');
  return r;
}

Reply&& Reply::with_header(std::string name, std::string value) && {
  headers.emplace_back(std::move(name), std::move(value));
  return std::move(*this);
}

Reply&& Reply::after(std::chrono::milliseconds wait) && {
  delay = wait;
  return std::move(*this);
}

Reply&& Reply::held_by(std::shared_ptr<Gate> g) && {
  gate = std::move(g);
  return std::move(*this);
}

bool Gate::wait_reached(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [this] { return reached_ > 0; });
}

void Gate::open() {
  std::lock_guard lock(mutex_);
  open_ = true;
  changed_.notify_all();
}

void Gate::pass() {
  std::unique_lock lock(mutex_);
  ++reached_;
  changed_.notify_all();
  changed_.wait_for(lock, std::chrono::seconds(60), [this] { return open_; });
}

Reply&& Reply::dripping(std::chrono::milliseconds pause) && {
  drip = pause;
  return std::move(*this);
}

struct FakeServer::Impl {
  Options options;
  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  int port = 0;
  mutable std::mutex mutex;
  std::map<std::pair<std::string, std::string>, Script> scripts;
  Handler otherwise;
  std::vector<RecordedRequest> recorded;

  Reply answer(const RecordedRequest& r) {
    std::unique_lock lock(mutex);
    recorded.push_back(r);
    auto it = scripts.find({r.method, r.target});
    if (it == scripts.end()) it = scripts.find({r.method, r.path});
    if (it == scripts.end()) {
      if (!otherwise) return Reply::json(404, {{"title", "Not Found"}, {"code", "not_found"}});
      Handler h = otherwise;
      lock.unlock();
      return h(r);
    }
    Script& s = it->second;
    if (s.handler) {
      Handler h = s.handler;
      lock.unlock();
      return h(r);
    }
    Reply reply = s.replies[std::min(s.next, s.replies.size() - 1)];
    ++s.next;
    return reply;
  }

  void handle(const httplib::Request& req, httplib::Response& res) {
    RecordedRequest r;
    r.method = req.method;
    r.target = req.target;
    auto q = r.target.find('?');
    r.path = r.target.substr(0, q);
    r.query = q == std::string::npos ? "" : r.target.substr(q + 1);
    r.params = req.params;
    for (const auto& [k, v] : req.headers) {
      if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT") continue;
      r.headers.emplace_back(k, v);
    }
    r.body = req.body;
    r.client_cert_subject = peer_subject(req);
    Reply reply = answer(r);
    if (reply.gate) reply.gate->pass();
    if (reply.delay.count() > 0) std::this_thread::sleep_for(reply.delay);
    res.status = reply.status;
    for (auto& [k, v] : reply.headers) res.set_header(k, v);
    if (reply.drop) {
      res.set_content_provider(reply.body.size(), reply.content_type,
                               [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
      return;
    }
    if (reply.drip.count() > 0) {
      res.set_content_provider(
          reply.body.size(), reply.content_type,
          [body = reply.body, pause = reply.drip](std::size_t offset, std::size_t, httplib::DataSink& sink) {
            std::this_thread::sleep_for(pause);
            return sink.is_writable() && sink.write(body.data() + offset, 1);
          });
      return;
    }
    if (!reply.body.empty()) res.set_content(reply.body, reply.content_type);
  }
};

FakeServer::FakeServer() : FakeServer(Options{}) {}

FakeServer::FakeServer(Options options) : impl_(std::make_unique<Impl>()) {
  impl_->options = options;
  const bool tls = options.tls || options.require_client_cert;
  if (tls) {
    const bool client_cert = options.require_client_cert;
    impl_->server = std::make_unique<httplib::SSLServer>(
        [client_cert](SSL_CTX& ctx) { return setup_tls(ctx, client_cert); });
  } else {
    impl_->server = std::make_unique<httplib::Server>();
  }
  if (!impl_->server->is_valid()) die("cannot set up the server (TLS context)");
  // Answers are written as headers and body separately; without this, Nagle and
  // delayed ACKs add 40 ms to every request.
  impl_->server->set_tcp_nodelay(true);
  auto handler = [impl = impl_.get()](const httplib::Request& req, httplib::Response& res) { impl->handle(req, res); };
  impl_->server->Get(".*", handler);
  impl_->server->Post(".*", handler);
  impl_->server->Put(".*", handler);
  impl_->server->Patch(".*", handler);
  impl_->server->Delete(".*", handler);
  impl_->port = impl_->server->bind_to_any_port("127.0.0.1");
  if (impl_->port <= 0) die("cannot bind to 127.0.0.1");
  impl_->thread = std::thread([s = impl_->server.get()] { s->listen_after_bind(); });
  while (!impl_->server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeServer::~FakeServer() {
  impl_->server->stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::string FakeServer::url() const {
  const bool tls = impl_->options.tls || impl_->options.require_client_cert;
  return std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(impl_->port);
}

std::uint16_t FakeServer::port() const { return static_cast<std::uint16_t>(impl_->port); }

const std::filesystem::path& FakeServer::ca_cert_file() { return test_ca().ca_cert; }
const std::filesystem::path& FakeServer::client_cert_file() { return test_ca().client_cert; }
const std::filesystem::path& FakeServer::client_key_file() { return test_ca().client_key; }

void FakeServer::on(std::string method, std::string target, Reply reply) {
  on(std::move(method), std::move(target), std::vector<Reply>{std::move(reply)});
}

void FakeServer::on(std::string method, std::string target, std::vector<Reply> replies) {
  if (replies.empty()) die("on() needs at least one reply");
  std::lock_guard lock(impl_->mutex);
  impl_->scripts[{std::move(method), std::move(target)}] = Script{std::move(replies), 0, nullptr};
}

void FakeServer::on(std::string method, std::string target, Handler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->scripts[{std::move(method), std::move(target)}] = Script{{}, 0, std::move(handler)};
}

void FakeServer::otherwise(Handler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->otherwise = std::move(handler);
}

std::vector<RecordedRequest> FakeServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->recorded;
}

std::size_t FakeServer::count(std::string_view method, std::string_view path) const {
  std::lock_guard lock(impl_->mutex);
  return static_cast<std::size_t>(std::ranges::count_if(
      impl_->recorded, [&](const RecordedRequest& r) { return r.method == method && r.path == path; }));
}

void FakeServer::clear_requests() {
  std::lock_guard lock(impl_->mutex);
  impl_->recorded.clear();
}

}  // namespace kl::fake_server
