#pragma once
// Trees of spec files: read from a directory or from the server's archive of
// a revision, compared into changes, and the path operations of the working
// copy.

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kl-commands/cmds/workcopy/stat_cache.hpp"
#include "kl-commands/merge3/tree.hpp"
#include "kl-core/error.hpp"

namespace kl::cmds {

using Tree = merge3::Tree;
using TreeChanges = merge3::TreeChanges;
using PathFilters = std::set<std::string>;

// Limits on the server's archive of a revision.
inline constexpr std::uint64_t kArchiveEntryCap = 64ull << 20;
inline constexpr std::uint64_t kArchiveTotalCap = 512ull << 20;
inline constexpr std::size_t kArchiveEntryCountCap = 100000;

// One spec file met by a walk: its key (relative path), the open directory
// it lies in and its name there; `path()` is its path for messages.
struct SpecFileEntry {
  const std::string& key;
  int dir_fd;
  const char* name;
  const std::filesystem::path& dir;
  std::filesystem::path path() const { return dir / name; }
};

// One directory met by a walk: its key ("" at the top), the directory open
// for the visit, its path for messages, its stat data taken before it was
// listed, the names of its candidate spec files and of the directories below
// it that the walk enters next, each in byte order.
struct SpecDirEntry {
  const std::string& key;
  int dir_fd;
  const std::filesystem::path& path;
  const struct stat& stat;
  std::span<const std::string_view> files;
  std::span<const std::string_view> subdirs;
};

// The listing of one directory as a walk makes it: its stat data taken
// before it was listed, and the names of its candidate spec files (those
// whose paths below it are valid spec paths) and of its directories, each in
// byte order. The names are views into `names`, which a move keeps.
struct SpecDirListing {
  struct stat stat {};
  std::vector<char> names;
  std::vector<std::string_view> files;
  std::vector<std::string_view> subdirs;
};

// Lists the directory open at `fd`, of key `key` and path `path` (for
// messages), as a walk does; `leftovers` as below.
core::Result<void> list_spec_dir(int fd, const std::string& key, const std::filesystem::path& path,
                                 std::vector<std::string>* leftovers, SpecDirListing& out);

// Visits every directory below `dir` that may hold spec files, as
// `read_tree` reads them (hidden entries, links and other names skipped; a
// missing directory has none), listing each once without opening or
// stat'ing its files: depth first, a directory before those below it, and
// siblings in byte order, so that a walk's order depends only on the names.
// The first failure of a visit ends the walk. `leftovers`, when given,
// collects the relative paths of ".kl-*" entries.
core::Result<void> walk_spec_dirs(const std::filesystem::path& dir, std::vector<std::string>* leftovers,
                                  const std::function<core::Result<void>(const SpecDirEntry&)>& visit);

// The same file by file, in that order, a directory's files before the
// directories below it.
core::Result<void> walk_spec_files(const std::filesystem::path& dir, std::vector<std::string>* leftovers,
                                   const std::function<core::Result<void>(const SpecFileEntry&)>& visit);

// The failure of a read whose bytes are not UTF-8.
inline constexpr const char* kNotUtf8 = "stream did not contain valid UTF-8";

// A spec file's text as `read_regular_file_at` gave it (nothing for an entry
// that is no regular file): a failure, or bytes that are not UTF-8, fail as
// "reading {shown}: …".
core::Result<std::optional<std::string>> spec_file_text(core::Result<std::optional<std::string>> read,
                                                        const std::filesystem::path& shown);

// The spec files below `dir` (hidden entries, links and other names skipped);
// a missing directory is an empty tree.
core::Result<Tree> read_tree(const std::filesystem::path& dir);
// The same, also collecting the relative paths of the entries named ".kl-*"
// it meets (temporaries and backups that an earlier run left behind).
core::Result<Tree> read_tree(const std::filesystem::path& dir, std::vector<std::string>* leftovers);
// What a tree read gathers besides the texts, and the bound it keeps.
struct TreeReading {
  // The relative paths of the ".kl-*" entries met, as above.
  std::vector<std::string>* leftovers = nullptr;
  // The stat data of each file read, taken before its content was read (for
  // a landing to see what changed since).
  ReadStats* stats = nullptr;
  // A file larger than this fails the read before its content is read:
  // "{path}: file is {n} bytes, the limit is {limit}", the path relative to
  // the tree.
  std::optional<std::uint64_t> size_limit;
};
core::Result<Tree> read_tree(const std::filesystem::path& dir, const TreeReading& reading);

// The files a landing writes both as working files and as its new base (a
// pull's): their paths, in byte order, and one pass over their contents in
// any order, each handed over with its index in `paths`, so that no more than
// a few are held at once.
struct TreeSource {
  const std::vector<std::string>* paths = nullptr;
  std::function<core::Result<void>(const std::function<core::Result<void>(std::size_t, std::string&&)>&)> read;
};

// The regular files of a gzip-compressed tar archive; an entry whose path is
// not a spec file path refuses the whole archive.
core::Result<Tree> unpack_spec_archive(std::string_view bytes);

// The spec files of such an archive without their contents, for a reader
// that holds one file at a time: every entry checked as unpack_spec_archive
// checks it (a refused archive fails here, before anything is written), and
// the paths kept in byte order. A path given twice is that of its last entry.
struct SpecArchiveIndex {
  std::vector<std::string> paths;
  std::vector<std::size_t> entries;  // the number of the entry that gives each path, among all entries
};
core::Result<SpecArchiveIndex> index_spec_archive(std::string_view bytes);

// Reads an archive that `index` was made of once more, handing `visit` each
// path's content, by the path's index in `index.paths`, in the archive's
// order.
core::Result<void> read_indexed_spec_archive(std::string_view bytes, const SpecArchiveIndex& index,
                                             const std::function<core::Result<void>(std::size_t, std::string&&)>& visit);

// The working tree's changes against the base (none for a deleted file).
TreeChanges diff_trees(const Tree& base, const Tree& working);

// True when the working text equals the base byte for byte, or its canonical
// form does.
bool same_spec_content(std::string_view path, std::string_view working, std::string_view base);

bool path_matches_filters(std::string_view path, const PathFilters& filters);

// "." dropped, ".." removing the component before it; the disk is not read.
std::filesystem::path normalize_path(const std::filesystem::path& path);

// The components of `path` after `base` (or all of them when `path` does not
// start with `base`) joined with "/".
std::string relative_slash_path(const std::filesystem::path& base, const std::filesystem::path& path);

// Writes one file below `root` (creating its parent directories; a replaced
// file keeps its mode), never following a link below the root. `written`,
// when given, gets the stat data of the temporary that became the file.
core::Result<void> write_tree_file(const std::filesystem::path& root, std::string_view rel, std::string_view content,
                                   struct stat* written = nullptr);

// One file of `write_tree_files`: its path below the root and its content.
struct TreeFile {
  std::string_view path;
  std::string_view content;
};

// Writes new files below `root` (created when missing), never following a
// link, for a command that adds files outside a landing (an import). First
// the temporaries that killed writers left in the files' directories go; in
// a working copy only while no landing is live or left unfinished there,
// whose lock is then held to the end. Every kWriteBatch files are flushed to
// disk once and renamed into place in order, so that no more temporaries are
// open at a time. At the first failure the files before it stay; `written`
// counts the files put in place.
core::Result<void> write_tree_files(const std::filesystem::path& root, bool working_copy,
                                    std::span<const TreeFile> files, std::size_t& written);
// 256 leaves room below the usual limit of 1,024 open files per process.
inline constexpr std::size_t kWriteBatch = 256;

// Removes one file below `root` (a missing one is no error) and the parent
// directories it leaves empty, up to the root; never follows a link.
core::Result<void> remove_tree_file(const std::filesystem::path& root, std::string_view rel);

// Whether `path` starts with `base`, compared component by component.
bool path_starts_with(const std::filesystem::path& path, const std::filesystem::path& base);

}  // namespace kl::cmds
