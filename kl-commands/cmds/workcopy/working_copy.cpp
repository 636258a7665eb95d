#include "kl-commands/cmds/workcopy/working_copy.hpp"

#include <fcntl.h>
#include <stdio.h>  // renameat2, RENAME_EXCHANGE
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "kl-commands/api/fs.hpp"
#include "kl-commands/cmds/workcopy/safe_fs.hpp"
#include "kl-commands/output/print.hpp"

namespace kl::cmds {

namespace fs = std::filesystem;

namespace {

constexpr const char* kNotInWorkingCopy = "not in a working copy (run `kelvactl spec pull` first)";

// ".kelvane" and ".kelvane/base" are never followed when they are links.
core::Result<void> refuse_link(const fs::path& path) {
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(path, ec))) {
    return core::fail(link_error(path));
  }
  return {};
}

}  // namespace

core::Result<std::optional<WorkingCopy>> find_working_copy(const fs::path& start) {
  fs::path dir = start;
  for (;;) {
    fs::path candidate = dir / ".kelvane" / "base.json";
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec)) {
      auto bytes = api::read_file(candidate);
      if (!bytes) return core::fail(bytes.error());
      auto info = output::with_reading_context(read_base_info(*bytes), candidate);
      if (!info) return core::fail(info.error());
      return std::optional<WorkingCopy>(WorkingCopy{dir, std::move(*info)});
    }
    fs::path parent = dir.parent_path();
    if (parent.empty() || parent == dir) return std::optional<WorkingCopy>();
    dir = std::move(parent);
  }
}

core::Result<WorkingCopy> require_working_copy(const fs::path& start) {
  auto found = find_working_copy(start);
  if (!found) return core::fail(found.error());
  if (!*found) return core::fail(kNotInWorkingCopy);
  return std::move(**found);
}

core::Result<std::string> working_copy_relative_path(const WorkingCopy& copy, const fs::path& cwd,
                                                     std::string_view arg) {
  fs::path joined = normalize_path(cwd / fs::path(arg));
  fs::path root = normalize_path(copy.root);
  if (!path_starts_with(joined, root)) {
    return core::failf("{} is outside the working copy {}", arg, output::path_display_text(copy.root));
  }
  return relative_slash_path(root, joined);
}

core::Result<Tree> read_base_tree(const WorkingCopy& copy) {
  fs::path kelvane = copy.root / ".kelvane";
  if (auto r = refuse_link(kelvane); !r) return core::fail(r.error());
  if (auto r = refuse_link(kelvane / "base"); !r) return core::fail(r.error());
  return read_tree(kelvane / "base");
}

core::Result<Tree> read_tree_at(const WorkingCopy& copy) { return read_tree(copy.root); }

core::Result<TreeChanges> working_changes(const WorkingCopy& copy) {
  auto base = read_base_tree(copy);
  if (!base) return core::fail(base.error());
  auto working = read_tree_at(copy);
  if (!working) return core::fail(working.error());
  return diff_trees(*base, *working);
}

core::Result<void> apply_file_change(const WorkingCopy& copy, std::string_view path,
                                     const std::optional<std::string>& content) {
  return content ? write_tree_file(copy.root, path, *content) : remove_tree_file(copy.root, path);
}

core::Result<void> write_base_info(const WorkingCopy& copy) {
  TreeWriter w(copy.root);
  if (auto r = w.open(false); !r) return r;
  if (auto r = w.stage(".kelvane/base.json", base_info_text(copy.base)); !r) return r;
  return w.commit();
}

namespace {

// The new base tree, built in a hidden directory beside ".kelvane/base" and
// swapped in by one rename.
class BaseSwap {
 public:
  explicit BaseSwap(fs::path root) : root_(std::move(root)) {}
  // A swap neither kept nor undone is undone; then whatever the staged name
  // holds (the unused new base, or the old base replaced) is removed.
  ~BaseSwap() {
    if (swapped_ && !kept_) unswap();
    if (kelvane_ && !staged_name_.empty()) (void)remove_dir_all_at(kelvane_.get(), staged_name_);
  }

  core::Result<void> prepare(TreeWriter& root_writer, const Tree& tree) {
    auto kel = root_writer.open_dir(".kelvane", true);
    if (!kel) return core::fail(kel.error());
    kelvane_ = std::move(**kel);
    struct stat st {};
    if (::fstatat(kelvane_.get(), "base", &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISLNK(st.st_mode)) {
        return core::fail(link_error(root_ / ".kelvane" / "base"));
      }
      if (!S_ISDIR(st.st_mode)) return core::fail(api::os_error_text(ENOTDIR));
      old_exists_ = true;
    }
    std::string name = temp_entry_name("base");
    if (::mkdirat(kelvane_.get(), name.c_str(), 0777) != 0) return core::fail(api::os_error_text(errno));
    staged_name_ = name;
    TreeWriter w(root_ / ".kelvane" / name);
    if (auto r = w.open(false); !r) return r;
    for (const auto& [path, text] : tree) {
      if (auto r = w.stage(path, text); !r) return r;
    }
    return w.commit();
  }

  core::Result<void> swap() {
    if (old_exists_) {
      if (::renameat2(kelvane_.get(), staged_name_.c_str(), kelvane_.get(), "base", RENAME_EXCHANGE) != 0) {
        return core::fail(api::os_error_text(errno));
      }
    } else if (::renameat(kelvane_.get(), staged_name_.c_str(), kelvane_.get(), "base") != 0) {
      return core::fail(api::os_error_text(errno));
    }
    swapped_ = true;
    return {};
  }

  // Puts the old base back after a later failure.
  void unswap() {
    if (!swapped_) return;
    if (old_exists_) {
      (void)::renameat2(kelvane_.get(), staged_name_.c_str(), kelvane_.get(), "base", RENAME_EXCHANGE);
    } else {
      (void)::renameat(kelvane_.get(), "base", kelvane_.get(), staged_name_.c_str());
    }
    swapped_ = false;
  }

  // The swap stands: the staged name now holds the old base (or nothing),
  // which the destructor removes.
  void keep() {
    kept_ = true;
    if (!old_exists_) staged_name_.clear();
  }

 private:
  fs::path root_;
  UniqueFd kelvane_;
  std::string staged_name_;
  bool old_exists_ = false;
  bool swapped_ = false;
  bool kept_ = false;
};

}  // namespace

core::Result<void> apply_working_copy_update(const fs::path& root, const WorkingCopyUpdate& update,
                                             bool create_root) {
  TreeWriter files(root);
  if (auto r = files.open(create_root); !r) return r;
  for (const auto& [path, content] : update.files) {
    auto r = content ? files.stage(path, *content) : files.check_removable(path);
    if (!r) return r;
  }
  BaseSwap base(root);
  if (auto r = base.prepare(files, update.base_tree); !r) return r;
  TreeWriter meta(root);
  if (auto r = meta.open(false); !r) return r;
  if (auto r = meta.stage(".kelvane/base.json", base_info_text(update.base)); !r) return r;

  // Nothing visible has changed so far. From here on a failure puts back
  // what was already changed, so the working copy is left as it was.
  for (const auto& [path, content] : update.files) {
    if (content) continue;
    if (auto r = files.remove_reversibly(path); !r) return r;
  }
  if (auto r = files.commit_reversibly(); !r) return r;
  if (auto r = base.swap(); !r) return r;
  if (auto r = meta.commit(); !r) {
    base.unswap();
    return r;
  }
  base.keep();
  files.finish();
  return {};
}

core::Result<void> write_base_tree(const fs::path& root, const Tree& tree) {
  TreeWriter w(root);
  if (auto r = w.open(true); !r) return r;
  BaseSwap base(root);
  if (auto r = base.prepare(w, tree); !r) return r;
  if (auto r = base.swap(); !r) return r;
  base.keep();
  return {};
}

core::Result<WorkingCopy> write_working_tree(const fs::path& root, const BaseInfo& base, const Tree& tree) {
  WorkingCopy copy{root, base};
  auto old_base = read_base_tree(copy);
  if (!old_base) return core::fail(old_base.error());
  WorkingCopyUpdate update{{}, tree, base};
  for (const auto& [path, text] : *old_base) {
    if (!tree.contains(path)) update.files.emplace(path, std::nullopt);
  }
  for (const auto& [path, text] : tree) update.files.emplace(path, text);
  if (auto r = apply_working_copy_update(root, update, true); !r) return core::fail(r.error());
  return copy;
}

std::string_view change_status_word(const Tree& base, std::string_view path,
                                    const std::optional<std::string>& change) {
  if (!base.contains(std::string(path))) return "added";
  return change ? "modified" : "deleted";
}

core::JsonValue change_to_json(std::string_view path, const std::optional<std::string>& content) {
  core::JsonValue v = core::JsonValue::object();
  v["path"] = std::string(path);
  v["content"] = content ? core::JsonValue(*content) : core::JsonValue(nullptr);
  return v;
}

}  // namespace kl::cmds
