#include "kl-commands/cmds/workcopy/spec_tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "kl-commands/cmds/workcopy/landing.hpp"
#include "kl-commands/cmds/workcopy/safe_fs.hpp"
#include "kl-commands/output/print.hpp"
#include "kl-core/utf8.hpp"
#include "kl-io/fs.hpp"
#include "kl-spec/file.hpp"

namespace kl::cmds {

namespace fs = std::filesystem;

namespace {

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

}  // namespace

// Entries are classified by the type the listing reports, so a spec file
// costs nothing before the visit.
core::Result<void> list_spec_dir(int fd, const std::string& key, const fs::path& path,
                                 std::vector<std::string>* leftovers, SpecDirListing& out) {
  auto failed = [&](int e) { return core::fail(output::reading_error(io::os_error(e), path)); };
  if (::fstat(fd, &out.stat) != 0) return failed(errno);
  int listing_fd = ::dup(fd);
  if (listing_fd < 0) return failed(errno);
  std::unique_ptr<DIR, DirCloser> listing(::fdopendir(listing_fd));
  if (!listing) {
    int e = errno;
    ::close(listing_fd);
    return failed(e);
  }
  ::rewinddir(listing.get());  // the duplicate shares its position with `fd`, which may have been listed before
  out.names.clear();
  std::vector<std::size_t> file_at;  // offsets into names
  std::vector<std::size_t> subdir_at;
  for (;;) {
    errno = 0;
    dirent* ent = ::readdir(listing.get());
    if (ent == nullptr) {
      if (errno != 0) return core::fail(io::os_error_text(errno));
      break;
    }
    std::string_view name = ent->d_name;
    if (name.starts_with('.')) {
      if (leftovers != nullptr && name.starts_with(".kl-")) {
        leftovers->push_back(key.empty() ? std::string(name) : fmt::format("{}/{}", key, name));
      }
      continue;
    }
    unsigned char type = ent->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(fd, ent->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return core::fail(io::os_error_text(errno));
      type = S_ISLNK(st.st_mode) ? DT_LNK : S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
    }
    if (type == DT_LNK) continue;
    if (type != DT_DIR && (name.size() < 5 || !name.ends_with(".toml"))) continue;
    (type == DT_DIR ? subdir_at : file_at).push_back(out.names.size());
    out.names.insert(out.names.end(), name.begin(), name.end());
    out.names.push_back('\0');
  }
  auto views = [&](const std::vector<std::size_t>& at, std::vector<std::string_view>& into) {
    into.clear();
    for (std::size_t offset : at) into.emplace_back(out.names.data() + offset);
    std::sort(into.begin(), into.end());
  };
  views(file_at, out.files);
  views(subdir_at, out.subdirs);
  // Only names that make valid spec paths below this directory count.
  std::string file_key = key;
  if (!file_key.empty()) file_key.push_back('/');
  const std::size_t prefix = file_key.size();
  std::erase_if(out.files, [&](std::string_view name) {
    file_key.resize(prefix);
    file_key.append(name);
    return !spec::is_valid_spec_path(file_key);
  });
  return {};
}

// Directories below the top are opened relative to their parent and never
// through a link.
core::Result<void> walk_spec_dirs(const fs::path& dir, std::vector<std::string>* leftovers,
                                  const std::function<core::Result<void>(const SpecDirEntry&)>& visit) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return {};
  // A directory still to be listed: its parent's descriptor (none at the
  // top, opened by path), its name there, its path and its key.
  struct Pending {
    std::shared_ptr<UniqueFd> parent;
    std::string name;
    fs::path path;
    std::string key;
  };
  std::vector<Pending> stack;
  stack.push_back({nullptr, {}, dir, {}});
  SpecDirListing listing;
  while (!stack.empty()) {
    Pending current = std::move(stack.back());
    stack.pop_back();
    int fd = current.parent ? ::openat(current.parent->get(), current.name.c_str(),
                                       O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                            : ::open(current.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return core::fail(output::reading_error(io::os_error(errno), current.path));
    auto held = std::make_shared<UniqueFd>(fd);
    if (auto r = list_spec_dir(fd, current.key, current.path, leftovers, listing); !r) return r;
    if (auto r = visit(SpecDirEntry{current.key, fd, current.path, listing.stat, listing.files, listing.subdirs}); !r) {
      return r;
    }
    for (auto it = listing.subdirs.rbegin(); it != listing.subdirs.rend(); ++it) {
      std::string sub_key = current.key.empty() ? std::string(*it) : fmt::format("{}/{}", current.key, *it);
      stack.push_back({held, std::string(*it), current.path / std::string(*it), std::move(sub_key)});
    }
  }
  return {};
}

core::Result<void> walk_spec_files(const fs::path& dir, std::vector<std::string>* leftovers,
                                   const std::function<core::Result<void>(const SpecFileEntry&)>& visit) {
  std::string key;
  return walk_spec_dirs(dir, leftovers, [&](const SpecDirEntry& d) -> core::Result<void> {
    std::size_t prefix = d.key.size() + (d.key.empty() ? 0 : 1);
    key = d.key;
    if (!key.empty()) key.push_back('/');
    for (std::string_view name : d.files) {
      key.resize(prefix);
      key.append(name);
      if (auto r = visit(SpecFileEntry{key, d.dir_fd, name.data(), d.path}); !r) return r;
    }
    return {};
  });
}

core::Result<std::optional<std::string>> spec_file_text(core::Result<std::optional<std::string>> read,
                                                        const fs::path& shown) {
  if (!read) return core::fail(output::reading_error(read.error(), shown));
  if (*read && !core::is_valid_utf8(**read)) return core::fail(output::reading_error(core::Error(kNotUtf8), shown));
  return read;
}

core::Result<Tree> read_tree(const fs::path& dir) { return read_tree(dir, TreeReading{}); }

core::Result<Tree> read_tree(const fs::path& dir, std::vector<std::string>* leftovers) {
  return read_tree(dir, TreeReading{leftovers, nullptr, std::nullopt});
}

core::Result<Tree> read_tree(const fs::path& dir, const TreeReading& reading) {
  Tree tree;
  auto walked = walk_spec_files(dir, reading.leftovers, [&](const SpecFileEntry& e) -> core::Result<void> {
    struct stat st {};
    if (reading.size_limit) {
      if (::fstatat(e.dir_fd, e.name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return core::fail(output::reading_error(io::os_error(errno), e.path()));
      }
      if (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) > *reading.size_limit) {
        return core::failf("{}: file is {} bytes, the limit is {}", e.key, st.st_size, *reading.size_limit);
      }
    }
    auto text = spec_file_text(read_regular_file_at(e.dir_fd, e.name, &st), e.path());
    if (!text) return core::fail(text.error());
    if (!*text) return {};
    if (reading.stats != nullptr) reading.stats->insert_or_assign(e.key, file_stat_of(st));
    tree.emplace(e.key, std::move(**text));
    return {};
  });
  if (!walked) return core::fail(walked.error());
  return tree;
}

namespace {

struct ArchiveDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};

core::Error archive_error(archive* a) {
  const char* text = archive_error_string(a);
  return core::Error(text != nullptr ? text : "damaged archive");
}

}  // namespace

namespace {

// Entries count as regular files by their file type alone, as libarchive
// reports it: tar's contiguous files, sparse files and unknown type flags are
// read as regular files too. A hard link is reported as a regular file with
// a link target and is skipped. Each spec file is handed to `visit` with its
// number among the archive's entries, once its whole content has passed the
// checks; the first failure ends the reading.
core::Result<void> for_each_archive_file(
    std::string_view bytes, const std::function<core::Result<void>(std::size_t, std::string&&, std::string&&)>& visit) {
  std::unique_ptr<archive, ArchiveDeleter> a(archive_read_new());
  if (!a) return core::fail("out of memory");
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  if (archive_read_open_memory(a.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
    return core::fail(archive_error(a.get()));
  }
  std::uint64_t total = 0;
  std::size_t entries = 0;
  std::string content;
  for (;;) {
    archive_entry* entry = nullptr;
    int r = archive_read_next_header(a.get(), &entry);
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN && r != ARCHIVE_EOF) return core::fail(archive_error(a.get()));
    if (entries == 0 && archive_filter_code(a.get(), 0) != ARCHIVE_FILTER_GZIP) {
      return core::fail("the revision archive is not gzip-compressed");
    }
    if (r == ARCHIVE_EOF) break;
    if (++entries > kArchiveEntryCountCap) {
      return core::fail(fmt::format("archive has more than {} entries", kArchiveEntryCountCap));
    }
    bool regular = archive_entry_filetype(entry) == AE_IFREG && archive_entry_hardlink(entry) == nullptr &&
                   archive_entry_symlink(entry) == nullptr;
    if (!regular) continue;
    const char* raw = archive_entry_pathname(entry);
    std::string path = raw != nullptr ? raw : "";
    if (!core::is_valid_utf8(path)) return core::fail("archive contains a path that is not valid UTF-8");
    if (!spec::is_valid_spec_path(path)) return core::fail(fmt::format("archive contains an invalid path {}", path));
    if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > static_cast<la_int64_t>(kArchiveEntryCap)) {
      return core::fail(fmt::format("archive entry {} is larger than 64 MiB", path));
    }
    content.clear();
    if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0) {
      content.reserve(static_cast<std::size_t>(archive_entry_size(entry)));
    }
    char buf[65536];
    for (;;) {
      la_ssize_t n = archive_read_data(a.get(), buf, sizeof buf);
      if (n < 0) return core::fail(archive_error(a.get()));
      if (n == 0) break;
      content.append(buf, static_cast<std::size_t>(n));
      total += static_cast<std::uint64_t>(n);
      if (content.size() > kArchiveEntryCap) {
        return core::fail(fmt::format("archive entry {} is larger than 64 MiB", path));
      }
      if (total > kArchiveTotalCap) return core::fail("archive is larger than 512 MiB unpacked");
    }
    if (!core::is_valid_utf8(content)) return core::fail(kNotUtf8);
    if (auto v = visit(entries - 1, std::move(path), std::move(content)); !v) return v;
    content = std::string();
  }
  return {};
}

}  // namespace

core::Result<Tree> unpack_spec_archive(std::string_view bytes) {
  Tree tree;
  auto read = for_each_archive_file(bytes, [&](std::size_t, std::string&& path, std::string&& content) -> core::Result<void> {
    tree.insert_or_assign(std::move(path), std::move(content));
    return {};
  });
  if (!read) return core::fail(read.error());
  return tree;
}

core::Result<SpecArchiveIndex> index_spec_archive(std::string_view bytes) {
  std::vector<std::pair<std::string, std::size_t>> found;
  auto read = for_each_archive_file(bytes, [&](std::size_t entry, std::string&& path, std::string&&) -> core::Result<void> {
    found.emplace_back(std::move(path), entry);
    return {};
  });
  if (!read) return core::fail(read.error());
  // A path given twice is that of its last entry, as unpacking keeps it.
  std::sort(found.begin(), found.end());
  SpecArchiveIndex index;
  index.paths.reserve(found.size());
  index.entries.reserve(found.size());
  for (std::size_t i = 0; i < found.size(); ++i) {
    if (i + 1 < found.size() && found[i + 1].first == found[i].first) continue;
    index.paths.push_back(std::move(found[i].first));
    index.entries.push_back(found[i].second);
  }
  return index;
}

core::Result<void> read_indexed_spec_archive(std::string_view bytes, const SpecArchiveIndex& index,
                                             const std::function<core::Result<void>(std::size_t, std::string&&)>& visit) {
  return for_each_archive_file(bytes, [&](std::size_t entry, std::string&& path, std::string&& content) -> core::Result<void> {
    auto at = std::lower_bound(index.paths.begin(), index.paths.end(), path);
    if (at == index.paths.end() || *at != path) return core::fail("the revision archive changed while it was read");
    const auto i = static_cast<std::size_t>(at - index.paths.begin());
    if (index.entries[i] != entry) return {};  // given again later
    return visit(i, std::move(content));
  });
}

core::Result<void> write_tree_file(const fs::path& root, std::string_view rel, std::string_view content,
                                   struct stat* written) {
  TreeWriter w(root);
  if (auto r = w.open(true); !r) return r;
  if (auto r = w.stage(rel, content, {}, written); !r) return r;
  return w.commit();
}

core::Result<void> write_tree_files(const fs::path& root, bool working_copy, std::span<const TreeFile> files,
                                    std::size_t& written) {
  written = 0;
  TreeWriter w(root);
  if (auto r = w.open(true); !r) return r;
  // Held to the end: a landing that starts meanwhile waits for these files.
  const core::Result<std::optional<LandingLock>> idle =
      working_copy ? lock_idle_working_copy(root) : std::optional<LandingLock>();
  if (!working_copy || (idle && *idle)) {
    std::vector<std::string_view> paths;
    for (const TreeFile& f : files) paths.push_back(f.path);
    w.remove_abandoned_temporaries(paths);
  }
  const auto commit = [&]() {
    auto r = w.commit();
    written = w.renamed();
    return r;
  };
  for (const TreeFile& f : files) {
    if (auto staged = w.stage(f.path, f.content); !staged) {
      (void)commit();
      return staged;
    }
    if (w.staged() == kWriteBatch) {
      if (auto r = commit(); !r) return r;
    }
  }
  return commit();
}

core::Result<void> remove_tree_file(const fs::path& root, std::string_view rel) {
  TreeWriter w(root);
  if (auto r = w.open(false); !r) return r;
  return w.remove(rel);
}

bool same_spec_content(std::string_view path, std::string_view working, std::string_view base) {
  if (working == base) return true;
  auto canonical = spec::canonicalize_spec_file(path, working);
  return canonical && *canonical == base;
}

TreeChanges diff_trees(const Tree& base, const Tree& working) {
  TreeChanges changes;
  for (const auto& [path, text] : working) {
    auto b = base.find(path);
    if (b != base.end() && same_spec_content(path, text, b->second)) continue;
    changes.emplace(path, text);
  }
  for (const auto& [path, text] : base) {
    if (!working.contains(path)) changes.emplace(path, std::nullopt);
  }
  return changes;
}

bool path_matches_filters(std::string_view path, const PathFilters& filters) {
  if (filters.empty()) return true;
  for (const std::string& filter : filters) {
    if (filter.empty() || filter == path) return true;
    std::string_view dir = filter;
    while (dir.ends_with('/')) dir.remove_suffix(1);
    std::string prefix = fmt::format("{}/", dir);
    if (path.starts_with(prefix)) return true;
  }
  return false;
}

fs::path normalize_path(const fs::path& path) {
  fs::path out;
  std::vector<fs::path> parts;
  for (const fs::path& part : path) {
    if (part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != path.root_path() && parts.back() != "/") parts.pop_back();
      continue;
    }
    if (part.empty()) continue;
    parts.push_back(part);
  }
  for (const fs::path& p : parts) out /= p;
  return out;
}

namespace {

std::vector<fs::path> components(const fs::path& path) {
  std::vector<fs::path> out;
  for (const fs::path& part : path) {
    if (!part.empty()) out.push_back(part);
  }
  return out;
}

// The number of leading components of `path` that are `base`, or nothing.
std::optional<std::size_t> prefix_length(const std::vector<fs::path>& path, const std::vector<fs::path>& base) {
  if (base.size() > path.size()) return std::nullopt;
  for (std::size_t i = 0; i < base.size(); ++i) {
    if (path[i] != base[i]) return std::nullopt;
  }
  return base.size();
}

}  // namespace

bool path_starts_with(const fs::path& path, const fs::path& base) {
  return prefix_length(components(path), components(base)).has_value();
}

std::string relative_slash_path(const fs::path& base, const fs::path& path) {
  std::vector<fs::path> parts = components(path);
  std::size_t skip = prefix_length(parts, components(base)).value_or(0);
  std::string out;
  for (std::size_t i = skip; i < parts.size(); ++i) {
    if (!out.empty()) out += '/';
    out += parts[i].string();
  }
  return out;
}

}  // namespace kl::cmds
