// The functions of libarchive that the program calls (reading revision
// archives), loaded on first use.
#include <archive.h>
#include <archive_entry.h>

#include "kelvactl/lazy/library.hpp"

namespace {
constinit kelvactl::lazy::Library libarchive(KL_LIBARCHIVE_SONAME);
}  // namespace

extern "C" {

archive* archive_read_new() { return KL_LAZY_FUNCTION(libarchive, archive_read_new)(); }
int archive_read_free(archive* a) { return KL_LAZY_FUNCTION(libarchive, archive_read_free)(a); }
int archive_read_support_filter_gzip(archive* a) {
  return KL_LAZY_FUNCTION(libarchive, archive_read_support_filter_gzip)(a);
}
int archive_read_support_format_tar(archive* a) {
  return KL_LAZY_FUNCTION(libarchive, archive_read_support_format_tar)(a);
}
int archive_read_open_memory(archive* a, const void* buffer, size_t size) {
  return KL_LAZY_FUNCTION(libarchive, archive_read_open_memory)(a, buffer, size);
}
int archive_read_next_header(archive* a, archive_entry** entry) {
  return KL_LAZY_FUNCTION(libarchive, archive_read_next_header)(a, entry);
}
la_ssize_t archive_read_data(archive* a, void* buffer, size_t size) {
  return KL_LAZY_FUNCTION(libarchive, archive_read_data)(a, buffer, size);
}
int archive_filter_code(archive* a, int n) { return KL_LAZY_FUNCTION(libarchive, archive_filter_code)(a, n); }
const char* archive_error_string(archive* a) { return KL_LAZY_FUNCTION(libarchive, archive_error_string)(a); }

__LA_MODE_T archive_entry_filetype(archive_entry* e) {
  return KL_LAZY_FUNCTION(libarchive, archive_entry_filetype)(e);
}
const char* archive_entry_pathname(archive_entry* e) {
  return KL_LAZY_FUNCTION(libarchive, archive_entry_pathname)(e);
}
const char* archive_entry_hardlink(archive_entry* e) {
  return KL_LAZY_FUNCTION(libarchive, archive_entry_hardlink)(e);
}
const char* archive_entry_symlink(archive_entry* e) {
  return KL_LAZY_FUNCTION(libarchive, archive_entry_symlink)(e);
}
la_int64_t archive_entry_size(archive_entry* e) { return KL_LAZY_FUNCTION(libarchive, archive_entry_size)(e); }
int archive_entry_size_is_set(archive_entry* e) {
  return KL_LAZY_FUNCTION(libarchive, archive_entry_size_is_set)(e);
}

}  // extern "C"
