#include "kl-commands/cmds/workcopy/overlay.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kl-commands/api/fs.hpp"
#include "kl-commands/cmds/workcopy/safe_fs.hpp"
#include "kl-commands/cmds/workcopy/stat_cache.hpp"
#include "kl-commands/output/print.hpp"
#include "kl-core/utf8.hpp"
#include "kl-spec/file.hpp"
#include "kl-spec/limits.hpp"

namespace kl::cmds {

namespace fs = std::filesystem;

namespace {

constexpr const char* kNotUtf8 = "stream did not contain valid UTF-8";
constexpr std::size_t kPiece = 1 << 16;

// A spec file over the size limit fails validation with the one size
// diagnostic, whatever it holds.
constexpr std::size_t kLargeFileDiagnostics = 1;

// The base tree's files, read only when needed.
class BaseFiles {
 public:
  struct File {
    std::string path;
    FileStat stat;
    bool seen = false;  // the working tree has the path too
  };

  explicit BaseFiles(fs::path dir) : dir_(std::move(dir)), reader_(dir_) {}

  core::Result<void> list() {
    auto walked = walk_spec_files(dir_, nullptr, [&](const SpecFileEntry& e) -> core::Result<void> {
      struct stat st {};
      if (::fstatat(e.dir_fd, e.name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return core::fail(output::reading_error(core::Error(api::os_error_text(errno)), e.path()));
      }
      if (S_ISREG(st.st_mode)) files_.push_back(File{e.key, file_stat_of(st)});
      return {};
    });
    if (!walked) return walked;
    index_.reserve(files_.size());
    for (std::size_t i = 0; i < files_.size(); ++i) index_.emplace(files_[i].path, i);
    std::error_code ec;
    if (fs::is_directory(dir_, ec)) return reader_.open(false);
    return {};
  }

  std::vector<File>& files() { return files_; }
  File* find(const std::string& path) {
    auto it = index_.find(path);
    return it == index_.end() ? nullptr : &files_[it->second];
  }

  core::Result<std::string> text(const std::string& path) {
    fs::path shown = dir_ / path;
    auto text = reader_.read(path);
    if (!text) return core::fail(output::reading_error(text.error(), shown));
    if (!*text) return core::fail(output::reading_error(core::Error(api::os_error_text(ENOENT)), shown));
    if (!core::is_valid_utf8(**text)) return core::fail(output::reading_error(core::Error(kNotUtf8), shown));
    return std::move(**text);
  }

 private:
  fs::path dir_;
  TreeWriter reader_;
  std::vector<File> files_;
  std::unordered_map<std::string_view, std::size_t> index_;  // into files_, complete once listed
};

// Reads a working file over the size limit in pieces: its UTF-8 check and
// whether it equals `base`, without holding it.
core::Result<bool> equal_in_pieces(int dir_fd, const char* name, const std::string* base, const fs::path& shown) {
  UniqueFd fd(::openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return core::fail(output::reading_error(core::Error(api::os_error_text(errno)), shown));
  std::string piece(kPiece, '\0');
  core::Utf8PieceCheck utf8;
  std::size_t pos = 0;
  bool equal = base != nullptr;
  for (;;) {
    ssize_t n = ::read(fd.get(), piece.data(), piece.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return core::fail(output::reading_error(core::Error(api::os_error_text(errno)), shown));
    }
    if (n == 0) break;
    std::string_view got(piece.data(), static_cast<std::size_t>(n));
    if (!utf8.feed(got)) return core::fail(output::reading_error(core::Error(kNotUtf8), shown));
    if (equal) equal = std::string_view(*base).substr(pos, got.size()) == got;
    pos += got.size();
  }
  if (!utf8.finish()) return core::fail(output::reading_error(core::Error(kNotUtf8), shown));
  return equal && pos == base->size();
}

// The change of a working file read whole, or nothing when it equals its
// base (byte for byte or in canonical form).
std::optional<OverlayChange> compare(const std::string& path, std::string text, const std::string* base,
                                     bool validate) {
  if (base != nullptr && text == *base) return std::nullopt;
  OverlayChange change;
  change.in_base = base != nullptr;
  if (base != nullptr || validate) {
    auto validated = spec::validate_spec_file(path, text);
    if (validated) {
      if (base != nullptr && validated->canonical == *base) return std::nullopt;
      change.canonical = std::move(validated->canonical);
    } else {
      change.diagnostics = validated.error().size();
    }
  }
  change.content = std::move(text);
  return change;
}

}  // namespace

core::Result<Overlay> read_overlay(const WorkingCopy& copy, const OverlayReading& reading) {
  // The base tree is read as read_base_tree reads it: never through a link.
  auto base_dir = base_tree_dir(copy);
  if (!base_dir) return core::fail(base_dir.error());
  BaseFiles base(*base_dir);
  if (auto r = base.list(); !r) return core::fail(r.error());
  std::optional<StatCache> cache = StatCache::load(copy.root, copy.base.revision);

  Overlay overlay;
  auto keep = [&](const std::string& path, std::optional<OverlayChange> change,
                  std::optional<std::string> base_text) {
    if (!change) return;
    if (base_text) overlay.base.emplace(path, std::move(*base_text));
    overlay.changes.emplace(path, std::move(*change));
  };
  auto walked = walk_spec_files(copy.root, nullptr, [&](const SpecFileEntry& e) -> core::Result<void> {
    struct stat st {};
    if (::fstatat(e.dir_fd, e.name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return core::fail(output::reading_error(core::Error(api::os_error_text(errno)), e.path()));
    }
    if (!S_ISREG(st.st_mode)) return {};
    BaseFiles::File* in_base = base.find(e.key);
    if (in_base != nullptr) in_base->seen = true;
    if (cache && in_base != nullptr && cache->unchanged(e.key, file_stat_of(st), in_base->stat)) return {};
    std::optional<std::string> base_text;
    if (in_base != nullptr) {
      auto text = base.text(e.key);
      if (!text) return core::fail(text.error());
      base_text = std::move(*text);
    }
    const std::string* base_ptr = base_text ? &*base_text : nullptr;
    if (!reading.hold_large && static_cast<std::uintmax_t>(st.st_size) > spec::MAX_SPEC_BYTES) {
      auto equal = equal_in_pieces(e.dir_fd, e.name, base_ptr, e.path());
      if (!equal) return core::fail(equal.error());
      if (*equal) return {};
      OverlayChange change;
      change.in_base = base_ptr != nullptr;
      change.diagnostics = kLargeFileDiagnostics;
      keep(e.key, std::move(change), std::move(base_text));
      return {};
    }
    auto text = read_regular_file_at(e.dir_fd, e.name);
    if (!text) return core::fail(output::reading_error(text.error(), e.path()));
    if (!*text) return {};
    if (!core::is_valid_utf8(**text)) return core::fail(output::reading_error(core::Error(kNotUtf8), e.path()));
    std::optional<OverlayChange> change = compare(e.key, std::move(**text), base_ptr, reading.validate_added);
    keep(e.key, std::move(change), std::move(base_text));
    return {};
  });
  if (!walked) return core::fail(walked.error());

  for (const BaseFiles::File& file : base.files()) {
    if (file.seen) continue;
    auto text = base.text(file.path);
    if (!text) return core::fail(text.error());
    OverlayChange change;
    change.in_base = true;
    change.deleted = true;
    keep(file.path, std::move(change), std::move(*text));
  }
  return overlay;
}

}  // namespace kl::cmds
