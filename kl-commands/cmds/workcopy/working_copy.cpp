#include "kl-commands/cmds/workcopy/working_copy.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "kl-commands/cmds/workcopy/landing.hpp"
#include "kl-commands/cmds/workcopy/safe_fs.hpp"
#include "kl-commands/output/print.hpp"
#include "kl-io/fs.hpp"
#include "kl-spec/limits.hpp"

namespace kl::cmds {

namespace fs = std::filesystem;

namespace {

constexpr const char* kNotInWorkingCopy = "not in a working copy (run `kelvactl spec pull` first)";

// base.json is a few lines; a larger file is not read.
constexpr std::size_t kBaseInfoCap = 1 << 20;
// The failure text of io::read_file past that many bytes.
const std::string kBaseInfoTooLarge = fmt::format("file is larger than {} bytes", kBaseInfoCap);

// ".kelvane" and ".kelvane/base" are never followed when they are links.
core::Result<void> refuse_link(const fs::path& path) {
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(path, ec))) {
    return core::fail(link_error(path));
  }
  return {};
}

}  // namespace

namespace {

// The base record of the copy at `dir`.
core::Result<BaseInfo> read_base_info_of(const fs::path& dir) {
  fs::path record = dir / ".kelvane" / "base.json";
  auto bytes = io::read_file(record, kBaseInfoCap);
  if (!bytes) {
    // Too large a record fails as one that does not read; the other
    // failures are the operating system's alone.
    if (bytes.error().message() == kBaseInfoTooLarge) return core::fail(output::reading_error(bytes.error(), record));
    return core::fail(bytes.error());
  }
  return output::with_reading_context(read_base_info(*bytes), record);
}

// What finding gave, none being the error.
core::Result<WorkingCopy> required_working_copy(core::Result<std::optional<WorkingCopy>> found) {
  if (!found) return core::fail(found.error());
  if (!*found) return core::fail(kNotInWorkingCopy);
  return std::move(**found);
}

}  // namespace

core::Result<std::optional<WorkingCopy>> find_working_copy(const fs::path& start, const record::Output& out,
                                                           CopyUse use) {
  fs::path dir = start;
  for (;;) {
    fs::path candidate = dir / ".kelvane" / "base.json";
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec)) {
      // The one write of commands that otherwise only read: an interrupted
      // landing is finished or undone before the copy is read.
      auto state = recover_interrupted_landing(dir);
      bool reads_tree = use == CopyUse::read || use == CopyUse::submit;
      if (!state) {
        if (use == CopyUse::submit) return core::fail(interrupted_landing_error(dir, state.error()));
        if (use != CopyUse::land) {
          output::print_stderr_line(out, fmt::format("warning: a pull or rebase was interrupted in {} and cannot be "
                                                     "finished now: {}",
                                                     output::path_display_text(dir), state.error().text()));
        }
      } else if (*state == LandingState::in_progress && reads_tree) {
        return core::failf("a pull or rebase is in progress in {}", output::path_display_text(dir));
      }
      auto info = read_base_info_of(dir);
      if (!info) return core::fail(info.error());
      return std::optional<WorkingCopy>(WorkingCopy{dir, std::move(*info)});
    }
    fs::path parent = dir.parent_path();
    if (parent.empty() || parent == dir) return std::optional<WorkingCopy>();
    dir = std::move(parent);
  }
}

core::Result<WorkingCopy> require_working_copy(const fs::path& start, const record::Output& out, CopyUse use) {
  return required_working_copy(find_working_copy(start, out, use));
}

core::Result<void> write_change_set_binding(const fs::path& root, const std::optional<ChangeSetRef>& change_set,
                                            const record::Output& out) {
  auto lock = lock_working_copy(root, out);
  if (!lock) return core::fail(lock.error());
  auto info = read_base_info_of(root);
  if (!info) return core::fail(info.error());
  info->change_set = change_set;
  return write_base_info(WorkingCopy{root, std::move(*info)});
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

core::Result<fs::path> base_tree_dir(const WorkingCopy& copy) {
  fs::path kelvane = copy.root / ".kelvane";
  if (auto r = refuse_link(kelvane); !r) return core::fail(r.error());
  if (auto r = refuse_link(kelvane / "base"); !r) return core::fail(r.error());
  return kelvane / "base";
}

core::Result<Tree> read_base_tree(const WorkingCopy& copy) {
  auto dir = base_tree_dir(copy);
  if (!dir) return core::fail(dir.error());
  return read_tree(*dir);
}

core::Result<TreeChanges> working_changes(const WorkingCopy& copy) { return working_changes(copy, nullptr); }

core::Result<TreeChanges> working_changes(const WorkingCopy& copy, std::vector<std::string>* leftovers) {
  return working_changes(copy, TreeReading{leftovers, nullptr, std::nullopt});
}

core::Result<TreeChanges> changes_to_send(const WorkingCopy& copy) {
  return working_changes(copy, TreeReading{nullptr, nullptr, spec::MAX_SPEC_BYTES});
}

core::Result<TreeChanges> working_changes(const WorkingCopy& copy, const TreeReading& reading) {
  auto base = read_base_tree(copy);
  if (!base) return core::fail(base.error());
  auto working = read_tree(copy.root, reading);
  if (!working) return core::fail(working.error());
  return diff_trees(*base, *working);
}

core::Result<void> apply_file_change(const WorkingCopy& copy, std::string_view path,
                                     const std::optional<std::string>& content, struct stat* written) {
  return content ? write_tree_file(copy.root, path, *content, written) : remove_tree_file(copy.root, path);
}

core::Result<void> write_base_info(const WorkingCopy& copy) {
  TreeWriter w(copy.root);
  if (auto r = w.open(false); !r) return r;
  if (auto r = w.stage(".kelvane/base.json", base_info_text(copy.base)); !r) return r;
  return w.commit();
}

core::Result<void> apply_working_copy_update(const fs::path& root, const WorkingCopyUpdate& update,
                                             bool create_root) {
  return land(root,
              Landing{&update.files, &update.base_tree, &update.base, &update.leftovers, &update.unchanged,
                      update.read, update.command},
              create_root);
}

core::Result<void> write_base_tree(const fs::path& root, const Tree& tree) {
  return land(root, Landing{nullptr, &tree, nullptr, nullptr, nullptr}, true);
}

core::Result<WorkingCopy> write_working_tree(const fs::path& root, const BaseInfo& base, const TreeSource& source,
                                             const std::vector<std::string>& leftovers, const ReadStats* read) {
  WorkingCopy copy{root, base};
  // Only the old base's paths are needed: its files that the new tree lacks
  // are removed.
  auto old_dir = base_tree_dir(copy);
  if (!old_dir) return core::fail(old_dir.error());
  TreeChanges removals;
  const std::vector<std::string>& paths = *source.paths;
  auto walked = walk_spec_files(*old_dir, nullptr, [&](const SpecFileEntry& e) -> core::Result<void> {
    if (!std::binary_search(paths.begin(), paths.end(), e.key)) removals.emplace(e.key, std::nullopt);
    return {};
  });
  if (!walked) return core::fail(walked.error());
  Landing landing{&removals, nullptr, &base, &leftovers, nullptr, read, "pull", &source};
  if (auto r = land(root, landing, true); !r) return core::fail(r.error());
  return copy;
}

core::Result<WorkingCopy> write_working_tree(const fs::path& root, const BaseInfo& base, const Tree& tree,
                                             const std::vector<std::string>& leftovers, const ReadStats* read) {
  std::vector<std::string> paths;
  paths.reserve(tree.size());
  for (const auto& [path, text] : tree) paths.push_back(path);
  TreeSource source{&paths, [&](const std::function<core::Result<void>(std::size_t, std::string&&)>& visit) {
                      std::size_t i = 0;
                      for (const auto& [path, text] : tree) {
                        if (auto r = visit(i++, std::string(text)); !r) return r;
                      }
                      return core::Result<void>();
                    }};
  return write_working_tree(root, base, source, leftovers, read);
}

core::Result<WorkingCopy> write_working_tree(const fs::path& root, const BaseInfo& base, const Tree& tree) {
  return write_working_tree(root, base, tree, {});
}

std::string_view change_status_word(const Tree& base, std::string_view path,
                                    const std::optional<std::string>& change) {
  return change_status_word(base.contains(std::string(path)), !change);
}

std::string_view change_status_word(bool in_base, bool deleted) {
  if (!in_base) return "added";
  return deleted ? "deleted" : "modified";
}

core::JsonValue change_to_json(std::string_view path, const std::optional<std::string>& content) {
  core::JsonValue v = core::JsonValue::object();
  v["path"] = std::string(path);
  v["content"] = content ? core::JsonValue(*content) : core::JsonValue(nullptr);
  return v;
}

std::vector<core::JsonValue> change_entries(const TreeChanges& changes) {
  std::vector<core::JsonValue> entries;
  entries.reserve(changes.size());
  for (const auto& [path, content] : changes) entries.push_back(change_to_json(path, content));
  return entries;
}

}  // namespace kl::cmds
