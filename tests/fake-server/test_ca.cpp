#include "tests/fake-server/test_ca.hpp"

#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>

namespace kl::fake_server {
namespace {

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "fake server: %s failed\n", what);
  ERR_print_errors_fp(stderr);
  std::abort();
}

template <class T, void (*F)(T*)>
struct Deleter {
  void operator()(T* p) const { F(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;

Key new_key() {
  EVP_PKEY* k = EVP_EC_gen("P-256");
  if (!k) die("EVP_EC_gen");
  return Key(k);
}

void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) die("X509V3_EXT_conf_nid");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

Cert make_cert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuer_key, long serial, bool ca,
               const char* san) {
  Cert cert(X509_new());
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 2L * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  X509* signer = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  if (ca) {
    add_ext(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    add_ext(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    add_ext(cert.get(), signer, NID_subject_key_identifier, "hash");
  } else {
    add_ext(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    add_ext(cert.get(), signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    add_ext(cert.get(), signer, NID_authority_key_identifier, "keyid");
    if (san) {
      add_ext(cert.get(), signer, NID_subject_alt_name, san);
      add_ext(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    } else {
      add_ext(cert.get(), signer, NID_ext_key_usage, "clientAuth");
    }
  }
  if (!X509_sign(cert.get(), issuer_key, EVP_sha256())) die("X509_sign");
  return cert;
}

std::string cert_pem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return out;
}

std::string key_pem(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return out;
}

void write(const std::filesystem::path& p, const std::string& text) {
  std::ofstream f(p, std::ios::binary);
  f << text;
  if (!f) die("writing a certificate file");
}

TestCa* make() {
  auto* ca = new TestCa;
  std::string tmpl = (std::filesystem::temp_directory_path() / "kl-fake-ca-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) die("mkdtemp");
  ca->dir = tmpl;
  Key ca_key = new_key();
  Cert ca_cert = make_cert(ca_key.get(), "kelvactl test CA", nullptr, ca_key.get(), 1, true, nullptr);
  Key server_key = new_key();
  Cert server_cert = make_cert(server_key.get(), "127.0.0.1", ca_cert.get(), ca_key.get(), 2, false,
                               "IP:127.0.0.1,DNS:localhost");
  Key client_key = new_key();
  Cert client_cert = make_cert(client_key.get(), "test-agent", ca_cert.get(), ca_key.get(), 3, false, nullptr);
  ca->ca_cert = ca->dir / "ca.pem";
  write(ca->ca_cert, cert_pem(ca_cert.get()));
  ca->server_cert_pem = cert_pem(server_cert.get());
  ca->server_key_pem = key_pem(server_key.get());
  ca->client_cert = ca->dir / "client.pem";
  ca->client_key = ca->dir / "client.key";
  write(ca->client_cert, cert_pem(client_cert.get()));
  write(ca->client_key, key_pem(client_key.get()));
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(test_ca().dir, ec);
  });
  return ca;
}

}  // namespace

const TestCa& test_ca() {
  static const TestCa* ca = make();
  return *ca;
}

}  // namespace kl::fake_server
