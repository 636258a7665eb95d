#pragma once
// The stat cache, ".kelvane/stat-cache": for each working file last found
// byte-equal to its base file, the working file's stat data (size,
// modification and change time to the nanosecond, inode), and for each base
// directory holding such files its own stat data, made for one base
// revision by one version of the program. Status and diff take a file whose
// stat data still match, and whose modification time is older than the
// cache's own write time (git's rule for racily clean files), as unchanged
// without reading it or its base file.
//
// The base tree is the program's own: only landings write it. Its files are
// not stat'ed one by one; the stat data of their directory stand guard
// instead: a base file added, removed or renamed changes its directory, and
// the files of a directory that changed are all read. A base file edited in
// place by hand goes unseen until the next landing or until the cache is
// removed, as damage to the program's store rather than a change of the
// user's (git trusts its object store alike). Every change to a working file
// still shows.
//
// Only landings write it (pull, rebase, restore): they drop it before their
// first rename and write it anew once base.json stands. It is only a hint:
// missing, damaged, made for another base or version, or not writable, it
// just means that every file is read. It never holds file contents.
//
// An entry vouches only for what was read: it carries the stat data taken
// before the file's content was read (or, for a file the landing wrote, the
// stat data of the file its temporary became), and it is written only when
// the file's stat data at the cache's write still equal them. A file saved
// while a landing waited for the server is then read again by the next
// status instead of being taken as the text read before the wait.
//
// The cache also lists every base directory and, for each, all its spec
// files, vouched for or not: while a base directory's stat data are those
// recorded, its listing is the one recorded, so status and diff list the
// base tree only where it changed.
//
// The file is text: the line "kelvane stat cache 3", "version {program
// version}", "revision {n}", then for each base directory, in byte order of
// their paths, the line "{dir}/\t{stat}" ("/" for the top) followed by one
// line per spec file in it, in byte order, "{name}\t{stat}" for a file whose
// working file is vouched for and "{name}\t-" for one whose is not; a stat
// is written "{size} {mtime ns} {ctime ns} {inode}". The line "end" closes
// it.

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kl::cmds {

struct FileStat {
  std::int64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileStat&) const = default;
};

FileStat file_stat_of(const struct stat& st);

// The stat data of the working files a command read, by path, each taken
// before the file's content was read.
using ReadStats = std::unordered_map<std::string, FileStat>;

// One working file known byte-equal to its base file, for the cache: with
// the stat data taken when it was read, or (`landed`) those of the temporary
// it was renamed from, whose inode, size and modification time it must
// still have (the rename changes its change time).
struct VouchedFile {
  std::string path;
  FileStat working;
  bool landed = false;
};

class StatCache {
 public:
  // A base file of a directory the cache lists: its name and, when its
  // working file is vouched for, the stat data that file had.
  struct File {
    std::string_view name;
    std::optional<FileStat> working;
  };
  // A base directory as the cache recorded it.
  struct Dir {
    std::string_view key;  // "" at the top
    FileStat stat;
    std::string_view lines;  // its files' lines, read when asked for
    std::vector<std::string_view> subdirs;  // the names of those directly below, in byte order
  };

  // The cache of the working copy at `root` when it was made for `revision`
  // by this program; nothing when it is missing or does not read.
  static std::optional<StatCache> load(const std::filesystem::path& root, std::int64_t revision);

  // The record of base directory `dir` (its key, "" at the top), whose stat
  // data are `now`, when it is still the directory the cache was made with;
  // nothing otherwise.
  const Dir* trusted_dir(std::string_view dir, const FileStat& now) const;

  // The files of a directory of this cache, in byte order of their names;
  // nothing when its lines do not read.
  static std::optional<std::vector<File>> files_of(const Dir& dir);

  // Whether a working file the cache vouches for with the stat data
  // `cached` is still that file, its stat data now being `now`.
  bool unchanged(const FileStat& cached, const FileStat& now) const;

  // The base directories it lists, in byte order of their keys.
  const std::vector<Dir>& dirs() const { return dirs_; }

  // The paths of the working files it vouches for.
  std::vector<std::string> paths() const;

 private:
  StatCache() = default;
  StatCache(const StatCache&) = delete;
  StatCache& operator=(const StatCache&) = delete;

 public:
  StatCache(StatCache&&) = default;
  StatCache& operator=(StatCache&&) = default;

 private:
  std::string text_;
  std::int64_t written_ns_ = 0;
  // Views into text_, whose buffer a move keeps; in byte order of the keys.
  std::vector<Dir> dirs_;
};

// Removes the cache of the working copy at `root` (".kelvane" open at
// `kelvane_fd`); a missing one is no error, and no failure is reported.
void drop_stat_cache(int kelvane_fd);

// Writes the cache of the working copy at `root` for `revision` with the
// files given whose working file is still the one vouched for (a file
// changed since is left out, so it is read) and the listing of the base
// tree as it is now, each directory's stat data taken before it is listed;
// best effort: a failure leaves no cache.
void write_stat_cache(const std::filesystem::path& root, std::int64_t revision, const std::vector<VouchedFile>& files);

// The stat cache around single-file writes (restore): the files the cache
// still holds as unchanged are noted first, with their stat data then;
// `drop` removes the cache before the first write; `written` notes each file
// written with the stat data of its temporary (kept when it equals its base
// file, dropped otherwise); `write` writes the cache anew.
class StatCacheRefresh {
 public:
  StatCacheRefresh(std::filesystem::path root, std::int64_t revision);
  void drop();
  void written(const std::string& path, const std::optional<std::string>& content,
               const std::optional<FileStat>& temporary);
  void write() const;

 private:
  std::filesystem::path root_;
  std::int64_t revision_ = 0;
  std::unordered_map<std::string, VouchedFile> unchanged_;
  bool dropped_ = false;
};

}  // namespace kl::cmds
