#include "kl-commands/cmds/workcopy/landing.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "kl-commands/cmds/workcopy/landing_test_hook.hpp"
#include "kl-commands/cmds/workcopy/safe_fs.hpp"
#include "kl-commands/cmds/workcopy/stat_cache.hpp"
#include "kl-commands/cmds/workcopy/task_pool.hpp"
#include "kl-commands/output/print.hpp"
#include "kl-commands/output/terminal.hpp"
#include "kl-io/fs.hpp"

namespace kl::cmds {

namespace fs = std::filesystem;

namespace {

constexpr const char* kKelvane = ".kelvane";
constexpr const char* kRecordName = "landing";
constexpr std::string_view kRecordHead = "kelvane landing 1";
// The most files of one directory one task of a landing writes or removes.
constexpr std::size_t kRunFiles = 256;

// Runs `each(writer, i)` for the items 0 to `count` on `pool`, up to
// kRunFiles items of one directory (as `dir_of(i)` names it) to a task; each
// task has a writer of its own over `root`, since a writer keeps one
// directory open. The result is that of one pass stopping at its first
// failure (see run_in_runs).
template <class DirOf, class Each>
core::Result<void> in_directories(TaskPool& pool, const fs::path& root, std::size_t count, const DirOf& dir_of,
                                  const Each& each) {
  return run_in_runs(
      pool, count, kRunFiles, [&](std::size_t a, std::size_t b) { return dir_of(a) == dir_of(b); },
      [&](std::size_t begin, std::size_t end) -> core::Result<void> {
        TreeWriter tw(root);
        if (auto r = tw.open(false); !r) return r;
        for (std::size_t i = begin; i < end; ++i) {
          if (auto r = each(tw, i); !r) return r;
        }
        return {};
      });
}

landing_test::Hook g_hook = nullptr;

// ---------------------------------------------------------------------------
// The lock. flock locks belong to an open file description, so a second lock
// taken by this process through another descriptor would wait for itself: the
// process keeps one descriptor per locked ".kelvane" and counts its holders.

struct HeldLock {
  UniqueFd fd;
  std::size_t holders = 0;
};

std::map<std::pair<dev_t, ino_t>, HeldLock>& held_locks() {
  static std::map<std::pair<dev_t, ino_t>, HeldLock> locks;
  return locks;
}

}  // namespace

core::Result<std::optional<LandingLock>> LandingLock::take(int kelvane_fd, bool wait) {
  struct stat st {};
  if (::fstat(kelvane_fd, &st) != 0) return core::fail(io::os_error_text(errno));
  auto key = std::make_pair(st.st_dev, st.st_ino);
  auto& locks = held_locks();
  if (auto it = locks.find(key); it != locks.end()) {
    ++it->second.holders;
    return std::optional<LandingLock>(LandingLock(key.first, key.second));
  }
  UniqueFd own(::openat(kelvane_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!own) return core::fail(io::os_error_text(errno));
  for (;;) {
    if (::flock(own.get(), LOCK_EX | (wait ? 0 : LOCK_NB)) == 0) break;
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK && !wait) return std::optional<LandingLock>();
    return core::fail(io::os_error_text(errno));
  }
  locks.emplace(key, HeldLock{std::move(own), 1});
  return std::optional<LandingLock>(LandingLock(key.first, key.second));
}

core::Result<LandingLock> LandingLock::acquire(int kelvane_fd) {
  auto taken = take(kelvane_fd, true);
  if (!taken) return core::fail(taken.error());
  return std::move(**taken);
}

core::Result<std::optional<LandingLock>> LandingLock::try_acquire(int kelvane_fd) { return take(kelvane_fd, false); }

LandingLock::LandingLock(LandingLock&& other) noexcept
    : dev_(other.dev_), ino_(other.ino_), held_(std::exchange(other.held_, false)) {}

LandingLock::~LandingLock() {
  if (!held_) return;
  auto& locks = held_locks();
  auto it = locks.find({dev_, ino_});
  if (it != locks.end() && --it->second.holders == 0) locks.erase(it);  // closing the descriptor unlocks
}

namespace landing_test {
void set_hook(Hook hook) { g_hook = hook; }
bool hook_stops(LandingEvent event, std::size_t count) { return g_hook != nullptr && g_hook(event, count); }
}  // namespace landing_test

namespace {

// ---------------------------------------------------------------------------
// The plan of a landing and its record.

struct WriteEntry {
  std::string dir;
  std::string name;
  std::string temp;
  std::string backup;
  bool had_file = false;
};

struct RemoveEntry {
  std::string dir;
  std::string name;
  std::string backup;
};

struct BaseEntry {
  std::string staged;
  std::string backup;
  bool had_base = false;
};

struct Plan {
  std::optional<std::int64_t> revision;
  std::vector<WriteEntry> writes;
  std::vector<RemoveEntry> removes;
  std::optional<BaseEntry> base;
  std::optional<std::string> info_temp;
  bool synced = false;
  bool back = false;
};

std::string record_text(const Plan& plan) {
  std::string out;
  out.reserve(64 + 96 * (plan.writes.size() + plan.removes.size()));
  out.append(kRecordHead).append("\n");
  out.append(plan.revision ? fmt::format("revision {}\n", *plan.revision) : std::string("revision -\n"));
  for (const WriteEntry& w : plan.writes) {
    fmt::format_to(std::back_inserter(out), "write\t{}\t{}\t{}\t{}\t{}\n", w.dir, w.name, w.temp, w.backup,
                   w.had_file ? 1 : 0);
  }
  for (const RemoveEntry& r : plan.removes) {
    fmt::format_to(std::back_inserter(out), "remove\t{}\t{}\t{}\n", r.dir, r.name, r.backup);
  }
  if (plan.base) {
    fmt::format_to(std::back_inserter(out), "base\t{}\t{}\t{}\n", plan.base->staged, plan.base->backup,
                   plan.base->had_base ? 1 : 0);
  }
  if (plan.info_temp) fmt::format_to(std::back_inserter(out), "info\t{}\n", *plan.info_temp);
  out.append("end\n");
  return out;
}

std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    std::size_t tab = line.find('\t', start);
    out.push_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
    if (tab == std::string_view::npos) return out;
    start = tab + 1;
  }
}

// A record names only entries below the root: directories of plain
// segments, single names, and the program's own hidden names for the
// temporaries and backups.
bool plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}
bool plain_dir(std::string_view dir) {
  if (dir.empty()) return true;
  std::size_t start = 0;
  for (;;) {
    std::size_t slash = dir.find('/', start);
    if (!plain_name(dir.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start))) {
      return false;
    }
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}
bool own_name(std::string_view name) { return plain_name(name) && name.starts_with(".kl-"); }
bool flag(std::string_view f, bool& out) {
  if (f != "0" && f != "1") return false;
  out = f == "1";
  return true;
}

core::Result<Plan> parse_record(std::string_view text) {
  auto damaged = [](std::size_t line) { return core::fail(fmt::format("the landing record is damaged at line {}", line)); };
  Plan plan;
  std::size_t number = 0;
  bool ended = false;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) break;  // a mark cut short by a crash counts as not written
    std::string_view line = text.substr(start, nl - start);
    start = nl + 1;
    ++number;
    if (number == 1) {
      if (line != kRecordHead) return damaged(number);
      continue;
    }
    if (ended) {
      if (line == "synced") plan.synced = true;
      else if (line == "back") plan.back = true;
      else return damaged(number);
      continue;
    }
    if (line == "end") {
      ended = true;
      continue;
    }
    if (line.starts_with("revision ")) {
      std::string_view v = line.substr(9);
      if (v == "-") continue;
      std::int64_t rev = 0;
      auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), rev);
      if (ec != std::errc() || p != v.data() + v.size()) return damaged(number);
      plan.revision = rev;
      continue;
    }
    std::vector<std::string_view> f = fields_of(line);
    if (f[0] == "write" && f.size() == 6) {
      WriteEntry w{std::string(f[1]), std::string(f[2]), std::string(f[3]), std::string(f[4]), false};
      if (!plain_dir(w.dir) || !plain_name(w.name) || !own_name(w.temp) || !own_name(w.backup) ||
          !flag(f[5], w.had_file)) {
        return damaged(number);
      }
      plan.writes.push_back(std::move(w));
    } else if (f[0] == "remove" && f.size() == 4) {
      RemoveEntry r{std::string(f[1]), std::string(f[2]), std::string(f[3])};
      if (!plain_dir(r.dir) || !plain_name(r.name) || !own_name(r.backup)) return damaged(number);
      plan.removes.push_back(std::move(r));
    } else if (f[0] == "base" && f.size() == 4 && !plan.base) {
      BaseEntry b{std::string(f[1]), std::string(f[2]), false};
      if (!own_name(b.staged) || !own_name(b.backup) || !flag(f[3], b.had_base)) return damaged(number);
      plan.base = std::move(b);
    } else if (f[0] == "info" && f.size() == 2 && !plan.info_temp) {
      if (!own_name(f[1])) return damaged(number);
      plan.info_temp = std::string(f[1]);
    } else {
      return damaged(number);
    }
  }
  if (!ended) return damaged(number + 1);
  return plan;
}

// ---------------------------------------------------------------------------
// Carrying out a plan. Each step looks at the disk first, so the same code
// runs a live landing and finishes (or undoes) one that a crash stopped after
// any of its renames.

class Steps {
 public:
  explicit Steps(bool report) : report_(report) {}
  // Called from the tasks of a landing's renames as well: the hook sees one
  // step at a time.
  core::Result<void> after(LandingEvent event) {
    std::lock_guard lock(mutex_);
    ++count_;
    if (report_ && landing_test::hook_stops(event, count_)) return core::fail("the landing was stopped");
    return {};
  }

 private:
  bool report_;
  std::mutex mutex_;
  std::size_t count_ = 0;
};

class Runner {
 public:
  Runner(TreeWriter& w, const Plan& plan, Steps& steps) : w_(w), plan_(plan), steps_(steps) {}

  // `live` is the landing that wrote the temporaries, from its first rename:
  // each temporary is there and no backup is yet, so only what a crash may
  // have left half done is looked at on disk. Its working files are renamed
  // a directory at a time on a few threads: each entry is judged on its own
  // by a recovery (and undone on its own), so any of them may be done first.
  core::Result<void> forward(bool live = false) {
    for (const RemoveEntry& r : plan_.removes) {
      if (auto m = set_aside(w_, r.dir, r.name, r.backup); !m) return m;
    }
    auto write = [&](TreeWriter& w, const WriteEntry& e) -> core::Result<void> {
      if (!live) {
        auto temp = w.exists(e.dir, e.temp);
        if (!temp) return core::fail(temp.error());
        if (!*temp) return {};  // renamed into place already
      }
      if (e.had_file) {
        if (auto m = set_aside(w, e.dir, e.name, e.backup, live); !m) return m;
      }
      return rename(w, e.dir, e.temp, e.name);
    };
    if (live) {
      TaskPool pool;
      auto renamed = in_directories(
          pool, w_.root(), plan_.writes.size(), [&](std::size_t i) -> const std::string& { return plan_.writes[i].dir; },
          [&](TreeWriter& tw, std::size_t i) { return write(tw, plan_.writes[i]); });
      if (!renamed) return renamed;
    } else {
      for (const WriteEntry& e : plan_.writes) {
        if (auto r = write(w_, e); !r) return r;
      }
    }
    if (plan_.base) {
      const BaseEntry& b = *plan_.base;
      auto staged = w_.exists(kKelvane, b.staged);
      if (!staged) return core::fail(staged.error());
      if (*staged) {
        auto current = w_.exists(kKelvane, "base");
        if (!current) return core::fail(current.error());
        if (*current) {
          if (auto m = rename(kKelvane, "base", b.backup); !m) return m;
        }
        if (auto m = rename(kKelvane, b.staged, "base"); !m) return m;
      }
    }
    if (plan_.info_temp) {
      auto temp = w_.exists(kKelvane, *plan_.info_temp);
      if (!temp) return core::fail(temp.error());
      if (*temp) {
        if (auto m = rename(kKelvane, *plan_.info_temp, "base.json"); !m) return m;
      }
    }
    return {};
  }

  // Whether the last rename (base.json, else the base tree) has happened:
  // from then on the landing stands.
  core::Result<bool> stands() {
    if (plan_.info_temp) {
      auto temp = w_.exists(kKelvane, *plan_.info_temp);
      if (!temp) return core::fail(temp.error());
      return !*temp;
    }
    if (plan_.base) {
      auto staged = w_.exists(kKelvane, plan_.base->staged);
      if (!staged) return core::fail(staged.error());
      return !*staged;
    }
    return false;
  }

  // The new base stands: the backups and the old base go, and the
  // directories that removed files left empty.
  core::Result<void> finish() {
    // The backups go on a few threads, a directory's at a time: removing a
    // file whose blocks are on disk waits for the device.
    std::vector<const WriteEntry*> backups;
    for (const WriteEntry& e : plan_.writes) {
      if (e.had_file) backups.push_back(&e);
    }
    TaskPool pool;
    auto removed = in_directories(
        pool, w_.root(), backups.size(), [&](std::size_t i) -> const std::string& { return backups[i]->dir; },
        [&](TreeWriter& tw, std::size_t i) { return tw.remove_entry(backups[i]->dir, backups[i]->backup); });
    if (!removed) return removed;
    for (const RemoveEntry& r : plan_.removes) {
      if (auto d = w_.remove_entry(r.dir, r.backup); !d) return d;
      w_.prune(join(r.dir, r.name));
    }
    if (plan_.base) {
      if (auto r = w_.remove_entry(kKelvane, plan_.base->backup); !r) return r;
    }
    return {};
  }

  // Puts every entry back. `renamed` says whether renames may have happened;
  // without them only the landing's own temporaries are removed.
  core::Result<void> undo(bool renamed) {
    if (plan_.info_temp) {
      if (auto r = w_.remove_entry(kKelvane, *plan_.info_temp); !r) return r;
    }
    if (plan_.base) {
      const BaseEntry& b = *plan_.base;
      if (renamed) {
        auto staged = w_.exists(kKelvane, b.staged);
        if (!staged) return core::fail(staged.error());
        auto old = w_.exists(kKelvane, b.backup);
        if (!old) return core::fail(old.error());
        if (!*staged) {
          // The new base is in place, or was never staged and the old one
          // stands: only a moved-aside old base says which.
          auto current = w_.exists(kKelvane, "base");
          if (!current) return core::fail(current.error());
          if (*current && (*old || !b.had_base)) {
            if (auto m = rename(kKelvane, "base", b.staged); !m) return m;
          }
        }
        if (*old) {
          if (auto m = rename(kKelvane, b.backup, "base"); !m) return m;
        }
      }
      if (auto r = w_.remove_entry(kKelvane, b.staged); !r) return r;
    }
    for (auto it = plan_.writes.rbegin(); it != plan_.writes.rend(); ++it) {
      const WriteEntry& e = *it;
      auto backup = w_.exists(e.dir, e.backup);
      if (!backup) return core::fail(backup.error());
      auto temp = w_.exists(e.dir, e.temp);
      if (!temp) return core::fail(temp.error());
      if (renamed && *backup) {
        if (auto m = rename(e.dir, e.backup, e.name); !m) return m;
      } else if (renamed && !*temp && !e.had_file) {
        if (auto r = w_.remove_entry(e.dir, e.name); !r) return r;
      }
      if (*temp) {
        if (auto r = w_.remove_entry(e.dir, e.temp); !r) return r;
      }
      w_.prune(join(e.dir, e.name));
    }
    if (renamed) {
      for (auto it = plan_.removes.rbegin(); it != plan_.removes.rend(); ++it) {
        auto backup = w_.exists(it->dir, it->backup);
        if (!backup) return core::fail(backup.error());
        if (*backup) {
          if (auto m = rename(it->dir, it->backup, it->name); !m) return m;
        }
      }
    }
    return {};
  }

 private:
  static std::string join(const std::string& dir, const std::string& name) {
    return dir.empty() ? name : fmt::format("{}/{}", dir, name);
  }

  core::Result<void> rename(std::string_view dir, const std::string& from, const std::string& to) {
    return rename(w_, dir, from, to);
  }
  core::Result<void> rename(TreeWriter& w, std::string_view dir, const std::string& from, const std::string& to) {
    if (auto r = w.rename_entry(dir, from, to); !r) return r;
    return steps_.after(LandingEvent::renamed);
  }

  // Moves `name` to its backup unless there is nothing to move or that was
  // done before.
  core::Result<void> set_aside(TreeWriter& w, std::string_view dir, const std::string& name, const std::string& backup,
                               bool live = false) {
    auto there = w.exists(dir, name);
    if (!there) return core::fail(there.error());
    if (!*there) return {};
    if (!live) {
      auto moved = w.exists(dir, backup);
      if (!moved) return core::fail(moved.error());
      if (*moved) return {};
    }
    return rename(w, dir, name, backup);
  }

  TreeWriter& w_;
  const Plan& plan_;
  Steps& steps_;
};

core::Result<void> write_record(TreeWriter& w, const Plan& plan) {
  return w.write_durably(fmt::format("{}/{}", kKelvane, kRecordName), record_text(plan));
}

// Appends a mark to the record and puts it on disk.
core::Result<void> mark_record(int kelvane_fd, std::string_view mark) {
  UniqueFd fd(::openat(kelvane_fd, kRecordName, O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return core::fail(io::os_error_text(errno));
  if (auto w = io::write_all_fd(fd.get(), fmt::format("{}\n", mark)); !w) return w;
  if (::fdatasync(fd.get()) != 0) return core::fail(io::os_error_text(errno));
  return {};
}

core::Result<void> remove_record(int kelvane_fd) {
  if (::unlinkat(kelvane_fd, kRecordName, 0) != 0 && errno != ENOENT) return core::fail(io::os_error_text(errno));
  if (::fsync(kelvane_fd) != 0) return core::fail(io::os_error_text(errno));
  return {};
}

// The directory part of a relative path ("" at the top).
std::string_view dir_part(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

bool has_record(int kelvane_fd) {
  struct stat st {};
  return ::fstatat(kelvane_fd, kRecordName, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// Finishes or undoes the landing whose record lies in ".kelvane"; the caller
// holds the lock.
core::Result<void> recover_locked(const fs::path& root, int kelvane_fd) {
  // Removing the record is the one way out of a record that does not read:
  // it needs no guess about which renames happened.
  auto with_remedy = [&](const core::Error& cause) {
    return core::failf("{}; remove {} to use the files as they are", cause.text(),
                       output::path_display_text(root / kKelvane / kRecordName));
  };
  auto text = read_regular_file_at(kelvane_fd, kRecordName);
  if (!text) return core::fail(text.error());
  if (!*text) return with_remedy(core::Error("the landing record is not a regular file"));
  auto plan = parse_record(**text);
  if (!plan) return with_remedy(plan.error());
  TreeWriter w(root);
  if (auto r = w.open(false); !r) return r;
  Steps quiet(false);
  Runner runner(w, *plan, quiet);
  if (plan->synced && !plan->back) {
    if (auto r = runner.forward(); !r) return r;
    if (auto r = runner.finish(); !r) return r;
  } else {
    if (auto r = runner.undo(plan->back); !r) return r;
  }
  return remove_record(kelvane_fd);
}

core::Result<std::optional<UniqueFd>> open_kelvane(const fs::path& root) {
  int fd = ::open((root / kKelvane).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) return std::optional<UniqueFd>(UniqueFd(fd));
  if (errno == ENOENT || errno == ENOTDIR) return std::optional<UniqueFd>();
  if (errno == ELOOP) return core::fail(link_error(root / kKelvane));
  return core::fail(io::os_error_text(errno));
}

// Takes the lock of an open ".kelvane", waiting (said on `out` when it is
// given and the lock is not free at once), and puts an interrupted landing
// right.
core::Result<LandingLock> lock_and_recover(const fs::path& root, int kelvane_fd, const record::Output* out) {
  auto free = LandingLock::try_acquire(kelvane_fd);
  if (!free) return core::fail(free.error());
  std::optional<LandingLock> lock = std::move(*free);
  if (!lock) {
    if (out != nullptr) {
      output::print_stderr_line(*out, output::for_stderr(*out, fmt::format("waiting for another pull or rebase in {} to finish",
                                                                           output::path_display_text(root))));
    }
    auto waited = LandingLock::acquire(kelvane_fd);
    if (!waited) return core::fail(waited.error());
    lock.emplace(std::move(*waited));
  }
  if (has_record(kelvane_fd)) {
    if (auto r = recover_locked(root, kelvane_fd); !r) return core::fail(interrupted_landing_error(root, r.error()));
  }
  return std::move(*lock);
}

// A leftover of an earlier run directly in ".kelvane": a base tree staged or
// moved aside, or a temporary of base.json, the record or the stat cache.
bool kelvane_leftover(std::string_view name) {
  return is_temp_entry_name(name, "tmp") || is_temp_entry_name(name, "base") || is_temp_entry_name(name, "oldbase");
}

// A leftover in the tree: a regular file that a landing staged or moved
// aside. Anything else named ".kl-*" there is the user's own.
bool tree_leftover(std::string_view name) { return is_temp_entry_name(name, "tmp") || is_temp_entry_name(name, "old"); }

std::vector<std::string> kelvane_leftovers(int kelvane_fd) {
  std::vector<std::string> out;
  int fd = ::openat(kelvane_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return out;
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    ::close(fd);
    return out;
  }
  while (dirent* ent = ::readdir(d)) {
    std::string_view name = ent->d_name;
    if (kelvane_leftover(name)) out.emplace_back(name);
  }
  ::closedir(d);
  return out;
}

core::Result<void> remove_leftovers(TreeWriter& w, int kelvane_fd, const std::vector<std::string>* found) {
  for (const std::string& name : kelvane_leftovers(kelvane_fd)) {
    if (auto r = w.remove_entry(kKelvane, name); !r) return r;
  }
  if (found == nullptr) return {};
  for (const std::string& rel : *found) {
    auto [dir, name] = split_parent(rel);
    if (!plain_dir(dir) || !tree_leftover(name)) continue;
    auto st = w.stat_entry(rel);
    if (!st) return core::fail(st.error());
    if (!*st || !S_ISREG((*st)->st_mode)) continue;
    if (auto r = w.remove_entry(dir, name); !r) return r;
  }
  return {};
}

// Whether the working file at `path` is still what the command read: the
// file read, or no regular file where none was read.
core::Result<void> check_as_read(TreeWriter& w, const std::string& path, const ReadStats& read,
                                 std::string_view command) {
  auto st = w.stat_entry(path);
  if (!st) return core::fail(st.error());
  bool regular = *st && S_ISREG((*st)->st_mode);
  auto it = read.find(path);
  bool same = it == read.end() ? !regular : regular && file_stat_of(**st) == it->second;
  if (!same) return core::failf("{} changed while the {} ran; nothing was written", path, command);
  return {};
}

// The files the new stat cache vouches for: those the landing wrote by the
// stat data of their temporaries (every file of its source; of the others,
// those `unchanged` names), the rest of `unchanged` as the command read them.
std::vector<VouchedFile> vouched_files(const Landing& landing, const std::vector<const std::string*>& written,
                                       const std::vector<FileStat>& temp_stats) {
  std::vector<VouchedFile> files;
  const std::size_t from_source = landing.source != nullptr ? landing.source->paths->size() : 0;
  files.reserve(from_source + (landing.unchanged != nullptr ? landing.unchanged->size() : 0));
  for (std::size_t i = 0; i < from_source; ++i) files.push_back(VouchedFile{*written[i], temp_stats[i], true});
  if (landing.unchanged == nullptr) return files;
  std::unordered_map<std::string_view, const FileStat*> landed;
  landed.reserve(written.size() - from_source);
  for (std::size_t i = from_source; i < written.size(); ++i) landed.emplace(*written[i], &temp_stats[i]);
  for (const std::string& path : *landing.unchanged) {
    if (auto it = landed.find(path); it != landed.end()) {
      files.push_back(VouchedFile{path, *it->second, true});
    } else if (landing.read != nullptr) {
      if (auto r = landing.read->find(path); r != landing.read->end()) files.push_back(VouchedFile{path, r->second});
    }
  }
  return files;
}

}  // namespace

core::Error interrupted_landing_error(const fs::path& root, const core::Error& cause) {
  return core::Error(cause).wrap("cannot finish an interrupted pull or rebase in {}", output::path_display_text(root));
}

core::Result<LandingLock> lock_working_copy(const fs::path& root, const record::Output& out) {
  auto kelvane = open_kelvane(root);
  if (!kelvane) return core::fail(kelvane.error());
  if (!*kelvane) return core::fail(io::os_error_text(ENOENT));
  return lock_and_recover(root, (*kelvane)->get(), &out);
}

core::Result<LandingState> recover_interrupted_landing(const fs::path& root) {
  auto kelvane = open_kelvane(root);
  if (!kelvane) return core::fail(kelvane.error());
  if (!*kelvane || !has_record((*kelvane)->get())) return LandingState::none;
  auto lock = LandingLock::try_acquire((*kelvane)->get());
  if (!lock) return core::fail(lock.error());
  if (!*lock) return LandingState::in_progress;  // a live landing
  if (!has_record((*kelvane)->get())) return LandingState::none;
  if (auto r = recover_locked(root, (*kelvane)->get()); !r) return core::fail(r.error());
  return LandingState::none;
}

core::Result<std::optional<LandingLock>> lock_idle_working_copy(const fs::path& root) {
  auto kelvane = open_kelvane(root);
  if (!kelvane) return core::fail(kelvane.error());
  if (!*kelvane) return std::optional<LandingLock>();
  auto lock = LandingLock::try_acquire((*kelvane)->get());
  if (!lock || !*lock || !has_record((*kelvane)->get())) return lock;
  return std::optional<LandingLock>();
}

core::Result<void> land(const fs::path& root, const Landing& landing, bool create_root) {
  static const TreeChanges kNoFiles;
  const TreeChanges& files = landing.files != nullptr ? *landing.files : kNoFiles;
  TreeWriter w(root);
  if (auto r = w.open(create_root); !r) return r;
  auto existing = open_kelvane(root);
  if (!existing) return core::fail(existing.error());
  bool made_kelvane = !*existing;
  auto kel = w.open_dir(kKelvane, true);
  if (!kel) return core::fail(kel.error());
  UniqueFd kelvane = std::move(**kel);
  auto lock = lock_and_recover(root, kelvane.get(), nullptr);
  if (!lock) return core::fail(lock.error());
  if (auto r = remove_leftovers(w, kelvane.get(), landing.leftovers); !r) return r;

  // Every check and every name before anything is written.
  Plan plan;
  // The path and the text of each write: the source's first, by their index
  // there, without a text (it comes with the source's pass).
  std::vector<const std::string*> written;
  std::vector<const std::string*> texts;
  std::vector<const std::string*> removed;  // path of each removal
  if (landing.base != nullptr) plan.revision = landing.base->revision;
  auto plan_write = [&](const std::string& path, const std::string* content) -> core::Result<void> {
    auto [dir, name] = split_parent(path);
    auto there = w.exists(dir, name);
    if (!there) return core::fail(there.error());
    plan.writes.push_back(WriteEntry{std::move(dir), std::move(name), temp_entry_name("tmp"), temp_entry_name("old"), *there});
    written.push_back(&path);
    texts.push_back(content);
    return {};
  };
  const std::size_t from_source = landing.source != nullptr ? landing.source->paths->size() : 0;
  if (landing.source != nullptr) {
    plan.writes.reserve(from_source);
    written.reserve(from_source);
    texts.reserve(from_source);
    for (const std::string& path : *landing.source->paths) {
      if (auto r = plan_write(path, nullptr); !r) return r;
    }
  }
  for (const auto& [path, content] : files) {
    auto [dir, name] = split_parent(path);
    if (content) {
      if (auto r = plan_write(path, &*content); !r) return r;
    } else {
      if (auto r = w.check_removable(path); !r) return r;
      plan.removes.push_back(RemoveEntry{std::move(dir), std::move(name), temp_entry_name("old")});
      removed.push_back(&path);
    }
  }
  if (landing.base_tree != nullptr || landing.source != nullptr) {
    struct stat st {};
    bool had_base = false;
    if (::fstatat(kelvane.get(), "base", &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISLNK(st.st_mode)) return core::fail(link_error(root / kKelvane / "base"));
      if (!S_ISDIR(st.st_mode)) return core::fail(io::os_error_text(ENOTDIR));
      had_base = true;
    }
    plan.base = BaseEntry{temp_entry_name("base"), temp_entry_name("oldbase"), had_base};
  }
  if (landing.base != nullptr) plan.info_temp = temp_entry_name("tmp");

  Steps steps(true);
  Runner runner(w, plan, steps);
  std::vector<FileStat> temp_stats(plan.writes.size());
  if (auto r = write_record(w, plan); !r) return r;
  // Until the record says "synced" nothing visible has changed: a failure
  // removes what was written.
  auto stage = [&]() -> core::Result<void> {
    if (auto r = steps.after(LandingEvent::recorded); !r) return r;
    // Files of distinct directories are created at once by a few threads:
    // the kernel's work for each overlaps, which one thread cannot make it
    // do. Each task has its own writer (a writer keeps one directory open).
    TaskPool pool;
    auto write_temporary = [&](TreeWriter& tw, std::size_t i, std::string_view text) -> core::Result<void> {
      struct stat st {};
      if (auto r = tw.write_temporary(*written[i], plan.writes[i].temp, text, {}, &st); !r) return r;
      temp_stats[i] = file_stat_of(st);
      return {};
    };
    auto staged = in_directories(
        pool, root, plan.writes.size() - from_source,
        [&](std::size_t i) -> const std::string& { return plan.writes[from_source + i].dir; },
        [&](TreeWriter& tw, std::size_t i) { return write_temporary(tw, from_source + i, *texts[from_source + i]); });
    if (!staged) return staged;
    if (plan.base) {
      if (::mkdirat(kelvane.get(), plan.base->staged.c_str(), 0777) != 0) return core::fail(io::os_error_text(errno));
    }
    const fs::path base_root = plan.base ? root / kKelvane / plan.base->staged : fs::path();
    if (landing.source != nullptr) {
      // Each file as its text comes: the working temporary and the base
      // file, a batch of one directory's files to a task.
      struct Batch {
        std::vector<std::pair<std::size_t, std::string>> files;
        std::optional<core::Error> error;
      };
      std::deque<Batch> batches;
      auto submit = [&] {
        Batch* batch = &batches.back();
        pool.submit(batch->files.size(), [batch, &root, &base_root, &write_temporary, &written] {
          TreeWriter tw(root);
          TreeWriter base(base_root);
          auto run = [&]() -> core::Result<void> {
            if (auto r = tw.open(false); !r) return r;
            if (auto r = base.open(false); !r) return r;
            for (auto& [i, text] : batch->files) {
              if (auto r = write_temporary(tw, i, text); !r) return r;
              if (auto r = base.write_new(*written[i], text); !r) return r;
              text = std::string();
            }
            return {};
          };
          if (auto r = run(); !r) batch->error = std::move(r.error());
          batch->files = {};
        });
      };
      core::Result<void> read;
      std::vector<bool> given(from_source);
      {
        AbandonOnUnwind guard(pool);
        read = landing.source->read([&](std::size_t i, std::string&& text) -> core::Result<void> {
          if (i >= from_source || given[i]) return core::fail("the landing's source gave a file it does not list");
          given[i] = true;
          if (batches.empty() || batches.back().files.size() == kRunFiles ||
              plan.writes[batches.back().files.back().first].dir != plan.writes[i].dir) {
            if (!batches.empty()) submit();
            batches.emplace_back();
          }
          batches.back().files.emplace_back(i, std::move(text));
          return {};
        });
        if (!batches.empty()) submit();
        pool.wait();
      }
      for (Batch& batch : batches) {
        if (batch.error) return core::fail(std::move(*batch.error));
      }
      if (!read) return read;
      if (std::find(given.begin(), given.end(), false) != given.end()) {
        return core::fail("the landing's source did not give every file it lists");
      }
    }
    if (landing.base_tree != nullptr) {
      std::vector<const std::pair<const std::string, std::string>*> base_files;
      base_files.reserve(landing.base_tree->size());
      for (const auto& file : *landing.base_tree) base_files.push_back(&file);
      auto base_written = in_directories(
          pool, base_root, base_files.size(), [&](std::size_t i) { return dir_part(base_files[i]->first); },
          [&](TreeWriter& base, std::size_t i) { return base.write_new(base_files[i]->first, base_files[i]->second); });
      if (!base_written) return base_written;
    }
    if (plan.info_temp) {
      if (auto r = w.write_temporary(fmt::format("{}/base.json", kKelvane), *plan.info_temp, base_info_text(*landing.base));
          !r) {
        return r;
      }
    }
    if (auto r = steps.after(LandingEvent::staged); !r) return r;
    // One flush of the file system puts every new content on disk, at a
    // fraction of the cost of a flush per file.
    if (auto r = w.sync(); !r) return r;
    // As late as can be before the renames: a file saved while the command
    // waited is not renamed over.
    if (landing.read != nullptr) {
      for (const std::string* path : written) {
        if (auto r = check_as_read(w, *path, *landing.read, landing.command); !r) return r;
      }
      for (const std::string* path : removed) {
        if (auto r = check_as_read(w, *path, *landing.read, landing.command); !r) return r;
      }
    }
    return mark_record(kelvane.get(), "synced");
  };
  if (auto r = stage(); !r) {
    (void)runner.undo(false);
    (void)remove_record(kelvane.get());
    if (made_kelvane) (void)::unlinkat(w.root_fd(), kKelvane, AT_REMOVEDIR);
    return r;
  }
  auto renamed = [&]() -> core::Result<void> {
    if (auto r = steps.after(LandingEvent::synced); !r) return r;
    drop_stat_cache(kelvane.get());
    if (auto r = runner.forward(true); !r) return r;
    return steps.after(LandingEvent::landed);
  };
  if (auto r = renamed(); !r) {
    // Once base.json stands the landing is done; the next command removes
    // what is left of it.
    if (auto done = runner.stands(); !done || *done) return r;
    // Otherwise everything goes back; should this stop half way, the mark
    // says to carry on backwards.
    (void)mark_record(kelvane.get(), "back");
    if (runner.undo(true)) (void)remove_record(kelvane.get());
    return r;
  }
  if (auto r = runner.finish(); !r) return r;
  if (auto r = steps.after(LandingEvent::cleaned); !r) return r;
  if (auto r = remove_record(kelvane.get()); !r) return r;
  if (auto r = steps.after(LandingEvent::done); !r) return r;
  if ((landing.unchanged != nullptr || landing.source != nullptr) && landing.base != nullptr) {
    std::vector<VouchedFile> vouched = vouched_files(landing, written, temp_stats);
    // The plan is done with: what it holds need not stay beside the cache's text.
    plan = Plan();
    temp_stats = {};
    write_stat_cache(root, landing.base->revision, vouched);
  }
  return {};
}

}  // namespace kl::cmds
