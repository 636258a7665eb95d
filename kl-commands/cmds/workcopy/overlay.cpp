#include "kl-commands/cmds/workcopy/overlay.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "kl-commands/cmds/workcopy/safe_fs.hpp"
#include "kl-commands/cmds/workcopy/stat_cache.hpp"
#include "kl-commands/cmds/workcopy/task_pool.hpp"
#include "kl-commands/output/print.hpp"
#include "kl-core/utf8.hpp"
#include "kl-io/fs.hpp"
#include "kl-spec/file.hpp"
#include "kl-spec/limits.hpp"

namespace kl::cmds {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kPiece = 1 << 16;

// A spec file over the size limit fails validation with the one size
// diagnostic, whatever it holds.
constexpr std::size_t kLargeFileDiagnostics = 1;

// Reads a working file over the size limit in pieces: its UTF-8 check and
// whether it equals `base`, without holding it.
core::Result<bool> equal_in_pieces(int dir_fd, const char* name, const std::string* base, const fs::path& shown) {
  UniqueFd fd(::openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return core::fail(output::reading_error(io::os_error(errno), shown));
  std::string piece(kPiece, '\0');
  core::Utf8PieceCheck utf8;
  std::size_t pos = 0;
  bool equal = base != nullptr;
  for (;;) {
    ssize_t n = ::read(fd.get(), piece.data(), piece.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return core::fail(output::reading_error(io::os_error(errno), shown));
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

// The base directory of key `key` below the base tree open at `root_fd`,
// opened one component at a time without following a link; nothing when it
// is missing, no directory or reached through a link, which the base's walk
// skips.
core::Result<std::optional<UniqueFd>> open_base_dir(int root_fd, std::string_view key) {
  UniqueFd cur(::openat(root_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!cur) return core::fail(io::os_error_text(errno));
  while (!key.empty()) {
    std::size_t slash = key.find('/');
    std::string segment(key.substr(0, slash));
    key = slash == std::string_view::npos ? std::string_view() : key.substr(slash + 1);
    UniqueFd next(::openat(cur.get(), segment.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) {
      if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) return std::optional<UniqueFd>();
      return core::fail(io::os_error_text(errno));
    }
    cur = std::move(next);
  }
  return std::optional<UniqueFd>(std::move(cur));
}

std::string join_key(std::string_view dir, std::string_view name) {
  return dir.empty() ? std::string(name) : fmt::format("{}/{}", dir, name);
}

// The base tree as a reading of the overlay uses it.
struct BaseTree {
  fs::path path;
  UniqueFd fd;  // none when there is no base tree
};

// A change found in one directory, with the base text it needs.
struct Found {
  std::string path;
  OverlayChange change;
  std::optional<std::string> base_text;
};

// One working directory met by the walk, read against its base directory:
// its listing is copied from the walk's, the rest is filled by `read_dir`.
struct DirRead {
  std::string key;
  fs::path path;
  UniqueFd fd;
  std::vector<char> names;
  std::vector<std::string_view> files;
  std::vector<std::string_view> subdirs;

  std::optional<core::Error> error;  // the first failure, which ends the reading
  std::vector<Found> changes;
  std::vector<std::pair<std::string_view, FileStat>> regular;  // when the stat data are asked for
};

// A base file of the directory read: its name and, when the stat cache
// speaks for the directory, the stat data of its vouched-for working file.
struct BaseName {
  std::string_view name;
  const FileStat* vouched = nullptr;
};

class DirReader {
 public:
  DirReader(DirRead& d, const BaseTree& base, const StatCache* cache, const OverlayReading& reading)
      : d_(d), base_(base), cache_(cache), reading_(reading) {}

  // Reads the working files of the directory that may have changed, and the
  // base files that its working files lack; the first failure stops it.
  void run() {
    if (!read_base_listing()) return;
    std::size_t i = 0;
    std::size_t j = 0;
    const auto& working = d_.files;
    while (i < working.size() || j < base_names_.size()) {
      bool ok = true;
      if (j == base_names_.size() || (i < working.size() && working[i] < base_names_[j].name)) {
        ok = working_file(working[i++], nullptr);
      } else if (i == working.size() || base_names_[j].name < working[i]) {
        ok = deleted(base_names_[j++].name);
      } else {
        ok = working_file(working[i++], &base_names_[j++]);
      }
      if (!ok) return;
    }
    // Base directories the working tree lacks (or holds as anything but a
    // directory) are deleted whole.
    std::size_t k = 0;
    for (std::string_view sub : base_subdirs_) {
      while (k < d_.subdirs.size() && d_.subdirs[k] < sub) ++k;
      if (k < d_.subdirs.size() && d_.subdirs[k] == sub) continue;
      if (!deleted_dir(sub)) return;
    }
  }

 private:
  bool fail(core::Error e) {
    d_.error = std::move(e);
    return false;
  }

  fs::path base_path(std::string_view name) const {
    return d_.key.empty() ? base_.path / std::string(name) : base_.path / d_.key / std::string(name);
  }

  // The base directory's files and subdirectories: from the stat cache
  // while the directory is the one it was made with, else listed.
  bool read_base_listing() {
    if (!base_.fd) return true;
    auto opened = open_base_dir(base_.fd.get(), d_.key);
    fs::path shown = d_.key.empty() ? base_.path : base_.path / d_.key;
    if (!opened) return fail(output::reading_error(opened.error(), shown));
    if (!*opened) return true;
    base_fd_ = std::move(**opened);
    if (cache_ != nullptr) {
      struct stat st {};
      if (::fstat(base_fd_.get(), &st) != 0) {
        return fail(output::reading_error(io::os_error(errno), shown));
      }
      if (const StatCache::Dir* dir = cache_->trusted_dir(d_.key, file_stat_of(st))) {
        cached_ = StatCache::files_of(*dir);
        if (cached_) {
          base_names_.reserve(cached_->size());
          for (const StatCache::File& f : *cached_) base_names_.push_back(BaseName{f.name, f.working ? &*f.working : nullptr});
          base_subdirs_ = dir->subdirs;
          return true;
        }
      }
    }
    if (auto r = list_spec_dir(base_fd_.get(), d_.key, shown, nullptr, listing_); !r) return fail(r.error());
    base_names_.reserve(listing_.files.size());
    for (std::string_view name : listing_.files) base_names_.push_back(BaseName{name});
    base_subdirs_ = listing_.subdirs;
    return true;
  }

  // The text of base file `name`, which the listing found; one that is gone
  // fails.
  core::Result<std::string> base_text(std::string_view name) const {
    std::string n(name);
    auto text = spec_file_text(read_regular_file_at(base_fd_.get(), n.c_str()), base_path(name));
    if (!text) return core::fail(text.error());
    if (!*text) return core::fail(output::reading_error(io::os_error(ENOENT), base_path(name)));
    return std::move(**text);
  }

  bool deleted(std::string_view name) {
    auto text = base_text(name);
    if (!text) return fail(std::move(text.error()));
    OverlayChange change;
    change.in_base = true;
    change.deleted = true;
    d_.changes.push_back(Found{join_key(d_.key, name), std::move(change), std::move(*text)});
    return true;
  }

  bool deleted_dir(std::string_view sub) {
    const std::string prefix = join_key(d_.key, sub);
    auto walked = walk_spec_files(base_path(sub), nullptr, [&](const SpecFileEntry& e) -> core::Result<void> {
      auto text = spec_file_text(read_regular_file_at(e.dir_fd, e.name), e.path());
      if (!text) return core::fail(text.error());
      if (!*text) return core::fail(output::reading_error(io::os_error(ENOENT), e.path()));
      OverlayChange change;
      change.in_base = true;
      change.deleted = true;
      d_.changes.push_back(Found{fmt::format("{}/{}", prefix, e.key), std::move(change), std::move(**text)});
      return {};
    });
    if (!walked) return fail(std::move(walked.error()));
    return true;
  }

  // One working file; `base` is its base file when there is one.
  bool working_file(std::string_view name_view, const BaseName* base) {
    const std::string name(name_view);
    const fs::path shown = d_.path / name;
    struct stat st {};
    if (::fstatat(d_.fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return fail(output::reading_error(io::os_error(errno), shown));
    }
    if (!S_ISREG(st.st_mode)) return base == nullptr || deleted(name_view);
    const FileStat now = file_stat_of(st);
    if (reading_.stats != nullptr) d_.regular.emplace_back(name_view, now);
    if (base != nullptr && base->vouched != nullptr && cache_->unchanged(*base->vouched, now)) return true;
    std::optional<std::string> base_text_read;
    if (base != nullptr) {
      auto text = base_text(name_view);
      if (!text) return fail(std::move(text.error()));
      base_text_read = std::move(*text);
    }
    const std::string* base_ptr = base_text_read ? &*base_text_read : nullptr;
    std::string key = join_key(d_.key, name_view);
    std::optional<OverlayChange> change;
    if (!reading_.hold_large && static_cast<std::uintmax_t>(st.st_size) > spec::MAX_SPEC_BYTES) {
      auto equal = equal_in_pieces(d_.fd.get(), name.c_str(), base_ptr, shown);
      if (!equal) return fail(std::move(equal.error()));
      if (!*equal) {
        change.emplace();
        change->in_base = base_ptr != nullptr;
        change->diagnostics = kLargeFileDiagnostics;
      }
    } else {
      auto text = spec_file_text(read_regular_file_at(d_.fd.get(), name.c_str()), shown);
      if (!text) return fail(std::move(text.error()));
      if (!*text) return true;  // no longer a regular file
      change = compare(key, std::move(**text), base_ptr, reading_.validate_added);
    }
    if (change) d_.changes.push_back(Found{std::move(key), std::move(*change), std::move(base_text_read)});
    return true;
  }

  DirRead& d_;
  const BaseTree& base_;
  const StatCache* cache_;
  const OverlayReading& reading_;
  UniqueFd base_fd_;
  std::optional<std::vector<StatCache::File>> cached_;
  SpecDirListing listing_;
  std::vector<BaseName> base_names_;
  std::span<const std::string_view> base_subdirs_;
};

}  // namespace

// The walk lists the working tree a directory at a time; each directory is
// then stat'ed and read against its base directory by a pool of threads. The
// results are taken in walk order, so the overlay and the first failure are
// those of a reading file by file.
core::Result<Overlay> read_overlay(const WorkingCopy& copy, const OverlayReading& reading) {
  // The base tree is read as read_base_tree reads it: never through a link.
  auto base_dir = base_tree_dir(copy);
  if (!base_dir) return core::fail(base_dir.error());
  BaseTree base{*base_dir, UniqueFd(::open(base_dir->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC))};
  if (!base.fd && errno != ENOENT && errno != ENOTDIR) {
    return core::fail(output::reading_error(io::os_error(errno), *base_dir));
  }
  const std::optional<StatCache> cache = base.fd ? StatCache::load(copy.root, copy.base.revision) : std::nullopt;
  const StatCache* cache_ptr = cache ? &*cache : nullptr;

  std::vector<std::unique_ptr<DirRead>> dirs;
  TaskPool pool;
  core::Result<void> walked;
  {
    AbandonOnUnwind guard(pool);
    walked = walk_spec_dirs(copy.root, reading.leftovers, [&](const SpecDirEntry& e) -> core::Result<void> {
      auto d = std::make_unique<DirRead>();
      d->fd = UniqueFd(::fcntl(e.dir_fd, F_DUPFD_CLOEXEC, 0));
      if (!d->fd) return core::fail(output::reading_error(io::os_error(errno), e.path));
      d->key = e.key;
      d->path = e.path;
      std::size_t bytes = 0;
      for (std::string_view n : e.files) bytes += n.size() + 1;
      for (std::string_view n : e.subdirs) bytes += n.size() + 1;
      d->names.reserve(bytes);
      auto copy_names = [&](std::span<const std::string_view> from, std::vector<std::string_view>& to) {
        to.reserve(from.size());
        for (std::string_view n : from) {
          const std::size_t at = d->names.size();
          d->names.insert(d->names.end(), n.begin(), n.end());
          d->names.push_back('\0');
          to.emplace_back(d->names.data() + at, n.size());
        }
      };
      copy_names(e.files, d->files);
      copy_names(e.subdirs, d->subdirs);
      DirRead* raw = d.get();
      dirs.push_back(std::move(d));
      pool.submit(raw->files.size() + 1, [raw, &base, cache_ptr, &reading] {
        DirReader(*raw, base, cache_ptr, reading).run();
        raw->fd = UniqueFd();
      });
      return {};
    });
    pool.wait();
  }

  Overlay overlay;
  for (auto& d : dirs) {
    if (d->error) return core::fail(std::move(*d->error));
    if (reading.stats != nullptr) {
      for (const auto& [name, stat] : d->regular) reading.stats->insert_or_assign(join_key(d->key, name), stat);
    }
    for (Found& found : d->changes) {
      if (found.base_text) overlay.base.emplace(found.path, std::move(*found.base_text));
      overlay.changes.emplace(std::move(found.path), std::move(found.change));
    }
  }
  if (!walked) return core::fail(walked.error());
  return overlay;
}

}  // namespace kl::cmds
