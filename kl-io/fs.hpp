#pragma once
// File-system helpers shared by every command that writes files. There is one
// way to write a file in this program: `write_file_atomic`.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "kl-core/error.hpp"

namespace kl::io {

struct AtomicWriteOptions {
  // The file holds credentials: it is created with mode 0600 before its first
  // byte is written, and a replaced file does not keep a wider mode.
  bool credentials = false;
  // With `credentials`: a group that may read the file too. It is set on the
  // temporary before its first byte, with mode 0640; when the group cannot be
  // set the file stays 0600.
  std::optional<gid_t> group;
  // Mode of a newly created file (before the umask); ignored for credentials.
  std::optional<unsigned> mode;
  // A fixed name for the temporary sibling, for files whose writers agree on it;
  // by default the name is unique to this process.
  std::optional<std::string> temp_name;

  // Shorthands (designated initializers that leave members out trip
  // -Wmissing-field-initializers).
  static AtomicWriteOptions credential_file(std::optional<gid_t> group = std::nullopt) {
    AtomicWriteOptions o;
    o.credentials = true;
    o.group = group;
    return o;
  }
  static AtomicWriteOptions pinned_temp(std::string name) {
    AtomicWriteOptions o;
    o.temp_name = std::move(name);
    return o;
  }
};

// The payload of a failed `write_file_atomic`: the file the failing step was
// about (the temporary sibling while writing it, the target when renaming) and
// the operating system's error.
struct FileWriteError {
  std::filesystem::path path;
  std::error_code code;
  bool renaming = false;
};

// Writes `bytes` to a temporary sibling of `path`, flushes it to disk and
// renames it over `path`, so a reader sees the old file or the new one and
// never a part. With the default temporary name the writer holds an flock on
// its temporary file, and first removes the temporaries of the same target
// that earlier writers left when they were killed (those nobody holds): a
// killed write of a credentials file must not leave the secret behind. A replaced file keeps its mode (credential files: always 0600). On failure nothing at `path`
// changes and the temporary file is removed; the error is the operating
// system's message (the caller adds which file it was), with a FileWriteError
// payload.
core::Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                                     const AtomicWriteOptions& options = {});

// Removes the entry `name` of the directory open at `dir_fd` when it is a
// regular file of this user that no process holds an flock on (a running
// writer holds one on its temporary): what a killed write left. Follows no
// link. Gives whether it was removed.
bool remove_unheld_file_at(int dir_fd, const char* name);

// The mode bits a temporary sibling is created with (before the umask).
mode_t temp_create_mode(const AtomicWriteOptions& options);

// Gives the just-created, still empty temporary `fd` of a write its final
// mode before the first byte: a credential file 0600 (0640 with its group),
// any other file the mode of the file it replaces (`replaced_mode`), if any.
// Both `write_file_atomic` and the tree writer of the working copy prepare
// their temporaries with it. Gives 0, or the errno of the call that failed.
int prepare_temp_file(int fd, const AtomicWriteOptions& options, std::optional<mode_t> replaced_mode);

// The most bytes a command reads from a local input file (imported configs,
// MIB modules, journeys, programs, uploads): far above any real input, yet a
// device such as /dev/zero or a runaway pipe cannot exhaust memory.
inline constexpr std::size_t kMaxInputFileBytes = std::size_t{64} << 20;

// The whole file as bytes. The error is the operating system's message alone
// (the caller adds which file it was, e.g. with `with_reading_context`).
core::Result<std::string> read_file(const std::filesystem::path& path);
// The same, but a file (or pipe) that gives more than `max_bytes` fails with
// "file is larger than {max_bytes} bytes" once that many have arrived.
core::Result<std::string> read_file(const std::filesystem::path& path, std::size_t max_bytes);

// The operating system's message for an errno value ("No such file or directory").
std::string os_error_text(int err);
// The same message as an error.
core::Error os_error(int err);

// Writes every byte to the file descriptor, looping over partial writes and
// EINTR; the error is the operating system's message.
core::Result<void> write_all_fd(int fd, std::string_view bytes);

// Creates the directory and every missing parent; an existing directory is no
// failure. The error is the operating system's message alone, without the path,
// with the std::error_code as its payload.
core::Result<void> create_dir_all(const std::filesystem::path& path);

// As create_dir_all, but every directory it makes gets mode 0700 whatever the
// umask (directories that hold credentials or code to run); existing ones are
// left as they are.
core::Result<void> create_private_dir_all(const std::filesystem::path& path);

}  // namespace kl::io
