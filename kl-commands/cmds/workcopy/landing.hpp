#pragma once
// Landing a complete change of a working copy all or nothing, across a crash
// too.
//
// A landing (pull, rebase) holds an exclusive lock on ".kelvane" (flock) for
// its whole run. Before its first entry on disk it writes an intent record,
// ".kelvane/landing", flushed to disk, that names every entry it will make and
// every rename it will do. Then it writes every new content into hidden
// temporaries, flushes the file system once and marks the record "synced".
// Only then do the renames begin: files to remove and files to replace are
// moved aside to hidden backups, the new files renamed into place (those of
// distinct directories at once, by a few threads: each entry is judged on
// its own below, so any of them may come first), the base tree swapped (old
// base aside, new base in) and base.json renamed last. The backups go once
// base.json stands, and the record goes last of all.
//
// Whoever finds a record (every command that locates the working copy, with
// the lock taken without waiting: a live landing is left alone) finishes the
// landing when the record says "synced" and undoes it otherwise, judging each
// entry by what is on disk: any prefix of the renames may have happened. A
// landing that fails while it renames marks the record "back" and puts every
// entry back; a crash then is finished backwards.
//
// The record is text, one entry a line, fields separated by tabs (spec paths
// hold no control characters):
//   kelvane landing 1
//   revision {n}                      ("-" when base.json is not written)
//   write\t{dir}\t{name}\t{temp}\t{backup}\t{0|1 a file was there}
//   remove\t{dir}\t{name}\t{backup}
//   base\t{staged}\t{old base moved aside}\t{0|1 an old base was there}
//   info\t{temp of base.json}
//   end
// followed, as the landing goes on, by the lines "synced" and "back".

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kl-commands/cmds/workcopy/base_info.hpp"
#include "kl-commands/cmds/workcopy/spec_tree.hpp"
#include "kl-commands/cmds/workcopy/stat_cache.hpp"
#include "kl-commands/record/output.hpp"
#include "kl-core/error.hpp"

namespace kl::cmds {

// The exclusive lock of a working copy's ".kelvane", held by this process
// until the last holder lets go (a landing inside a command that holds it
// takes it again without waiting for itself).
class LandingLock {
 public:
  // Waits for the lock of the ".kelvane" directory open at `kelvane_fd`.
  static core::Result<LandingLock> acquire(int kelvane_fd);
  // Takes the lock when nobody holds it; nothing when another process does.
  static core::Result<std::optional<LandingLock>> try_acquire(int kelvane_fd);

  LandingLock(LandingLock&& other) noexcept;
  LandingLock& operator=(LandingLock&&) = delete;
  LandingLock(const LandingLock&) = delete;
  ~LandingLock();

 private:
  LandingLock(dev_t dev, ino_t ino) : dev_(dev), ino_(ino), held_(true) {}
  static core::Result<std::optional<LandingLock>> take(int kelvane_fd, bool wait);
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  bool held_ = false;
};

// Locks the working copy at `root` for a command that lands changes, waiting
// for a landing in progress (saying once on standard error "waiting for
// another pull or rebase in {root} to finish" when the lock is not free at
// once), and finishes or undoes an interrupted one; what cannot be put right
// fails as interrupted_landing_error.
core::Result<LandingLock> lock_working_copy(const std::filesystem::path& root, const record::Output& out);

// Whether a landing is running: its record is there and another process
// holds the lock.
enum class LandingState : std::uint8_t { none, in_progress };

// For a command that only finds the working copy: finishes or undoes an
// interrupted landing at `root` unless a live one holds the lock. An error
// means the copy could not be put right (it cannot be written, or its record
// is damaged: "the landing record is damaged at line {n}; remove
// {root}/.kelvane/landing to use the files as they are").
core::Result<LandingState> recover_interrupted_landing(const std::filesystem::path& root);

// "cannot finish an interrupted pull or rebase in {root}: {cause}".
core::Error interrupted_landing_error(const std::filesystem::path& root, const core::Error& cause);

// For a command that writes files into the working copy at `root` outside a
// landing (an import): the lock, taken without waiting, when no other process
// holds it and no landing record is left; nothing otherwise. Only while it is
// held are the program's temporaries in the tree known to be abandoned: a
// landing's own are named in its record and wait for it to go on.
core::Result<std::optional<LandingLock>> lock_idle_working_copy(const std::filesystem::path& root);

// Everything one landing changes: working files to write or remove, the new
// base tree, the new base record (base.json is left alone without one), and
// the ".kl-*" entries the tree walk met (relative to the root), of which the
// program's own leftovers are removed: regular files ".kl-{tmp|old}-{pid}-{n}"
// in the tree and ".kl-{tmp|base|oldbase}-{pid}-{n}" directly in ".kelvane".
// A user's ".kl-notes", file or directory, stays.
// The stat cache is dropped before the first rename; with `unchanged` (the
// paths whose working file equals its new base file) and a base record, a new
// one is written at the end.
//
// With `read` (the stat data of the working files as the command read them)
// the landing checks, once every temporary is written and just before its
// first rename, that each working file it replaces or removes is still the
// one read and that no file appeared where it creates one; otherwise it
// removes its temporaries and fails with "{path} changed while the {command}
// ran; nothing was written". The plan came from what was read: writing it
// over a file saved meanwhile would lose that edit, and a rerun is cheap.
struct Landing {
  const TreeChanges* files = nullptr;
  const Tree* base_tree = nullptr;
  const BaseInfo* base = nullptr;
  const std::vector<std::string>* leftovers = nullptr;
  const std::vector<std::string>* unchanged = nullptr;
  const ReadStats* read = nullptr;
  std::string_view command = "rebase";
  // Every file of this source is written as a working file and as a file of
  // the new base, which then holds nothing else (a pull; `base_tree` is not
  // given then). Its working files are all vouched for in the stat cache.
  const TreeSource* source = nullptr;
};

core::Result<void> land(const std::filesystem::path& root, const Landing& landing, bool create_root);

// The steps a landing reports to the test hook, in order. Outside landings,
// a tree writer's commit reports `writer_rename` before each of its renames,
// counted over the writer's life.
enum class LandingEvent : std::uint8_t { recorded, staged, synced, renamed, landed, cleaned, done, writer_rename };

}  // namespace kl::cmds
