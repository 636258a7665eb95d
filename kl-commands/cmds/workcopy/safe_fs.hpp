#pragma once
// Writing and removing files below a root without following symbolic links.
// Every directory below the root is opened one component at a time with
// O_NOFOLLOW, files are created and removed relative to those directory
// descriptors, and a component that is a symbolic link ends the operation
// with an error naming it. Paths are relative, "/"-separated and already
// checked to stay below the root (no "." or ".." segments).
//
// New content is written to a hidden temporary sibling (its name starts with
// ".", so tree reads never see it) and renamed into place by `commit`, so a
// set of writes can be prepared completely before the first rename. This is
// the directory-descriptor form of the atomic write: the path-based helper
// cannot keep a link in a parent directory from redirecting the write.
//
// As with `write_file_atomic`, the writer holds an flock on each temporary it
// names itself from its creation to its rename or removal, so that a later
// run can tell what a killed writer left (`remove_abandoned_temporaries`)
// from what a running one is writing.

#include <sys/stat.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kl-core/error.hpp"
#include "kl-io/fs.hpp"

namespace kl::cmds {

// An owned file descriptor.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

class TreeWriter {
 public:
  // `root` is trusted as given (it may itself be reached through links);
  // nothing below it is followed.
  explicit TreeWriter(std::filesystem::path root);
  TreeWriter(TreeWriter&&) = default;
  ~TreeWriter();

  // Opens the root, creating it and its parents when `create`.
  core::Result<void> open(bool create);
  const std::filesystem::path& root() const { return root_; }
  int root_fd() const { return root_fd_.get(); }

  // Writes `content` to a temporary sibling of `rel` (creating missing parent
  // directories); `commit` renames it into place. The temporary gets its mode
  // as `write_file_atomic` gives it (`credentials`, `group`, `mode`; a replaced
  // file keeps its mode). A write failure is "writing {path}"; the failed file
  // is not staged, the files staged before it are. `written`, when given,
  // gets the temporary's stat data once its content is written.
  core::Result<void> stage(std::string_view rel, std::string_view content,
                           const io::AtomicWriteOptions& options = {}, struct stat* written = nullptr);

  // The same with the temporary's name given, and without `commit` or
  // `discard` taking care of it: the caller renames or removes it. Nothing
  // holds such a temporary once this returns (a landing's are named in its
  // record and guarded by the working copy's lock).
  core::Result<void> write_temporary(std::string_view rel, const std::string& temp, std::string_view content,
                                     const io::AtomicWriteOptions& options = {}, struct stat* written = nullptr);

  // Creates the file `rel` with `content` directly, for a tree nobody sees
  // before it is complete.
  core::Result<void> write_new(std::string_view rel, std::string_view content);

  // Writes `rel` through a temporary sibling that is flushed to disk, renamed
  // into place and followed by a flush of the directory.
  core::Result<void> write_durably(std::string_view rel, std::string_view content);

  // Checks that the directory of `rel` is reachable without links and can be
  // written, so that a later `remove` is expected to succeed.
  core::Result<void> check_removable(std::string_view rel);

  // Flushes the staged contents to disk, then renames every staged file into
  // place, in staging order.
  core::Result<void> commit();
  // The number of files staged and not yet renamed or discarded, and of the
  // staged files `commit` has put in place so far.
  std::size_t staged() const { return staged_.size(); }
  std::size_t renamed() const { return renamed_; }

  // Removes, in the directory of each of the files `rels` (where it exists
  // below the root), every regular file with this program's temporary name
  // (`is_temp_entry_name` for "tmp") that no process holds an flock on: what
  // a killed writer left. Failures are passed over: a leftover then waits for
  // a later run.
  void remove_abandoned_temporaries(std::span<const std::string_view> rels);

  // Removes the file at `rel` (a missing file is no error; a directory is),
  // then every parent directory that became empty, up to the root (failures
  // of that pruning are ignored).
  core::Result<void> remove(std::string_view rel);

  // Removes the emptied directories above `rel`, deepest first.
  void prune(std::string_view rel);

  // Single entries of the directory `dir` below the root (opened without
  // following links): whether `name` exists (as anything, a link too), its
  // renaming to `to` in the same directory, its removal (a missing entry is
  // no error; a directory goes with its content).
  core::Result<bool> exists(std::string_view dir, const std::string& name);
  // The stat data of the entry `rel` (not followed when a link); nothing when
  // it or its directory is missing.
  core::Result<std::optional<struct stat>> stat_entry(std::string_view rel);
  core::Result<void> rename_entry(std::string_view dir, const std::string& name, const std::string& to);
  core::Result<void> remove_entry(std::string_view dir, const std::string& name);

  // Reads the regular file `rel` whole (nothing when its directory is missing
  // or it is no regular file); the error is the operating system's.
  core::Result<std::optional<std::string>> read(std::string_view rel);

  // Puts every content written so far on disk (one flush of the file system).
  core::Result<void> sync();

  // Opens the directory `rel` below the root (nothing when it does not exist
  // and `create` is false).
  core::Result<std::optional<UniqueFd>> open_dir(std::string_view rel, bool create) const;

  // Removes the temporaries of staged files not yet committed.
  void discard();

 private:
  struct Staged {
    std::string dir;
    std::string name;
    std::string temp;
    UniqueFd held;  // open and flocked until the rename or the removal
  };
  // Creates the temporary `temp` in the directory open at `dfd` and writes
  // `content` to it; with `fresh` the name is one of this writer's making,
  // locked once created (and made anew should a sweeper have taken it first).
  core::Result<UniqueFd> write_temp_file(int dfd, std::string& temp, bool fresh, const std::filesystem::path& target,
                                         std::string_view content, const io::AtomicWriteOptions& options,
                                         struct stat* written);
  core::Result<std::optional<int>> cached_dir(std::string_view dir, bool create);
  core::Result<int> dir_fd(std::string_view dir, bool create);
  std::filesystem::path shown(std::string_view dir, std::string_view name) const;

  std::filesystem::path root_;
  UniqueFd root_fd_;
  std::string cached_dir_;
  UniqueFd cached_fd_;
  std::vector<Staged> staged_;
  std::size_t renamed_ = 0;
};

// A fresh hidden name for a temporary entry of this process,
// ".kl-{purpose}-{pid}-{n}".
std::string temp_entry_name(std::string_view purpose);

// Whether `name` is a name temp_entry_name makes for `purpose` (in any
// process): ".kl-{purpose}-{pid}-{n}", both numbers in digits. Only such
// names are ever taken for the program's own leftovers; a user's ".kl-notes"
// is not one.
bool is_temp_entry_name(std::string_view name, std::string_view purpose);

// Reads the regular file `name` of directory `dir` whole without following
// a link; nothing for a link or an entry that is not a regular file (a FIFO or
// a device is never opened for reading in blocking mode). The error is the
// operating system's message.
core::Result<std::optional<std::string>> read_regular_file_at(int dir, const char* name);
// The same, also giving the file's stat data.
core::Result<std::optional<std::string>> read_regular_file_at(int dir, const char* name, struct stat* stat_out);

// Removes the directory `name` in `parent` with everything in it, following
// no link (a link inside is removed as a link).
core::Result<void> remove_dir_all_at(int parent, const std::string& name);

// The error of a symbolic link met where none is followed.
core::Error link_error(const std::filesystem::path& link);

// Splits a "/"-separated relative path into its directory part and its name.
std::pair<std::string, std::string> split_parent(std::string_view rel);

}  // namespace kl::cmds
