// The functions of OpenSSL that the program calls, loaded on first use. When
// libcurl is loaded first, these open the very libssl and libcrypto it loaded
// (the loader finds a library already in the process by its soname), so the
// TLS context libcurl hands to its callback is handled by the same code.
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "kelvactl/lazy/library.hpp"

namespace {
constinit kelvactl::lazy::Library libcrypto(KL_LIBCRYPTO_SONAME);
constinit kelvactl::lazy::Library libssl(KL_LIBSSL_SONAME);
}  // namespace

extern "C" {

int EVP_Digest(const void* data, size_t count, unsigned char* md, unsigned int* size, const EVP_MD* type,
               ENGINE* impl) {
  return KL_LAZY_FUNCTION(libcrypto, EVP_Digest)(data, count, md, size, type, impl);
}
const EVP_MD* EVP_sha256() { return KL_LAZY_FUNCTION(libcrypto, EVP_sha256)(); }
int EVP_EncodeBlock(unsigned char* to, const unsigned char* from, int n) {
  return KL_LAZY_FUNCTION(libcrypto, EVP_EncodeBlock)(to, from, n);
}
int RAND_bytes(unsigned char* buf, int num) { return KL_LAZY_FUNCTION(libcrypto, RAND_bytes)(buf, num); }
void OPENSSL_cleanse(void* ptr, size_t len) { KL_LAZY_FUNCTION(libcrypto, OPENSSL_cleanse)(ptr, len); }

BIO* BIO_new_mem_buf(const void* buf, int len) { return KL_LAZY_FUNCTION(libcrypto, BIO_new_mem_buf)(buf, len); }
int BIO_free(BIO* bio) { return KL_LAZY_FUNCTION(libcrypto, BIO_free)(bio); }
X509* PEM_read_bio_X509(BIO* bio, X509** x, pem_password_cb* cb, void* u) {
  return KL_LAZY_FUNCTION(libcrypto, PEM_read_bio_X509)(bio, x, cb, u);
}
int X509_STORE_add_cert(X509_STORE* store, X509* cert) {
  return KL_LAZY_FUNCTION(libcrypto, X509_STORE_add_cert)(store, cert);
}
void X509_free(X509* cert) { KL_LAZY_FUNCTION(libcrypto, X509_free)(cert); }
void ERR_clear_error() { KL_LAZY_FUNCTION(libcrypto, ERR_clear_error)(); }

X509_STORE* SSL_CTX_get_cert_store(const SSL_CTX* ctx) {
  return KL_LAZY_FUNCTION(libssl, SSL_CTX_get_cert_store)(ctx);
}

}  // extern "C"
