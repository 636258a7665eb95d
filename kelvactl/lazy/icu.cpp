// The functions of ICU's common library that the program calls (character
// properties, case mapping and the IDNA mapping of host names), loaded on
// first use: ASCII text never needs them. ICU's headers mark each function for export; here it is a definition
// private to the executable like every other in this folder.
#define U_EXPORT
#include <unicode/uchar.h>
#include <unicode/ucasemap.h>
#include <unicode/uidna.h>

#include "kelvactl/lazy/library.hpp"

namespace {
constinit kelvactl::lazy::Library libicuuc(KL_LIBICUUC_SONAME);
}  // namespace

extern "C" {

int8_t u_charType(UChar32 c) { return KL_LAZY_FUNCTION(libicuuc, u_charType)(c); }
UBool u_hasBinaryProperty(UChar32 c, UProperty which) {
  return KL_LAZY_FUNCTION(libicuuc, u_hasBinaryProperty)(c, which);
}
UBool u_isUWhiteSpace(UChar32 c) { return KL_LAZY_FUNCTION(libicuuc, u_isUWhiteSpace)(c); }

UCaseMap* ucasemap_open(const char* locale, uint32_t options, UErrorCode* status) {
  return KL_LAZY_FUNCTION(libicuuc, ucasemap_open)(locale, options, status);
}
void ucasemap_close(UCaseMap* map) { KL_LAZY_FUNCTION(libicuuc, ucasemap_close)(map); }
int32_t ucasemap_utf8ToLower(const UCaseMap* map, char* dest, int32_t capacity, const char* src, int32_t length,
                             UErrorCode* status) {
  return KL_LAZY_FUNCTION(libicuuc, ucasemap_utf8ToLower)(map, dest, capacity, src, length, status);
}
int32_t ucasemap_utf8ToUpper(const UCaseMap* map, char* dest, int32_t capacity, const char* src, int32_t length,
                             UErrorCode* status) {
  return KL_LAZY_FUNCTION(libicuuc, ucasemap_utf8ToUpper)(map, dest, capacity, src, length, status);
}

UIDNA* uidna_openUTS46(uint32_t options, UErrorCode* status) {
  return KL_LAZY_FUNCTION(libicuuc, uidna_openUTS46)(options, status);
}
int32_t uidna_nameToASCII_UTF8(const UIDNA* idna, const char* name, int32_t length, char* dest, int32_t capacity,
                               UIDNAInfo* info, UErrorCode* status) {
  return KL_LAZY_FUNCTION(libicuuc, uidna_nameToASCII_UTF8)(idna, name, length, dest, capacity, info, status);
}

}  // extern "C"
