#pragma once
// Tar archives in memory, made with libarchive's writer: a revision's archive
// as the API serves it (gzip-compressed), or a plain tar.

#include <archive.h>
#include <archive_entry.h>

#include <string>
#include <utility>
#include <vector>

namespace kl::test_support {

struct ArchiveEntry {
  ArchiveEntry(std::string p, std::string c = "", unsigned t = AE_IFREG, std::string l = "", bool h = false)
      : path(std::move(p)), content(std::move(c)), type(t), link(std::move(l)), hard(h) {}
  std::string path;
  std::string content;
  unsigned type = AE_IFREG;
  std::string link;  // symbolic link target, or hard link target with `hard`
  bool hard = false;
};

// The archive as bytes.
inline std::string make_archive(const std::vector<ArchiveEntry>& entries, bool gzip = true) {
  archive* a = archive_write_new();
  archive_write_set_format_pax_restricted(a);
  if (gzip) archive_write_add_filter_gzip(a);
  std::string out;
  // The last block is not padded (as archive_write_open_memory leaves it).
  archive_write_set_bytes_in_last_block(a, 1);
  archive_write_open(a, &out, nullptr,
                     [](archive*, void* to, const void* data, size_t size) -> la_ssize_t {
                       static_cast<std::string*>(to)->append(static_cast<const char*>(data), size);
                       return static_cast<la_ssize_t>(size);
                     },
                     nullptr);
  for (const ArchiveEntry& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    archive_entry_set_filetype(entry, e.type);
    archive_entry_set_perm(entry, 0644);
    if (e.hard) archive_entry_set_hardlink(entry, e.link.c_str());
    else if (!e.link.empty()) archive_entry_set_symlink(entry, e.link.c_str());
    archive_entry_set_size(entry, e.type == AE_IFREG && !e.hard ? static_cast<la_int64_t>(e.content.size()) : 0);
    archive_write_header(a, entry);
    if (e.type == AE_IFREG && !e.hard) archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

}  // namespace kl::test_support
