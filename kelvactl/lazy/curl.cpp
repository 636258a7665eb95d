// The functions of libcurl that the program calls, loaded on first use.
#include <curl/curl.h>

#include <cstdarg>

#include "kelvactl/lazy/library.hpp"

namespace {
constinit kelvactl::lazy::Library libcurl(KL_LIBCURL_SONAME);
}  // namespace

extern "C" {

CURLcode curl_global_init(long flags) { return KL_LAZY_FUNCTION(libcurl, curl_global_init)(flags); }
CURL* curl_easy_init() { return KL_LAZY_FUNCTION(libcurl, curl_easy_init)(); }
void curl_easy_cleanup(CURL* curl) { KL_LAZY_FUNCTION(libcurl, curl_easy_cleanup)(curl); }
void curl_easy_reset(CURL* curl) { KL_LAZY_FUNCTION(libcurl, curl_easy_reset)(curl); }
CURLcode curl_easy_perform(CURL* curl) { return KL_LAZY_FUNCTION(libcurl, curl_easy_perform)(curl); }
const char* curl_easy_strerror(CURLcode code) { return KL_LAZY_FUNCTION(libcurl, curl_easy_strerror)(code); }

// The value's type follows from the option's number, as libcurl itself reads
// it: a long, a curl_off_t or a pointer (data, string, list, blob or
// callback; each is passed in one general register).
CURLcode(curl_easy_setopt)(CURL* curl, CURLoption option, ...) {
  const auto real = KL_LAZY_FUNCTION(libcurl, curl_easy_setopt);
  std::va_list args;
  va_start(args, option);
  CURLcode rc;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    rc = real(curl, option, va_arg(args, long));
  } else if (option >= CURLOPTTYPE_OFF_T && option < CURLOPTTYPE_BLOB) {
    rc = real(curl, option, va_arg(args, curl_off_t));
  } else {
    rc = real(curl, option, va_arg(args, void*));
  }
  va_end(args);
  return rc;
}

// Every kind of information is written through a pointer.
CURLcode(curl_easy_getinfo)(CURL* curl, CURLINFO info, ...) {
  std::va_list args;
  va_start(args, info);
  void* out = va_arg(args, void*);
  va_end(args);
  return KL_LAZY_FUNCTION(libcurl, curl_easy_getinfo)(curl, info, out);
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
  return KL_LAZY_FUNCTION(libcurl, curl_slist_append)(list, text);
}
void curl_slist_free_all(curl_slist* list) { KL_LAZY_FUNCTION(libcurl, curl_slist_free_all)(list); }
void curl_free(void* p) { KL_LAZY_FUNCTION(libcurl, curl_free)(p); }

CURLU* curl_url() { return KL_LAZY_FUNCTION(libcurl, curl_url)(); }
void curl_url_cleanup(CURLU* url) { KL_LAZY_FUNCTION(libcurl, curl_url_cleanup)(url); }
CURLUcode curl_url_get(CURLU* url, CURLUPart what, char** part, unsigned int flags) {
  return KL_LAZY_FUNCTION(libcurl, curl_url_get)(url, what, part, flags);
}
CURLUcode curl_url_set(CURLU* url, CURLUPart what, const char* part, unsigned int flags) {
  return KL_LAZY_FUNCTION(libcurl, curl_url_set)(url, what, part, flags);
}

}  // extern "C"
