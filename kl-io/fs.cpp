#include "kl-io/fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <system_error>
#include <vector>

namespace kl::io {
namespace {

core::Error write_error(const std::filesystem::path& file, int err, bool renaming = false) {
  std::error_code code(err, std::system_category());
  return core::Error::with_payload(code.message(), FileWriteError{file, code, renaming});
}

// The message alone, with the std::error_code as the payload.
core::Error code_error(std::error_code code) { return core::Error::with_payload(code.message(), code); }

// 0, or the errno of the write that failed.
int write_all_errno(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// The default temporary names of a target: ".{name}.tmp-{pid}-{n}".
std::string temp_prefix(const std::filesystem::path& path) { return "." + path.filename().string() + ".tmp-"; }

std::filesystem::path temp_sibling(const std::filesystem::path& path, const AtomicWriteOptions& options) {
  std::filesystem::path dir = path.parent_path();
  if (options.temp_name) return dir / *options.temp_name;
  static std::atomic<unsigned> counter{0};
  std::string name = temp_prefix(path);
  name.append(std::to_string(::getpid()));
  name.append("-");
  name.append(std::to_string(counter.fetch_add(1)));
  return dir / name;
}

// Removes the default temporaries of `path` that no writer holds: what a
// killed write left. A running writer holds an flock on its own.
void remove_abandoned_temporaries(const std::filesystem::path& path) {
  const std::filesystem::path dir = path.parent_path();
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return;
  const std::string prefix = temp_prefix(path);
  std::vector<std::string> found;
  while (const dirent* entry = ::readdir(d)) {
    const std::string_view name = entry->d_name;
    if (name.starts_with(prefix)) found.emplace_back(name);
  }
  for (const std::string& name : found) (void)remove_unheld_file_at(::dirfd(d), name.c_str());
  ::closedir(d);
}

// Whether `fd` is still the file at `path` (a cleaner may have removed it
// between its creation and the writer's lock).
bool still_at(int fd, const std::filesystem::path& path) {
  struct stat by_fd {}, by_path {};
  return ::fstat(fd, &by_fd) == 0 && ::lstat(path.c_str(), &by_path) == 0 && by_fd.st_dev == by_path.st_dev &&
         by_fd.st_ino == by_path.st_ino;
}

void sync_directory(const std::filesystem::path& dir) {
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);  // best effort: the rename itself already happened
  ::close(fd);
}

}  // namespace

std::string os_error_text(int err) { return std::system_category().message(err); }

core::Error os_error(int err) { return core::Error(os_error_text(err)); }

core::Result<void> write_all_fd(int fd, std::string_view bytes) {
  if (int err = write_all_errno(fd, bytes); err != 0) return core::fail(os_error(err));
  return {};
}

core::Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                                     const AtomicWriteOptions& options) {
  std::optional<mode_t> keep_mode;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return core::fail(write_error(path, EISDIR, true));
    keep_mode = st.st_mode & 07777;
  }
  const mode_t create_mode = temp_create_mode(options);
  std::filesystem::path temp;
  int fd = -1;
  if (options.temp_name) {
    temp = temp_sibling(path, options);
    ::unlink(temp.c_str());  // a leftover of an interrupted run
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, create_mode);
    if (fd < 0) return core::fail(write_error(temp, errno));
  } else {
    remove_abandoned_temporaries(path);
    for (int attempt = 0;; ++attempt) {
      temp = temp_sibling(path, options);
      fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, create_mode);
      if (fd < 0) return core::fail(write_error(temp, errno));
      if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && still_at(fd, temp)) break;
      ::close(fd);
      if (attempt == 10) return core::fail(write_error(temp, EAGAIN));
    }
  }
  auto cleanup = [&](core::Error e) -> core::Result<void> {
    ::close(fd);
    ::unlink(temp.c_str());
    return core::fail(std::move(e));
  };
  if (int err = prepare_temp_file(fd, options, keep_mode); err != 0) return cleanup(write_error(temp, err));
  if (int err = write_all_errno(fd, bytes); err != 0) return cleanup(write_error(temp, err));
  if (::fsync(fd) != 0) return cleanup(write_error(temp, errno));
  // Renamed while still open and locked, so no cleaner takes the temporary
  // file between the flush and the rename; fsync has reported any write error.
  if (::rename(temp.c_str(), path.c_str()) != 0) return cleanup(write_error(path, errno, true));
  ::close(fd);
  sync_directory(path.parent_path());
  return {};
}

bool remove_unheld_file_at(int dir_fd, const char* name) {
  int fd = ::openat(dir_fd, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {}, now {};
  // The name must still be this file when it goes: the lock was taken on it.
  const bool removed = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
                       ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
                       ::fstatat(dir_fd, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == st.st_dev &&
                       now.st_ino == st.st_ino && ::unlinkat(dir_fd, name, 0) == 0;
  ::close(fd);
  return removed;
}

mode_t temp_create_mode(const AtomicWriteOptions& options) {
  return options.credentials ? 0600 : static_cast<mode_t>(options.mode.value_or(0666));
}

int prepare_temp_file(int fd, const AtomicWriteOptions& options, std::optional<mode_t> replaced_mode) {
  if (options.credentials) {
    // A credentials file ends up private whatever mode the replaced one had.
    if (options.group && ::fchown(fd, static_cast<uid_t>(-1), *options.group) == 0) {
      return ::fchmod(fd, 0640) == 0 ? 0 : errno;
    }
    return ::fchmod(fd, 0600) == 0 ? 0 : errno;
  }
  if (replaced_mode && ::fchmod(fd, *replaced_mode) != 0) return errno;
  return 0;
}

core::Result<std::string> read_file(const std::filesystem::path& path) {
  return read_file(path, std::numeric_limits<std::size_t>::max());
}

core::Result<std::string> read_file(const std::filesystem::path& path, std::size_t max_bytes) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return core::fail(os_error(errno));
  std::string out;
  // A regular file's size is known: one allocation holds it (a file that
  // grows meanwhile still reads whole).
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    out.reserve(std::min(static_cast<std::size_t>(st.st_size), max_bytes));
  }
  char chunk[65536];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return core::fail(os_error(err));
    }
    if (n == 0) break;
    if (static_cast<std::size_t>(n) > max_bytes - out.size()) {
      ::close(fd);
      return core::failf("file is larger than {} bytes", max_bytes);
    }
    out.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

core::Result<void> create_private_dir_all(const std::filesystem::path& path) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return {};
  const std::filesystem::path parent = path.parent_path();
  if (!parent.empty() && parent != path) {
    if (auto made = create_private_dir_all(parent); !made) return made;
  }
  if (::mkdir(path.c_str(), 0700) != 0) {
    const int err = errno;
    if (err == EEXIST) {
      if (std::filesystem::is_directory(path, ec)) return {};
      return core::fail(code_error(std::make_error_code(std::errc::not_a_directory)));
    }
    return core::fail(code_error(std::error_code(err, std::system_category())));
  }
  // The umask may have taken bits away; the owner keeps all of them.
  if (::chmod(path.c_str(), 0700) != 0) return core::fail(code_error(std::error_code(errno, std::system_category())));
  return {};
}

core::Result<void> create_dir_all(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return core::fail(code_error(ec));
  if (!std::filesystem::is_directory(path, ec)) return core::fail(code_error(std::make_error_code(std::errc::not_a_directory)));
  return {};
}

}  // namespace kl::io
