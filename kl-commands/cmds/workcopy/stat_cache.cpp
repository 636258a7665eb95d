#include "kl-commands/cmds/workcopy/stat_cache.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <string_view>

#include <fmt/format.h>

#include "kl-commands/cmds/workcopy/safe_fs.hpp"
#include "kl-commands/grammar/cli.hpp"

namespace kl::cmds {

namespace fs = std::filesystem;

namespace {

constexpr const char* kCacheName = "stat-cache";
constexpr std::string_view kCacheHead = "kelvane stat cache 2";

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
  cache.entries_.reserve(text.size() / 64);
  if (next_line(text) != kCacheHead) return std::nullopt;
  if (next_line(text) != fmt::format("version {}", grammar::kVersionText)) return std::nullopt;
  if (next_line(text) != fmt::format("revision {}", revision)) return std::nullopt;
  for (;;) {
    auto line = next_line(text);
    if (!line) return std::nullopt;  // cut short
    if (*line == "end") break;
    std::size_t tab = line->find('\t');
    if (tab == std::string_view::npos) return std::nullopt;
    std::string_view path = line->substr(0, tab);
    FileStat stat;
    std::string_view rest = line->substr(tab + 1);
    if (!read_stat(rest, stat) || !rest.empty()) return std::nullopt;
    if (path.ends_with('/')) {
      path.remove_suffix(1);
      cache.base_dirs_.insert_or_assign(path, stat);
    } else {
      cache.entries_.insert_or_assign(path, stat);
    }
  }
  return cache;
}

bool StatCache::base_dir_unchanged(std::string_view dir, const FileStat& now) const {
  auto it = base_dirs_.find(dir);
  // A directory changed in the same tick as the cache was written may not
  // show it: its files are read.
  return it != base_dirs_.end() && it->second == now && now.mtime_ns < written_ns_;
}

bool StatCache::unchanged(std::string_view path, const FileStat& working) const {
  auto it = entries_.find(path);
  if (it == entries_.end()) return false;
  // A file changed in the same tick of the clock as the cache was written
  // may not show it in its stat data: it is read.
  return it->second == working && working.mtime_ns < written_ns_;
}

std::vector<std::string> StatCache::paths() const {
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const auto& [path, entry] : entries_) out.emplace_back(path);
  return out;
}

void drop_stat_cache(int kelvane_fd) { (void)::unlinkat(kelvane_fd, kCacheName, 0); }

void write_stat_cache(const fs::path& root, std::int64_t revision, const std::vector<VouchedFile>& files) {
  TreeWriter working(root);
  TreeWriter base(root / ".kelvane" / "base");
  if (!working.open(false) || !base.open(false)) return;
  std::string text;
  text.reserve(64 + files.size() * 96);
  fmt::format_to(std::back_inserter(text), "{}\nversion {}\nrevision {}\n", kCacheHead, grammar::kVersionText, revision);
  std::map<std::string_view, std::optional<FileStat>> dirs;
  std::string entries;
  entries.reserve(files.size() * 64);
  for (const VouchedFile& file : files) {
    auto w = stat_below(working, file.path);
    if (!w) continue;
    bool same = file.landed ? w->inode == file.working.inode && w->size == file.working.size &&
                                  w->mtime_ns == file.working.mtime_ns
                            : *w == file.working;
    if (!same) continue;
    std::string_view dir = dir_of(file.path);
    auto [it, added] = dirs.try_emplace(dir);
    if (added) it->second = base_dir_stat(base, dir);
    if (!it->second) continue;
    entries.append(file.path).push_back('\t');
    append_stat(entries, *w);
    entries.push_back('\n');
  }
  for (const auto& [dir, stat] : dirs) {
    if (!stat) continue;
    text.append(dir).append("/\t");
    append_stat(text, *stat);
    text.push_back('\n');
  }
  text.append(entries).append("end\n");
  (void)working.write_durably(fmt::format(".kelvane/{}", kCacheName), text);
}

StatCacheRefresh::StatCacheRefresh(fs::path root, std::int64_t revision) : root_(std::move(root)), revision_(revision) {
  auto cache = StatCache::load(root_, revision_);
  if (!cache) return;
  TreeWriter working(root_);
  TreeWriter base(root_ / ".kelvane" / "base");
  if (!working.open(false) || !base.open(false)) return;
  std::map<std::string, bool> dirs;
  for (const std::string& path : cache->paths()) {
    std::string dir(dir_of(path));
    auto [it, added] = dirs.try_emplace(dir);
    if (added) {
      auto now = base_dir_stat(base, dir);
      it->second = now && cache->base_dir_unchanged(dir, *now);
    }
    auto w = stat_below(working, path);
    if (it->second && w && cache->unchanged(path, *w)) unchanged_.insert_or_assign(path, VouchedFile{path, *w});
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
