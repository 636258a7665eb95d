#include "kl-commands/cmds/workcopy/stat_cache.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <unordered_map>
#include <string_view>

#include <fmt/format.h>

#include "kl-commands/cmds/workcopy/safe_fs.hpp"
#include "kl-commands/cmds/workcopy/spec_tree.hpp"
#include "kl-commands/grammar/cli.hpp"

namespace kl::cmds {

namespace fs = std::filesystem;

namespace {

constexpr const char* kCacheName = "stat-cache";
constexpr std::string_view kCacheHead = "kelvane stat cache 3";

std::int64_t nanoseconds(const struct timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + static_cast<std::int64_t>(t.tv_nsec);
}

void append_stat(std::string& out, const FileStat& s) {
  fmt::format_to(std::back_inserter(out), "{} {} {} {}", s.size, s.mtime_ns, s.ctime_ns, s.inode);
}

template <class T>
bool read_number(std::string_view& text, T& out) {
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (ec != std::errc() || p == text.data()) return false;
  text.remove_prefix(static_cast<std::size_t>(p - text.data()));
  return true;
}

bool skip(std::string_view& text, char c) {
  if (text.empty() || text.front() != c) return false;
  text.remove_prefix(1);
  return true;
}

bool read_stat(std::string_view& text, FileStat& s) {
  return read_number(text, s.size) && skip(text, ' ') && read_number(text, s.mtime_ns) && skip(text, ' ') &&
         read_number(text, s.ctime_ns) && skip(text, ' ') && read_number(text, s.inode);
}

std::optional<std::string_view> next_line(std::string_view& text) {
  std::size_t nl = text.find('\n');
  if (nl == std::string_view::npos) return std::nullopt;
  std::string_view line = text.substr(0, nl);
  text.remove_prefix(nl + 1);
  return line;
}

// The stat data of a regular file, reached without following links.
std::optional<FileStat> stat_below(TreeWriter& root, const std::string& rel) {
  auto st = root.stat_entry(rel);
  if (!st || !*st || !S_ISREG((*st)->st_mode)) return std::nullopt;
  return file_stat_of(**st);
}

// The stat data of the directory `dir` of the base tree; nothing when it
// cannot be had.
std::optional<FileStat> base_dir_stat(const TreeWriter& base, std::string_view dir) {
  auto fd = base.open_dir(dir, false);
  if (!fd || !*fd) return std::nullopt;
  struct stat st {};
  if (::fstat((*fd)->get(), &st) != 0) return std::nullopt;
  return file_stat_of(st);
}

std::string_view dir_of(std::string_view path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

}  // namespace

FileStat file_stat_of(const struct stat& st) {
  return FileStat{static_cast<std::int64_t>(st.st_size), nanoseconds(st.st_mtim), nanoseconds(st.st_ctim),
                  static_cast<std::uint64_t>(st.st_ino)};
}

std::optional<StatCache> StatCache::load(const fs::path& root, std::int64_t revision) {
  UniqueFd kelvane(::open((root / ".kelvane").c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!kelvane) return std::nullopt;
  struct stat st {};
  auto bytes = read_regular_file_at(kelvane.get(), kCacheName, &st);
  if (!bytes || !*bytes) return std::nullopt;
  StatCache cache;
  cache.text_ = std::move(**bytes);
  cache.written_ns_ = nanoseconds(st.st_mtim);
  std::string_view text = cache.text_;
  if (next_line(text) != kCacheHead) return std::nullopt;
  if (next_line(text) != fmt::format("version {}", grammar::kVersionText)) return std::nullopt;
  if (next_line(text) != fmt::format("revision {}", revision)) return std::nullopt;
  // Only the directories' lines are read here; a directory's files are read
  // when its directory is met.
  const char* lines_start = nullptr;
  auto close_dir = [&](const char* end) {
    if (!cache.dirs_.empty()) cache.dirs_.back().lines = std::string_view(lines_start, static_cast<std::size_t>(end - lines_start));
  };
  for (;;) {
    const char* at = text.data();
    auto line = next_line(text);
    if (!line) return std::nullopt;  // cut short
    if (*line == "end") {
      close_dir(at);
      break;
    }
    std::size_t tab = line->find('\t');
    if (tab == std::string_view::npos || tab == 0) return std::nullopt;
    if ((*line)[tab - 1] != '/') {
      if (cache.dirs_.empty()) return std::nullopt;  // a file before any directory
      continue;
    }
    close_dir(at);
    Dir dir;
    dir.key = line->substr(0, tab - 1);
    std::string_view rest = line->substr(tab + 1);
    if (!read_stat(rest, dir.stat) || !rest.empty()) return std::nullopt;
    if (!cache.dirs_.empty() && !(cache.dirs_.back().key < dir.key)) return std::nullopt;
    if (!dir.key.empty() && cache.dirs_.empty()) return std::nullopt;  // the top comes first
    lines_start = text.data();
    cache.dirs_.push_back(std::move(dir));
  }
  // Each directory's own below its parent's.
  for (Dir& dir : cache.dirs_) {
    if (dir.key.empty()) continue;
    std::string_view parent = dir_of(dir.key);
    auto it = std::lower_bound(cache.dirs_.begin(), cache.dirs_.end(), parent,
                               [](const Dir& d, std::string_view k) { return d.key < k; });
    if (it == cache.dirs_.end() || it->key != parent) return std::nullopt;
    it->subdirs.push_back(parent.empty() ? dir.key : dir.key.substr(parent.size() + 1));
  }
  for (Dir& dir : cache.dirs_) std::sort(dir.subdirs.begin(), dir.subdirs.end());
  return cache;
}

const StatCache::Dir* StatCache::trusted_dir(std::string_view dir, const FileStat& now) const {
  auto it = std::lower_bound(dirs_.begin(), dirs_.end(), dir, [](const Dir& d, std::string_view k) { return d.key < k; });
  if (it == dirs_.end() || it->key != dir) return nullptr;
  // A directory changed in the same tick as the cache was written may not
  // show it: its files are read.
  return it->stat == now && now.mtime_ns < written_ns_ ? &*it : nullptr;
}

std::optional<std::vector<StatCache::File>> StatCache::files_of(const Dir& dir) {
  std::vector<File> files;
  std::string_view text = dir.lines;
  while (!text.empty()) {
    auto line = next_line(text);
    if (!line) return std::nullopt;
    std::size_t tab = line->find('\t');
    if (tab == std::string_view::npos || tab == 0) return std::nullopt;
    File file{line->substr(0, tab), std::nullopt};
    std::string_view rest = line->substr(tab + 1);
    if (rest != "-") {
      FileStat stat;
      if (!read_stat(rest, stat) || !rest.empty()) return std::nullopt;
      file.working = stat;
    }
    if (!files.empty() && !(files.back().name < file.name)) return std::nullopt;
    files.push_back(file);
  }
  return files;
}

bool StatCache::unchanged(const FileStat& cached, const FileStat& now) const {
  // A file changed in the same tick of the clock as the cache was written
  // may not show it in its stat data: it is read.
  return cached == now && now.mtime_ns < written_ns_;
}

std::vector<std::string> StatCache::paths() const {
  std::vector<std::string> out;
  for (const Dir& dir : dirs_) {
    auto files = files_of(dir);
    if (!files) continue;
    for (const File& file : *files) {
      if (file.working) out.push_back(dir.key.empty() ? std::string(file.name) : fmt::format("{}/{}", dir.key, file.name));
    }
  }
  return out;
}

void drop_stat_cache(int kelvane_fd) { (void)::unlinkat(kelvane_fd, kCacheName, 0); }

void write_stat_cache(const fs::path& root, std::int64_t revision, const std::vector<VouchedFile>& files) {
  TreeWriter working(root);
  if (!working.open(false)) return;
  std::unordered_map<std::string_view, const VouchedFile*> vouched;
  vouched.reserve(files.size());
  for (const VouchedFile& file : files) vouched.emplace(file.path, &file);
  // One block of text per base directory, put in order of their keys below.
  std::vector<std::pair<std::string, std::string>> blocks;
  std::string key;
  auto walked = walk_spec_dirs(root / ".kelvane" / "base", nullptr, [&](const SpecDirEntry& d) -> core::Result<void> {
    std::string block;
    block.reserve(16 + d.files.size() * 64);
    block.append(d.key).append("/\t");
    append_stat(block, file_stat_of(d.stat));
    block.push_back('\n');
    key = d.key;
    if (!key.empty()) key.push_back('/');
    const std::size_t prefix = key.size();
    for (std::string_view name : d.files) {
      key.resize(prefix);
      key.append(name);
      block.append(name).push_back('\t');
      std::optional<FileStat> now;
      if (auto it = vouched.find(key); it != vouched.end()) {
        const VouchedFile& file = *it->second;
        if (auto w = stat_below(working, file.path)) {
          bool same = file.landed ? w->inode == file.working.inode && w->size == file.working.size &&
                                        w->mtime_ns == file.working.mtime_ns
                                  : *w == file.working;
          if (same) now = w;
        }
      }
      if (now) {
        append_stat(block, *now);
      } else {
        block.push_back('-');
      }
      block.push_back('\n');
    }
    blocks.emplace_back(d.key, std::move(block));
    return {};
  });
  if (!walked) return;
  std::sort(blocks.begin(), blocks.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::size_t size = 64;
  for (const auto& [dir, block] : blocks) size += block.size();
  std::string text;
  text.reserve(size);
  fmt::format_to(std::back_inserter(text), "{}\nversion {}\nrevision {}\n", kCacheHead, grammar::kVersionText, revision);
  for (const auto& [dir, block] : blocks) text.append(block);
  text.append("end\n");
  (void)working.write_durably(fmt::format(".kelvane/{}", kCacheName), text);
}

StatCacheRefresh::StatCacheRefresh(fs::path root, std::int64_t revision) : root_(std::move(root)), revision_(revision) {
  auto cache = StatCache::load(root_, revision_);
  if (!cache) return;
  TreeWriter working(root_);
  TreeWriter base(root_ / ".kelvane" / "base");
  if (!working.open(false) || !base.open(false)) return;
  for (const StatCache::Dir& dir : cache->dirs()) {
    auto now = base_dir_stat(base, dir.key);
    const StatCache::Dir* trusted = now ? cache->trusted_dir(dir.key, *now) : nullptr;
    auto files = trusted != nullptr ? StatCache::files_of(*trusted) : std::nullopt;
    if (!files) continue;
    for (const StatCache::File& file : *files) {
      if (!file.working) continue;
      std::string path = dir.key.empty() ? std::string(file.name) : fmt::format("{}/{}", dir.key, file.name);
      auto w = stat_below(working, path);
      if (w && cache->unchanged(*file.working, *w)) unchanged_.insert_or_assign(path, VouchedFile{path, *w});
    }
  }
}

void StatCacheRefresh::drop() {
  if (dropped_) return;
  dropped_ = true;
  UniqueFd kelvane(::open((root_ / ".kelvane").c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (kelvane) drop_stat_cache(kelvane.get());
}

void StatCacheRefresh::written(const std::string& path, const std::optional<std::string>& content,
                               const std::optional<FileStat>& temporary) {
  bool equal = false;
  if (content && temporary) {
    TreeWriter base(root_ / ".kelvane" / "base");
    if (base.open(false)) {
      auto text = base.read(path);
      equal = text && *text && **text == *content;
    }
  }
  if (equal) {
    unchanged_.insert_or_assign(path, VouchedFile{path, *temporary, true});
  } else {
    unchanged_.erase(path);
  }
}

void StatCacheRefresh::write() const {
  if (!dropped_) return;  // nothing was written: the cache stands as it was
  std::vector<VouchedFile> files;
  files.reserve(unchanged_.size());
  for (const auto& [path, file] : unchanged_) files.push_back(file);
  std::sort(files.begin(), files.end(), [](const VouchedFile& a, const VouchedFile& b) { return a.path < b.path; });
  write_stat_cache(root_, revision_, files);
}

}  // namespace kl::cmds
