#include "kl-commands/cmds/workcopy/safe_fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include <fmt/format.h>

#include "kl-commands/api/fs.hpp"
#include "kl-commands/output/print.hpp"

namespace kl::cmds {

namespace fs = std::filesystem;

UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

std::pair<std::string, std::string> split_parent(std::string_view rel) {
  std::size_t slash = rel.rfind('/');
  if (slash == std::string_view::npos) return {"", std::string(rel)};
  return {std::string(rel.substr(0, slash)), std::string(rel.substr(slash + 1))};
}

std::string temp_entry_name(std::string_view purpose) {
  static std::atomic<unsigned> counter{0};
  return fmt::format(".kl-{}-{}-{}", purpose, ::getpid(), counter++);
}

core::Error link_error(const fs::path& link) {
  return core::Error::format("{} is a symbolic link; refusing to follow it", output::path_display_text(link));
}

namespace {

std::vector<std::string> segments_of(std::string_view rel) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < rel.size()) {
    std::size_t slash = rel.find('/', start);
    std::size_t end = slash == std::string_view::npos ? rel.size() : slash;
    if (end > start) out.emplace_back(rel.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// Opens `name` in `parent` as a directory without following a link.
core::Result<std::optional<UniqueFd>> open_subdir(int parent, const std::string& name, bool create,
                                                  const fs::path& shown) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) return std::optional<UniqueFd>(UniqueFd(fd));
    int e = errno;
    if (e == ENOENT) {
      if (!create) return std::optional<UniqueFd>();
      if (::mkdirat(parent, name.c_str(), 0777) != 0 && errno != EEXIST) {
        return core::fail(api::os_error_text(errno));
      }
      continue;
    }
    struct stat st {};
    if ((e == ELOOP || e == ENOTDIR) && ::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(st.st_mode)) {
      return core::fail(link_error(shown));
    }
    return core::fail(api::os_error_text(e));
  }
  return core::fail(api::os_error_text(ENOENT));
}

}  // namespace

// Reads the regular file `name` of directory `dir` whole without following
// a link; nothing for an entry that is not a regular file (a FIFO or a device
// is never opened for reading in blocking mode).
core::Result<std::optional<std::string>> read_regular_file_at(int dir, const char* name) {
  UniqueFd fd(::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    if (errno == ELOOP) return std::optional<std::string>();
    return core::fail(api::os_error_text(errno));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return core::fail(api::os_error_text(errno));
  if (!S_ISREG(st.st_mode)) return std::optional<std::string>();
  // A file that has the size fstat gave is taken as read whole after one
  // call; one that grew is read on to its end.
  std::string out(static_cast<std::size_t>(st.st_size) + 1, '\0');
  std::size_t used = 0;
  for (;;) {
    if (used == out.size()) out.resize(out.size() * 2);
    ssize_t n = ::read(fd.get(), out.data() + used, out.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return core::fail(api::os_error_text(errno));
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
    if (used == static_cast<std::size_t>(st.st_size)) break;
  }
  out.resize(used);
  return std::optional<std::string>(std::move(out));
}

core::Result<void> remove_dir_all_at(int parent, const std::string& name) {
  int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return {};
    return core::fail(api::os_error_text(errno));
  }
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    int e = errno;
    ::close(fd);
    return core::fail(api::os_error_text(e));
  }
  std::vector<std::pair<std::string, bool>> entries;
  while (dirent* ent = ::readdir(d)) {
    std::string n = ent->d_name;
    if (n == "." || n == "..") continue;
    struct stat st {};
    bool is_dir = ::fstatat(::dirfd(d), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    entries.emplace_back(std::move(n), is_dir);
  }
  core::Result<void> result;
  for (const auto& [n, is_dir] : entries) {
    auto r = is_dir ? remove_dir_all_at(::dirfd(d), n)
                    : (::unlinkat(::dirfd(d), n.c_str(), 0) == 0 ? core::Result<void>()
                                                                  : core::fail(api::os_error_text(errno)));
    if (!r) {
      result = r;
      break;
    }
  }
  ::closedir(d);
  if (!result) return result;
  if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0) return core::fail(api::os_error_text(errno));
  return {};
}

TreeWriter::TreeWriter(fs::path root) : root_(std::move(root)) {}

// A writer dropped with reversible work neither finished nor rolled back
// puts the tree back.
TreeWriter::~TreeWriter() {
  roll_back();
  discard();
}

core::Result<void> TreeWriter::open(bool create) {
  if (create) {
    if (auto made = api::create_dir_all(root_); !made) return made;
  }
  int fd = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return core::fail(api::os_error_text(errno));
  root_fd_ = UniqueFd(fd);
  return {};
}

core::Result<std::optional<UniqueFd>> TreeWriter::open_dir(std::string_view rel, bool create) {
  UniqueFd cur(::dup(root_fd_.get()));
  if (!cur) return core::fail(api::os_error_text(errno));
  fs::path shown = root_;
  for (const std::string& seg : segments_of(rel)) {
    shown /= seg;
    auto next = open_subdir(cur.get(), seg, create, shown);
    if (!next) return core::fail(next.error());
    if (!*next) return std::optional<UniqueFd>();
    cur = std::move(**next);
  }
  return std::optional<UniqueFd>(std::move(cur));
}

core::Result<int> TreeWriter::dir_fd(const std::string& dir, bool create) {
  if (cached_fd_ && cached_dir_ == dir) return cached_fd_.get();
  auto fd = open_dir(dir, create);
  if (!fd) return core::fail(fd.error());
  if (!*fd) return core::fail(api::os_error_text(ENOENT));
  cached_fd_ = std::move(**fd);
  cached_dir_ = dir;
  return cached_fd_.get();
}

core::Result<void> TreeWriter::stage(std::string_view rel, std::string_view content,
                                     const api::AtomicWriteOptions& options) {
  auto [dir, name] = split_parent(rel);
  auto dfd = dir_fd(dir, true);
  if (!dfd) return core::fail(dfd.error());
  fs::path shown = root_ / std::string(rel);
  std::string temp = temp_entry_name("tmp");
  UniqueFd fd(::openat(*dfd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       api::temp_create_mode(options)));
  if (!fd) return core::fail(output::writing_error(core::Error(api::os_error_text(errno)), shown));
  staged_.push_back(Staged{dir, name, temp});
  // A file that fails here leaves nothing staged, so the files staged before
  // it can still be committed.
  const auto unstage = [&](core::Error error) {
    (void)::unlinkat(*dfd, temp.c_str(), 0);
    staged_.pop_back();
    return core::fail(output::writing_error(std::move(error), shown));
  };
  std::optional<mode_t> replaced_mode;
  struct stat st {};
  if (::fstatat(*dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(st.st_mode)) return unstage(core::Error(api::os_error_text(EISDIR)));
    if (S_ISREG(st.st_mode)) replaced_mode = st.st_mode & 07777;
  }
  if (int err = api::prepare_temp_file(fd.get(), options, replaced_mode); err != 0) {
    return unstage(core::Error(api::os_error_text(err)));
  }
  if (auto w = api::write_all_fd(fd.get(), content); !w) return unstage(std::move(w).error());
  return {};
}

core::Result<void> TreeWriter::check_removable(std::string_view rel) {
  auto [dir, name] = split_parent(rel);
  auto fd = open_dir(dir, false);
  if (!fd) return core::fail(fd.error());
  if (!*fd) return {};
  struct stat st {};
  if (::fstatat((*fd)->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
    return core::fail(api::os_error_text(EISDIR));
  }
  if (::faccessat((*fd)->get(), ".", W_OK | X_OK, 0) != 0) return core::fail(api::os_error_text(errno));
  return {};
}

core::Result<void> TreeWriter::commit() {
  // One flush of the file system before the first rename puts every staged
  // content on disk, at a fraction of the cost of a flush per file.
  if (!staged_.empty() && ::syncfs(root_fd_.get()) != 0) return core::fail(api::os_error_text(errno));
  for (std::size_t done = 0; done < staged_.size(); ++done) {
    const Staged& s = staged_[done];
    core::Result<void> renamed;
    if (auto dfd = dir_fd(s.dir, false); !dfd) {
      renamed = core::fail(dfd.error());
    } else if (::renameat(*dfd, s.temp.c_str(), *dfd, s.name.c_str()) != 0) {
      fs::path target = s.dir.empty() ? root_ / s.name : root_ / s.dir / s.name;
      renamed = core::fail(output::writing_error(core::Error(api::os_error_text(errno)), target));
    }
    if (!renamed) {
      // The files renamed so far stay; the rest are discarded later.
      staged_.erase(staged_.begin(), staged_.begin() + static_cast<std::ptrdiff_t>(done));
      return renamed;
    }
  }
  staged_.clear();
  return {};
}

core::Result<void> TreeWriter::remove(std::string_view rel) {
  auto [dir, name] = split_parent(rel);
  auto fd = open_dir(dir, false);
  if (!fd) return core::fail(fd.error());
  if (*fd && ::unlinkat((*fd)->get(), name.c_str(), 0) != 0 && errno != ENOENT) {
    return core::fail(api::os_error_text(errno));
  }
  prune(rel);
  return {};
}

// Removes the emptied directories above `rel`, deepest first; rmdir refuses
// a directory that still holds an entry, which ends the walk.
void TreeWriter::prune(std::string_view rel) {
  std::vector<std::string> segs = segments_of(rel);
  cached_fd_ = UniqueFd();
  for (std::size_t depth = segs.size() > 0 ? segs.size() - 1 : 0; depth > 0; --depth) {
    std::string parent;
    for (std::size_t k = 0; k + 1 < depth; ++k) {
      if (k > 0) parent += '/';
      parent += segs[k];
    }
    auto pfd = open_dir(parent, false);
    if (!pfd || !*pfd) break;
    if (::unlinkat((*pfd)->get(), segs[depth - 1].c_str(), AT_REMOVEDIR) != 0) break;
  }
}

core::Result<void> TreeWriter::move_aside(const std::string& dir, const std::string& name, bool& moved) {
  moved = false;
  auto dfd = dir_fd(dir, false);
  if (!dfd) return core::fail(dfd.error());
  struct stat st {};
  if (::fstatat(*dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {};
    return core::fail(api::os_error_text(errno));
  }
  if (S_ISDIR(st.st_mode)) return core::fail(api::os_error_text(EISDIR));
  std::string backup = temp_entry_name("old");
  if (::renameat(*dfd, name.c_str(), *dfd, backup.c_str()) != 0) return core::fail(api::os_error_text(errno));
  undo_.push_back(Undo{dir, name, backup});
  moved = true;
  return {};
}

core::Result<void> TreeWriter::commit_reversibly() {
  if (!staged_.empty() && ::syncfs(root_fd_.get()) != 0) return core::fail(api::os_error_text(errno));
  while (!staged_.empty()) {
    Staged s = staged_.front();
    fs::path target = s.dir.empty() ? root_ / s.name : root_ / s.dir / s.name;
    bool moved = false;
    if (auto r = move_aside(s.dir, s.name, moved); !r) return core::fail(output::writing_error(r.error(), target));
    if (!moved) undo_.push_back(Undo{s.dir, s.name, ""});
    auto dfd = dir_fd(s.dir, false);
    if (!dfd) return core::fail(dfd.error());
    if (::renameat(*dfd, s.temp.c_str(), *dfd, s.name.c_str()) != 0) {
      return core::fail(output::writing_error(core::Error(api::os_error_text(errno)), target));
    }
    staged_.erase(staged_.begin());
  }
  return {};
}

core::Result<void> TreeWriter::remove_reversibly(std::string_view rel) {
  auto [dir, name] = split_parent(rel);
  removed_.emplace_back(rel);
  auto fd = open_dir(dir, false);
  if (!fd) return core::fail(fd.error());
  if (!*fd) return {};
  bool moved = false;
  return move_aside(dir, name, moved);
}

void TreeWriter::roll_back() {
  for (auto it = undo_.rbegin(); it != undo_.rend(); ++it) {
    auto dfd = dir_fd(it->dir, false);
    if (!dfd) continue;
    if (it->backup.empty()) {
      (void)::unlinkat(*dfd, it->name.c_str(), 0);
      prune(it->dir.empty() ? it->name : fmt::format("{}/{}", it->dir, it->name));
    } else {
      (void)::renameat(*dfd, it->backup.c_str(), *dfd, it->name.c_str());
    }
  }
  undo_.clear();
  removed_.clear();
}

void TreeWriter::finish() {
  for (const Undo& u : undo_) {
    if (u.backup.empty()) continue;
    auto dfd = dir_fd(u.dir, false);
    if (dfd) (void)::unlinkat(*dfd, u.backup.c_str(), 0);
  }
  undo_.clear();
  for (const std::string& rel : removed_) prune(rel);
  removed_.clear();
}

void TreeWriter::discard() {
  for (const Staged& s : staged_) {
    auto fd = open_dir(s.dir, false);
    if (fd && *fd) (void)::unlinkat((*fd)->get(), s.temp.c_str(), 0);
  }
  // Directories made to hold files that never landed go too; left behind,
  // an empty directory would stand in the way of a file of the same name.
  for (const Staged& s : staged_) {
    if (!s.dir.empty()) prune(fmt::format("{}/{}", s.dir, s.name));
  }
  staged_.clear();
}

}  // namespace kl::cmds
