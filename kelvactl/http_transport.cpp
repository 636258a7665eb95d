#include "kelvactl/http_transport.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <unistd.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "kl-commands/api/url.hpp"
#include "kl-commands/output/print.hpp"
#include "kl-core/ascii.hpp"
#include "kl-io/fs.hpp"

namespace kelvactl {
namespace {

using kl::record::ApiRequest;
using kl::record::ApiResponse;
using kl::core::Error;
using kl::core::Result;

// A connection that cannot be made in this time fails. There is no total
// limit: a long download on a slow link must still finish (the low-speed
// limit of the settings ends a stalled one).
constexpr long kConnectTimeoutSeconds = 30;

// Certificate and key files are a few KiB; a larger one is not one.
constexpr std::size_t kMaxPemBytes = std::size_t{16} << 20;

struct Answer {
  ApiResponse response;
  bool too_large = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* a = static_cast<Answer*>(user);
  const std::size_t len = size * n;
  if (a->response.body.size() + len > kMaxAnswerBytes) {
    a->too_large = true;
    return 0;  // aborts the transfer
  }
  a->response.body.append(data, len);
  return len;
}

std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto* a = static_cast<Answer*>(user);
  const std::size_t len = size * n;
  std::string_view line(data, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    a->response.headers.clear();  // an interim answer (100 Continue) came first
    return len;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return len;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  const std::string_view name = line.substr(0, colon);
  // The body's room is made once rather than grown by copies; only within the
  // cap, as the body itself.
  std::size_t announced = 0;
  if (kl::core::equals_ignoring_ascii_case(name, "content-length") &&
      std::from_chars(value.data(), value.data() + value.size(), announced).ec == std::errc{} &&
      announced <= kMaxAnswerBytes) {
    a->response.body.reserve(announced);
  }
  a->response.headers.emplace_back(std::string(name), std::string(value));
  return len;
}

// Adds the configured PEM roots to the store OpenSSL already loaded from the
// system, so a private CA is trusted besides the public ones.
CURLcode on_ssl_ctx(CURL*, void* ssl_ctx, void* user) {
  const std::string* pem = static_cast<const std::string*>(user);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  BIO* bio = BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size()));
  if (!bio) return CURLE_OUT_OF_MEMORY;
  int added = 0;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    X509_STORE_add_cert(store, cert);  // a root already present is fine
    X509_free(cert);
    ++added;
  }
  BIO_free(bio);
  ERR_clear_error();
  return added > 0 ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
}

Result<std::string> read_pem_file(const std::string& path) {
  return kl::output::with_reading_context(kl::io::read_file(path, kMaxPemBytes), path);
}

struct Slist {
  curl_slist* list = nullptr;
  ~Slist() { curl_slist_free_all(list); }
  void add(const std::string& line) { list = curl_slist_append(list, line.c_str()); }
};

bool has_header(const ApiRequest& r, std::string_view name) {
  for (const auto& [k, v] : r.headers) {
    if (kl::core::equals_ignoring_ascii_case(k, name)) return true;
  }
  return false;
}

// libcurl resends a request by itself, once, when a connection it reused
// turns out dead before any answer byte; it says so in its debug text.
int on_debug(CURL*, curl_infotype type, char* data, std::size_t size, void* user) {
  if (type == CURLINFO_TEXT && std::string_view(data, size).find("retrying a fresh connect") != std::string_view::npos) {
    ++*static_cast<int*>(user);
  }
  return 0;
}

// 127.0.0.0/8, ::1 (also as an IPv4-mapped address) and "localhost": plain
// HTTP there never leaves the machine.
bool is_loopback_host(const std::string& host) {
  if (kl::core::equals_ignoring_ascii_case(host, "localhost")) return true;
  in_addr v4{};
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, host.c_str(), &v6) != 1) return false;
  if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
  return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

// A failed transfer in words of the URL the user gave rather than libcurl's:
// a connect that failed names the host and port and the system's reason; a
// TLS handshake answered by something that is not TLS says so and points at
// http://. Other failures keep libcurl's text.
kl::core::Error no_answer(CURL* c, CURLcode rc, const char* error_text, const kl::api::UrlHostPort& where,
                          std::string head) {
  const std::string_view text = error_text[0] ? error_text : curl_easy_strerror(rc);
  if (!where.host.empty() && rc == CURLE_COULDNT_CONNECT) {
    long os_errno = 0;
    curl_easy_getinfo(c, CURLINFO_OS_ERRNO, &os_errno);
    head += fmt::format("cannot connect to {} port {}", where.host, where.port);
    if (os_errno != 0) head += ": " + kl::io::os_error_text(static_cast<int>(os_errno));
    return kl::record::no_answer_error(std::move(head));
  }
  if (!where.host.empty() && rc == CURLE_SSL_CONNECT_ERROR && text.find("wrong version number") != std::string_view::npos) {
    head += fmt::format("no TLS answer from {} port {}", where.host, where.port);
    return kl::record::no_answer_error(std::move(head), "; is it a plain HTTP server? use an http:// URL");
  }
  head += text;
  return kl::record::no_answer_error(std::move(head));
}

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

struct HttpTransport::Impl {
  TransportSettings settings;
  CURL* curl = nullptr;
  int sends = 1;
  char error_text[CURL_ERROR_SIZE] = {};
  ~Impl() {
    if (curl) curl_easy_cleanup(curl);
  }
};

HttpTransport::HttpTransport(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpTransport::~HttpTransport() = default;

Result<std::unique_ptr<HttpTransport>> HttpTransport::create(TransportSettings settings) {
  auto impl = std::make_unique<Impl>();
  if (settings.server) {
    while (settings.server->ends_with('/')) settings.server->pop_back();
  }
  impl->settings = std::move(settings);
  return std::unique_ptr<HttpTransport>(new HttpTransport(std::move(impl)));
}

std::optional<std::string> HttpTransport::server_url() const { return impl_->settings.server; }

int HttpTransport::sends_of_last_request() const { return impl_->sends; }

Result<ApiResponse> HttpTransport::send(const ApiRequest& request) {
  const auto& s = impl_->settings;
  const char* method = kl::record::http_method_text(request.method);
  std::string base;
  if (request.target) {
    base = *request.target;
    while (base.ends_with('/')) base.pop_back();
  } else {
    if (!s.server || s.server->empty()) {
      return kl::core::fail(Error::with_payload(
          "no server configured (run `kelvactl login SERVER` or set KELVACTL_SERVER)", kl::record::NotConfigured{}));
    }
    if (!s.token || s.token->empty()) {
      return kl::core::fail(Error::with_payload(
          "no API token configured (run `kelvactl login SERVER` or set KELVACTL_TOKEN)", kl::record::NotConfigured{}));
    }
    base = *s.server;
  }
  const std::string url = base + request.path;
  // A line break in a header would start a header of its own.
  for (const auto& [name, value] : request.headers) {
    if ((name + value).find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      return kl::core::failf("{} {}: header {} holds a line break", method, kl::api::shown_url(url), name);
    }
  }
  if (s.token && !request.target && s.token->find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
    return kl::core::failf("{} {}: the API token holds a line break", method, kl::api::shown_url(url));
  }
  // A token sent over plain HTTP can be read on every network it crosses;
  // only the machine's own loopback is spared (proxies, tests).
  const bool carries_token = !request.target || has_header(request, "authorization");
  const kl::api::UrlHostPort where = kl::api::url_host_port(url).value_or(kl::api::UrlHostPort{});
  if (carries_token && where.plain_http && !is_loopback_host(where.host)) {
    return kl::core::fail(Error::with_payload(
        fmt::format("refusing to send the {} over plain HTTP to {}; use https://",
                    request.target ? "enrollment token" : "API token", where.host),
        kl::record::FinalFailure{}));
  }

  std::string identity_pem;
  if (request.identity) {
    auto cert = read_pem_file(request.identity->cert_file);
    if (!cert) return kl::core::fail(std::move(cert).error());
    auto key = read_pem_file(request.identity->key_file);
    if (!key) return kl::core::fail(std::move(key).error());
    identity_pem = *cert;
    if (!identity_pem.empty() && !identity_pem.ends_with('\n')) identity_pem += '\n';
    identity_pem += *key;
  }

  if (!impl_->curl) {
    global_init();
    impl_->curl = curl_easy_init();
    if (!impl_->curl) return kl::core::fail("cannot set up the HTTP client");
  }
  CURL* c = impl_->curl;
  curl_easy_reset(c);  // keeps the connection cache and the TLS sessions
  Answer answer;
  impl_->error_text[0] = '\0';
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, impl_->error_text);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedBytes);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, s.low_speed_seconds);
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxAnswerBytes));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &answer);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &answer);
  curl_easy_setopt(c, CURLOPT_USERAGENT, "kelvactl/1.0.0-rc.3");
  impl_->sends = 1;
  curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, on_debug);
  curl_easy_setopt(c, CURLOPT_DEBUGDATA, &impl_->sends);
  curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);
  if (request.fresh_connection) curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);
  // A plain-HTTP request with a token goes only to loopback, and straight
  // there: through a proxy (http_proxy, all_proxy) it would cross the network
  // in clear.
  if (carries_token && where.plain_http) curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  if (::access(s.system_ca_file.c_str(), R_OK) != 0) {
    // Without the system's bundle libcurl would refuse to start TLS at all.
    curl_easy_setopt(c, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
  }
  if (s.ca_pem) {
    curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, on_ssl_ctx);
    curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, &*s.ca_pem);
  }
  curl_blob blob{};
  if (request.identity) {
    blob.data = identity_pem.data();
    blob.len = identity_pem.size();
    blob.flags = CURL_BLOB_COPY;
    curl_easy_setopt(c, CURLOPT_SSLCERT_BLOB, &blob);
    curl_easy_setopt(c, CURLOPT_SSLKEY_BLOB, &blob);
    curl_easy_setopt(c, CURLOPT_SSLCERTTYPE, "PEM");
    curl_easy_setopt(c, CURLOPT_SSLKEYTYPE, "PEM");
  }

  switch (request.method) {
    case kl::record::HttpMethod::Get: curl_easy_setopt(c, CURLOPT_HTTPGET, 1L); break;
    case kl::record::HttpMethod::Post: curl_easy_setopt(c, CURLOPT_POST, 1L); break;
    default: curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method); break;
  }
  if (request.body || request.method == kl::record::HttpMethod::Post) {
    // libcurl reads the body during perform: point it at the request's own bytes.
    static const std::string kNoBody;
    const std::string& body = request.body ? *request.body : kNoBody;
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
  }

  Slist headers;
  if (!request.target) headers.add("authorization: Bearer " + *s.token);
  for (const auto& [name, value] : request.headers) {
    headers.add(value.empty() ? name + ";" : name + ": " + value);
  }
  // libcurl would otherwise add a form content type to bodies and wait for
  // "100 Continue" on large ones.
  if (!has_header(request, "content-type")) headers.add("Content-Type:");
  headers.add("Expect:");
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.list);

  CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK) {
    if (answer.too_large || rc == CURLE_FILESIZE_EXCEEDED) {
      // Asking again would only download it again.
      return kl::core::fail(Error::with_payload(
          fmt::format("{} {}: the answer is larger than 512 MiB", method, kl::api::shown_url(url)),
          kl::record::FinalFailure{}));
    }
    return kl::core::fail(no_answer(c, rc, impl_->error_text, where, fmt::format("{} {}: ", method, kl::api::shown_url(url))));
  }
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  answer.response.status = static_cast<std::uint16_t>(status);
  return std::move(answer.response);
}

}  // namespace kelvactl
