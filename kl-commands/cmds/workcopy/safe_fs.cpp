#include "kl-commands/cmds/workcopy/safe_fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "kl-commands/cmds/workcopy/landing_test_hook.hpp"
#include "kl-commands/cmds/workcopy/task_pool.hpp"
#include "kl-commands/output/print.hpp"
#include "kl-io/fs.hpp"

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

namespace {

// Takes a run of ASCII digits off the front of `text`; false when there is none.
bool take_digits(std::string_view& text) {
  std::size_t n = 0;
  while (n < text.size() && text[n] >= '0' && text[n] <= '9') ++n;
  text.remove_prefix(n);
  return n > 0;
}

}  // namespace

bool is_temp_entry_name(std::string_view name, std::string_view purpose) {
  if (!name.starts_with(".kl-")) return false;
  name.remove_prefix(4);
  if (!name.starts_with(purpose)) return false;
  name.remove_prefix(purpose.size());
  if (!name.starts_with('-')) return false;
  name.remove_prefix(1);
  if (!take_digits(name) || !name.starts_with('-')) return false;
  name.remove_prefix(1);
  return take_digits(name) && name.empty();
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
        return core::fail(io::os_error_text(errno));
      }
      continue;
    }
    struct stat st {};
    if ((e == ELOOP || e == ENOTDIR) && ::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(st.st_mode)) {
      return core::fail(link_error(shown));
    }
    return core::fail(io::os_error_text(e));
  }
  return core::fail(io::os_error_text(ENOENT));
}

// Whether `fd` is still the entry `name` of the directory `dir`: a sweeper
// may have taken a temporary between its creation and its writer's lock.
bool still_at(int dir, const std::string& name, int fd) {
  struct stat by_fd {}, by_name {};
  return ::fstat(fd, &by_fd) == 0 && ::fstatat(dir, name.c_str(), &by_name, AT_SYMLINK_NOFOLLOW) == 0 &&
         by_fd.st_dev == by_name.st_dev && by_fd.st_ino == by_name.st_ino;
}

void note_failure(std::mutex& mutex, std::optional<core::Error>& failure, int e) {
  std::lock_guard lock(mutex);
  if (!failure) failure = io::os_error(e);
}

// Removes every entry but the directories below the directory open at `fd`,
// each directory's on a task of `pool`; the first failure lands in `failure`.
void unlink_files_below(int fd, TaskPool& pool, std::mutex& mutex, std::optional<core::Error>& failure) {
  auto failed = [&](int e) { note_failure(mutex, failure, e); };
  auto held = std::make_shared<UniqueFd>(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  int listing_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (!*held || listing_fd < 0) {
    if (listing_fd >= 0) ::close(listing_fd);
    return failed(errno);
  }
  DIR* d = ::fdopendir(listing_fd);
  if (d == nullptr) {
    int e = errno;
    ::close(listing_fd);
    return failed(e);
  }
  ::rewinddir(d);  // the duplicate shares its position with `fd`
  std::vector<std::string> files;
  std::vector<std::string> subdirs;
  while (dirent* ent = ::readdir(d)) {
    std::string_view n = ent->d_name;
    if (n == "." || n == "..") continue;
    bool is_dir = ent->d_type == DT_DIR;
    if (ent->d_type == DT_UNKNOWN) {
      struct stat st {};
      is_dir = ::fstatat(fd, ent->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    (is_dir ? subdirs : files).emplace_back(n);
  }
  ::closedir(d);
  if (!files.empty()) {
    const std::size_t weight = files.size();
    pool.submit(weight, [held, files = std::move(files), &mutex, &failure] {
      for (const std::string& f : files) {
        if (::unlinkat(held->get(), f.c_str(), 0) != 0 && errno != ENOENT) return note_failure(mutex, failure, errno);
      }
    });
  }
  for (const std::string& sub : subdirs) {
    UniqueFd below(::openat(fd, sub.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!below) {
      if (errno != ENOENT) failed(errno);
      continue;
    }
    unlink_files_below(below.get(), pool, mutex, failure);
  }
}

// The serial removal of the directory `name` of `parent`, open at `fd`
// (taken over), with what is left in it.
core::Result<void> remove_emptied_dir_at(int parent, const std::string& name, int fd) {
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    int e = errno;
    ::close(fd);
    return core::fail(io::os_error_text(e));
  }
  ::rewinddir(d);  // a listing through a duplicate of `fd` moved the shared position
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
    core::Result<void> r;
    if (is_dir) {
      int below = ::openat(::dirfd(d), n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      r = below >= 0 ? remove_emptied_dir_at(::dirfd(d), n, below)
                     : errno == ENOENT ? core::Result<void>() : core::fail(io::os_error_text(errno));
    } else if (::unlinkat(::dirfd(d), n.c_str(), 0) != 0 && errno != ENOENT) {
      r = core::fail(io::os_error_text(errno));
    }
    if (!r) {
      result = r;
      break;
    }
  }
  ::closedir(d);
  if (!result) return result;
  if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0) return core::fail(io::os_error_text(errno));
  return {};
}

}  // namespace

// The files go first, on a few threads a directory's at a time (removing a
// file whose blocks are on disk waits for the device, and those waits
// overlap), then the directories that are left, one by one.
core::Result<void> remove_dir_all_at(int parent, const std::string& name) {
  int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return {};
    return core::fail(io::os_error_text(errno));
  }
  {
    std::mutex mutex;
    std::optional<core::Error> failure;
    {
      TaskPool pool;
      unlink_files_below(fd, pool, mutex, failure);
      pool.wait();
    }
    if (failure) {
      ::close(fd);
      return core::fail(std::move(*failure));
    }
  }
  return remove_emptied_dir_at(parent, name, fd);
}

core::Result<std::optional<std::string>> read_regular_file_at(int dir, const char* name) {
  return read_regular_file_at(dir, name, nullptr);
}

core::Result<std::optional<std::string>> read_regular_file_at(int dir, const char* name, struct stat* stat_out) {
  UniqueFd fd(::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    if (errno == ELOOP) return std::optional<std::string>();
    return core::fail(io::os_error_text(errno));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return core::fail(io::os_error_text(errno));
  if (stat_out != nullptr) *stat_out = st;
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
      return core::fail(io::os_error_text(errno));
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
    if (used == static_cast<std::size_t>(st.st_size)) break;
  }
  out.resize(used);
  return std::optional<std::string>(std::move(out));
}

TreeWriter::TreeWriter(fs::path root) : root_(std::move(root)) {}

TreeWriter::~TreeWriter() { discard(); }

core::Result<void> TreeWriter::open(bool create) {
  if (create) {
    if (auto made = io::create_dir_all(root_); !made) return made;
  }
  int fd = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return core::fail(io::os_error_text(errno));
  root_fd_ = UniqueFd(fd);
  return {};
}

core::Result<std::optional<UniqueFd>> TreeWriter::open_dir(std::string_view rel, bool create) const {
  UniqueFd cur(::dup(root_fd_.get()));
  if (!cur) return core::fail(io::os_error_text(errno));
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

core::Result<std::optional<int>> TreeWriter::cached_dir(std::string_view dir, bool create) {
  if (cached_fd_ && cached_dir_ == dir) return std::optional<int>(cached_fd_.get());
  auto fd = open_dir(dir, create);
  if (!fd) return core::fail(fd.error());
  if (!*fd) return std::optional<int>();
  cached_fd_ = std::move(**fd);
  cached_dir_ = dir;
  return std::optional<int>(cached_fd_.get());
}

core::Result<int> TreeWriter::dir_fd(std::string_view dir, bool create) {
  auto fd = cached_dir(dir, create);
  if (!fd) return core::fail(fd.error());
  if (!*fd) return core::fail(io::os_error_text(ENOENT));
  return **fd;
}

fs::path TreeWriter::shown(std::string_view dir, std::string_view name) const {
  return dir.empty() ? root_ / std::string(name) : root_ / std::string(dir) / std::string(name);
}

core::Result<UniqueFd> TreeWriter::write_temp_file(int dfd, std::string& temp, bool fresh, const fs::path& target,
                                                   std::string_view content, const io::AtomicWriteOptions& options,
                                                   struct stat* written) {
  UniqueFd fd;
  for (int attempt = 0;; ++attempt) {
    fd = UniqueFd(::openat(dfd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                           io::temp_create_mode(options)));
    if (!fd) return core::fail(output::writing_error(io::os_error(errno), target));
    if (!fresh || (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0 && still_at(dfd, temp, fd.get()))) break;
    if (attempt == 10) return core::fail(output::writing_error(io::os_error(EAGAIN), target));
    temp = temp_entry_name("tmp");
  }
  auto fail_removing = [&](core::Error e) -> core::Result<UniqueFd> {
    (void)::unlinkat(dfd, temp.c_str(), 0);
    return core::fail(std::move(e));
  };
  const std::string name = target.filename().string();
  std::optional<mode_t> replaced_mode;
  struct stat st {};
  if (::fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(st.st_mode)) {
      return fail_removing(output::writing_error(io::os_error(EISDIR), target));
    }
    if (S_ISREG(st.st_mode)) replaced_mode = st.st_mode & 07777;
  }
  if (int err = io::prepare_temp_file(fd.get(), options, replaced_mode); err != 0) {
    return fail_removing(output::writing_error(io::os_error(err), target));
  }
  if (auto w = io::write_all_fd(fd.get(), content); !w) {
    return fail_removing(output::writing_error(w.error(), target));
  }
  if (written != nullptr && ::fstat(fd.get(), written) != 0) {
    return fail_removing(output::writing_error(io::os_error(errno), target));
  }
  return fd;
}

core::Result<void> TreeWriter::write_temporary(std::string_view rel, const std::string& temp, std::string_view content,
                                               const io::AtomicWriteOptions& options, struct stat* written) {
  auto [dir, name] = split_parent(rel);
  auto dfd = dir_fd(dir, true);
  if (!dfd) return core::fail(dfd.error());
  std::string given = temp;
  auto made = write_temp_file(*dfd, given, false, shown(dir, name), content, options, written);
  if (!made) return core::fail(std::move(made).error());
  return {};
}

core::Result<void> TreeWriter::stage(std::string_view rel, std::string_view content,
                                     const io::AtomicWriteOptions& options, struct stat* written) {
  auto [dir, name] = split_parent(rel);
  auto dfd = dir_fd(dir, true);
  if (!dfd) return core::fail(dfd.error());
  std::string temp = temp_entry_name("tmp");
  // A file that fails here leaves nothing staged, so the files staged before
  // it can still be committed.
  auto held = write_temp_file(*dfd, temp, true, shown(dir, name), content, options, written);
  if (!held) return core::fail(std::move(held).error());
  staged_.push_back(Staged{std::move(dir), std::move(name), std::move(temp), std::move(*held)});
  return {};
}

core::Result<void> TreeWriter::write_new(std::string_view rel, std::string_view content) {
  auto [dir, name] = split_parent(rel);
  auto dfd = dir_fd(dir, true);
  if (!dfd) return core::fail(dfd.error());
  fs::path target = shown(dir, name);
  UniqueFd fd(::openat(*dfd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd) return core::fail(output::writing_error(io::os_error(errno), target));
  return output::with_writing_context(io::write_all_fd(fd.get(), content), target);
}

core::Result<void> TreeWriter::write_durably(std::string_view rel, std::string_view content) {
  auto [dir, name] = split_parent(rel);
  auto dfd = dir_fd(dir, true);
  if (!dfd) return core::fail(dfd.error());
  fs::path target = shown(dir, name);
  std::string temp = temp_entry_name("tmp");
  auto fd = write_temp_file(*dfd, temp, true, target, content, {}, nullptr);
  if (!fd) return core::fail(std::move(fd).error());
  core::Result<void> written;
  if (::fsync(fd->get()) != 0) written = core::fail(io::os_error_text(errno));
  if (written && ::renameat(*dfd, temp.c_str(), *dfd, name.c_str()) != 0) {
    written = core::fail(io::os_error_text(errno));
  }
  if (!written) {
    (void)::unlinkat(*dfd, temp.c_str(), 0);
    return core::fail(output::writing_error(written.error(), target));
  }
  if (::fsync(*dfd) != 0) return core::fail(output::writing_error(io::os_error(errno), target));
  return {};
}

core::Result<void> TreeWriter::check_removable(std::string_view rel) {
  auto [dir, name] = split_parent(rel);
  auto fd = open_dir(dir, false);
  if (!fd) return core::fail(fd.error());
  if (!*fd) return {};
  struct stat st {};
  if (::fstatat((*fd)->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
    return core::fail(io::os_error_text(EISDIR));
  }
  if (::faccessat((*fd)->get(), ".", W_OK | X_OK, 0) != 0) return core::fail(io::os_error_text(errno));
  return {};
}

core::Result<std::optional<std::string>> TreeWriter::read(std::string_view rel) {
  auto [dir, name] = split_parent(rel);
  auto fd = cached_dir(dir, false);
  if (!fd) return core::fail(fd.error());
  if (!*fd) return std::optional<std::string>();
  return read_regular_file_at(**fd, name.c_str());
}

core::Result<void> TreeWriter::sync() {
  if (::syncfs(root_fd_.get()) != 0) return core::fail(io::os_error_text(errno));
  return {};
}

core::Result<void> TreeWriter::commit() {
  // One flush of the file system before the first rename puts every staged
  // content on disk, at a fraction of the cost of a flush per file.
  if (!staged_.empty()) {
    if (auto r = sync(); !r) return r;
  }
  for (std::size_t done = 0; done < staged_.size(); ++done) {
    const Staged& s = staged_[done];
    core::Result<void> renamed;
    if (landing_test::hook_stops(LandingEvent::writer_rename, renamed_ + 1)) {
      renamed = core::fail(output::writing_error(core::Error("the rename was stopped"), shown(s.dir, s.name)));
    } else if (auto dfd = dir_fd(s.dir, false); !dfd) {
      renamed = core::fail(dfd.error());
    } else if (::renameat(*dfd, s.temp.c_str(), *dfd, s.name.c_str()) != 0) {
      renamed = core::fail(output::writing_error(io::os_error(errno), shown(s.dir, s.name)));
    } else {
      ++renamed_;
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
    return core::fail(io::os_error_text(errno));
  }
  prune(rel);
  return {};
}

// rmdir refuses a directory that still holds an entry, which ends the walk.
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

core::Result<bool> TreeWriter::exists(std::string_view dir, const std::string& name) {
  auto fd = cached_dir(dir, false);
  if (!fd) return core::fail(fd.error());
  if (!*fd) return false;
  struct stat st {};
  if (::fstatat(**fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return true;
  if (errno == ENOENT) return false;
  return core::fail(io::os_error_text(errno));
}

core::Result<std::optional<struct stat>> TreeWriter::stat_entry(std::string_view rel) {
  auto [dir, name] = split_parent(rel);
  auto fd = cached_dir(dir, false);
  if (!fd) return core::fail(fd.error());
  if (!*fd) return std::optional<struct stat>();
  struct stat st {};
  if (::fstatat(**fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return std::optional<struct stat>(st);
  if (errno == ENOENT) return std::optional<struct stat>();
  return core::fail(io::os_error_text(errno));
}

core::Result<void> TreeWriter::rename_entry(std::string_view dir, const std::string& name, const std::string& to) {
  auto dfd = dir_fd(dir, false);
  if (!dfd) return core::fail(dfd.error());
  if (::renameat(*dfd, name.c_str(), *dfd, to.c_str()) != 0) {
    return core::fail(output::writing_error(io::os_error(errno), shown(dir, to)));
  }
  return {};
}

core::Result<void> TreeWriter::remove_entry(std::string_view dir, const std::string& name) {
  auto fd = cached_dir(dir, false);
  if (!fd) return core::fail(fd.error());
  if (!*fd) return {};
  struct stat st {};
  if (::fstatat(**fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {};
    return core::fail(io::os_error_text(errno));
  }
  if (S_ISDIR(st.st_mode)) return remove_dir_all_at(**fd, name);
  if (::unlinkat(**fd, name.c_str(), 0) != 0 && errno != ENOENT) return core::fail(io::os_error_text(errno));
  return {};
}

void TreeWriter::remove_abandoned_temporaries(std::span<const std::string_view> rels) {
  std::set<std::string> dirs;
  for (std::string_view rel : rels) dirs.insert(split_parent(rel).first);
  for (const std::string& dir : dirs) {
    auto fd = open_dir(dir, false);
    if (!fd || !*fd) continue;
    const int raw = (*fd)->release();
    DIR* d = ::fdopendir(raw);
    if (d == nullptr) {
      ::close(raw);
      continue;
    }
    std::vector<std::string> found;
    while (const dirent* entry = ::readdir(d)) {
      if (is_temp_entry_name(entry->d_name, "tmp")) found.emplace_back(entry->d_name);
    }
    for (const std::string& name : found) (void)io::remove_unheld_file_at(::dirfd(d), name.c_str());
    ::closedir(d);
  }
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
