#include "kl-commands/cmds/workcopy/overlay.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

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

// The files of one directory met by a walk, in walk order, with the
// directory kept open until `work` has run on them; `work` fills `items`.
template <class Item>
struct Chunk {
  UniqueFd dir_fd;
  fs::path dir;
  std::string dir_key;  // the directory's key ("" at the top)
  std::vector<std::string> keys;
  std::vector<std::string> names;
  std::vector<Item> items;
  fs::path path(std::size_t i) const { return dir / names[i]; }
};

template <class Item>
using Chunks = std::vector<std::unique_ptr<Chunk<Item>>>;

constexpr std::size_t kChunkFiles = 256;

// Walks the spec files below `root` as walk_spec_files does, handing each
// directory's files, at most kChunkFiles at a time, to `work` on `pool`;
// returns when every chunk has been worked on. The chunks land in `chunks`
// in walk order, so the first failure among them, then the walk's own, is
// the one a walk visiting file by file would have stopped at.
template <class Item, class Work>
core::Result<void> walk_in_chunks(const fs::path& root, TaskPool& pool, Chunks<Item>& chunks, const Work& work,
                                  std::vector<std::string>* leftovers = nullptr) {
  // On the way out of an exception the chunks' tasks must not outlive them.
  struct Guard {
    TaskPool& pool;
    int exceptions = std::uncaught_exceptions();
    ~Guard() {
      if (std::uncaught_exceptions() > exceptions) pool.abandon();
    }
  } guard{pool};
  std::unique_ptr<Chunk<Item>> current;
  int current_source = -1;
  auto flush = [&] {
    Chunk<Item>* chunk = current.get();
    chunks.push_back(std::move(current));
    pool.submit(chunk->names.size(), [chunk, &work] {
      chunk->items.resize(chunk->names.size());
      work(*chunk);
      chunk->dir_fd = UniqueFd();
    });
  };
  auto walked = walk_spec_files(root, leftovers, [&](const SpecFileEntry& e) -> core::Result<void> {
    if (current && (current_source != e.dir_fd || current->names.size() == kChunkFiles ||
                    current->dir.native() != e.dir.native())) {
      flush();
    }
    if (!current) {
      UniqueFd fd(::fcntl(e.dir_fd, F_DUPFD_CLOEXEC, 0));
      if (!fd) return core::fail(output::reading_error(core::Error(io::os_error_text(errno)), e.dir));
      current = std::make_unique<Chunk<Item>>();
      current->dir_fd = std::move(fd);
      current->dir = e.dir;
      auto slash = e.key.rfind('/');
      current->dir_key = slash == std::string::npos ? std::string() : e.key.substr(0, slash);
      current_source = e.dir_fd;
    }
    current->keys.push_back(e.key);
    current->names.emplace_back(e.name);
    return {};
  });
  if (current) flush();
  pool.wait();
  return walked;
}

// The base tree's files, read only when needed. The base tree is the
// program's own: its files are listed, not stat'ed (see stat_cache.hpp).
class BaseFiles {
 public:
  struct File {
    std::string path;
    bool seen = false;  // the working tree has the path too
  };

  explicit BaseFiles(fs::path dir) : dir_(std::move(dir)), reader_(dir_) {}

  core::Result<void> list() {
    auto walked = walk_spec_files(dir_, nullptr, [&](const SpecFileEntry& e) -> core::Result<void> {
      files_.push_back(File{e.key});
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
  const File* find(const std::string& path) const {
    auto it = index_.find(path);
    return it == index_.end() ? nullptr : &files_[it->second];
  }
  void mark_seen(const File& file) { files_[static_cast<std::size_t>(&file - files_.data())].seen = true; }

  core::Result<std::string> text(const std::string& path) { return present(reader_.read(path), dir_ / path); }

  // The base directory of key `dir` ("" at the top), opened without
  // following links, for reads of several of its files from any thread.
  core::Result<std::optional<UniqueFd>> open_dir(const std::string& dir) const { return reader_.open_dir(dir, false); }

  // The text of base file `name` in `dir_fd` (the result of open_dir for
  // the directory of `path`), as `text` reads it.
  core::Result<std::string> text_at(const core::Result<std::optional<UniqueFd>>& dir_fd, const std::string& path,
                                    const std::string& name) const {
    fs::path shown = dir_ / path;
    if (!dir_fd) return core::fail(output::reading_error(dir_fd.error(), shown));
    if (!*dir_fd) return core::fail(output::reading_error(core::Error(io::os_error_text(ENOENT)), shown));
    return present(read_regular_file_at((*dir_fd)->get(), name.c_str()), shown);
  }

 private:
  // The text of a base file that the listing found; one that is gone fails.
  static core::Result<std::string> present(core::Result<std::optional<std::string>> read, const fs::path& shown) {
    auto text = spec_file_text(std::move(read), shown);
    if (!text) return core::fail(text.error());
    if (!*text) return core::fail(output::reading_error(core::Error(io::os_error_text(ENOENT)), shown));
    return std::move(**text);
  }

  fs::path dir_;
  TreeWriter reader_;
  std::vector<File> files_;
  std::unordered_map<std::string_view, std::size_t> index_;  // into files_, complete once listed
};

// Reads a working file over the size limit in pieces: its UTF-8 check and
// whether it equals `base`, without holding it.
core::Result<bool> equal_in_pieces(int dir_fd, const char* name, const std::string* base, const fs::path& shown) {
  UniqueFd fd(::openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return core::fail(output::reading_error(core::Error(io::os_error_text(errno)), shown));
  std::string piece(kPiece, '\0');
  core::Utf8PieceCheck utf8;
  std::size_t pos = 0;
  bool equal = base != nullptr;
  for (;;) {
    ssize_t n = ::read(fd.get(), piece.data(), piece.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return core::fail(output::reading_error(core::Error(io::os_error_text(errno)), shown));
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

namespace {

// What reading one working file gave: an error (which ends the reading), or
// whether it is a regular file and its change with the base text it needs.
struct WorkingRead {
  std::optional<core::Error> error;
  bool regular = false;
  FileStat stat;
  const BaseFiles::File* in_base = nullptr;
  std::optional<OverlayChange> change;
  std::optional<std::string> base_text;
};

// Reads one working file (`i` of `chunk`, with stat data `st`) against its
// base file, unless the stat cache shows it unchanged.
void read_working_file(const Chunk<WorkingRead>& chunk, std::size_t i, const struct stat& st, WorkingRead& out,
                       const BaseFiles& base, const StatCache* cache,
                       std::optional<core::Result<std::optional<UniqueFd>>>& base_dir, const OverlayReading& reading) {
  const std::string& key = chunk.keys[i];
  const char* name = chunk.names[i].c_str();
  const BaseFiles::File* in_base = out.in_base = base.find(key);
  if (cache != nullptr && in_base != nullptr && cache->unchanged(key, file_stat_of(st))) return;
  if (in_base != nullptr) {
    if (!base_dir) base_dir = base.open_dir(chunk.dir_key);
    auto text = base.text_at(*base_dir, key, chunk.names[i]);
    if (!text) {
      out.error = std::move(text.error());
      return;
    }
    out.base_text = std::move(*text);
  }
  const std::string* base_ptr = out.base_text ? &*out.base_text : nullptr;
  if (!reading.hold_large && static_cast<std::uintmax_t>(st.st_size) > spec::MAX_SPEC_BYTES) {
    auto equal = equal_in_pieces(chunk.dir_fd.get(), name, base_ptr, chunk.path(i));
    if (!equal) {
      out.error = std::move(equal.error());
    } else if (!*equal) {
      OverlayChange change;
      change.in_base = base_ptr != nullptr;
      change.diagnostics = kLargeFileDiagnostics;
      out.change = std::move(change);
    }
    return;
  }
  auto text = spec_file_text(read_regular_file_at(chunk.dir_fd.get(), name), chunk.path(i));
  if (!text) {
    out.error = std::move(text.error());
    return;
  }
  if (!*text) return;  // no longer a regular file
  out.change = compare(key, std::move(**text), base_ptr, reading.validate_added);
}

}  // namespace

// The files are stat'ed and read by a pool of threads, a directory's files at
// a time; the results are then taken in walk order, so the overlay and the
// first failure are those of a reading file by file.
core::Result<Overlay> read_overlay(const WorkingCopy& copy, const OverlayReading& reading) {
  // The base tree is read as read_base_tree reads it: never through a link.
  auto base_dir = base_tree_dir(copy);
  if (!base_dir) return core::fail(base_dir.error());
  BaseFiles base(*base_dir);
  Chunks<WorkingRead> chunks;
  TaskPool pool;
  if (auto r = base.list(); !r) return core::fail(r.error());
  const std::optional<StatCache> cache = StatCache::load(copy.root, copy.base.revision);

  auto walked = walk_in_chunks(copy.root, pool, chunks, [&](Chunk<WorkingRead>& chunk) {
    std::optional<core::Result<std::optional<UniqueFd>>> base_dir_fd;  // opened on the first base file read
    // The cache speaks for this directory's files only while their base
    // directory is the one it was made with.
    const StatCache* trusted = nullptr;
    if (cache) {
      base_dir_fd = base.open_dir(chunk.dir_key);
      struct stat dir_st {};
      if (*base_dir_fd && **base_dir_fd && ::fstat((**base_dir_fd)->get(), &dir_st) == 0 &&
          cache->base_dir_unchanged(chunk.dir_key, file_stat_of(dir_st))) {
        trusted = &*cache;
      }
    }
    for (std::size_t i = 0; i < chunk.names.size(); ++i) {
      WorkingRead& out = chunk.items[i];
      struct stat st {};
      if (::fstatat(chunk.dir_fd.get(), chunk.names[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        out.error = output::reading_error(core::Error(io::os_error_text(errno)), chunk.path(i));
        return;
      }
      if (!S_ISREG(st.st_mode)) continue;
      out.regular = true;
      out.stat = file_stat_of(st);
      read_working_file(chunk, i, st, out, base, trusted, base_dir_fd, reading);
      if (out.error) return;
    }
  }, reading.leftovers);

  Overlay overlay;
  auto keep = [&](const std::string& path, std::optional<OverlayChange> change,
                  std::optional<std::string> base_text) {
    if (!change) return;
    if (base_text) overlay.base.emplace(path, std::move(*base_text));
    overlay.changes.emplace(path, std::move(*change));
  };
  for (auto& chunk : chunks) {
    for (std::size_t i = 0; i < chunk->names.size(); ++i) {
      WorkingRead& item = chunk->items[i];
      if (item.error) return core::fail(std::move(*item.error));
      if (!item.regular) continue;
      if (reading.stats != nullptr) reading.stats->insert_or_assign(chunk->keys[i], item.stat);
      if (item.in_base != nullptr) base.mark_seen(*item.in_base);
      keep(chunk->keys[i], std::move(item.change), std::move(item.base_text));
    }
  }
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
