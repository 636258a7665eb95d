#pragma once
// A working copy on disk: the spec files below a root, and ".kelvane" with
// the base tree ("base/") and the base record ("base.json").

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kl-commands/cmds/workcopy/base_info.hpp"
#include "kl-commands/cmds/workcopy/spec_tree.hpp"
#include "kl-commands/record/output.hpp"
#include "kl-core/error.hpp"
#include "kl-core/json.hpp"

namespace kl::cmds {

struct WorkingCopy {
  std::filesystem::path root;
  BaseInfo base;
};

// What a command does with the working copy it finds.
enum class CopyUse : std::uint8_t {
  // Names the copy or reads base.json only (log, the change-set commands,
  // journeys): an interrupted landing that cannot be put right gets one
  // warning and the copy is read as it is.
  locate,
  // Reads the working tree (status, diff, validate, the previews, imports):
  // as `locate`, and a landing in progress (its record there, its lock held
  // by another process) stops the command with "a pull or rebase is in
  // progress in {root}" before anything is read or sent; a rerun after it
  // is cheap, and a tree that is neither revision is never shown.
  read,
  // Lands changes (pull, rebase, restore): nothing is said here; taking the
  // lock waits for a live landing and fails on what cannot be put right.
  land,
  // Reads the tree and binds the copy (submit): a landing in progress stops
  // it as for `read`, one that cannot be put right fails it as a landing
  // would, before any request.
  submit,
};

// The innermost directory from `start` upwards that holds a regular file
// ".kelvane/base.json"; nothing when none does. A pull or rebase that was
// interrupted there is finished or undone first (unless it is still
// running); what then happens depends on `use`. The warning for a copy that
// cannot be put right is "warning: a pull or rebase was interrupted in
// {root} and cannot be finished now: {cause}".
core::Result<std::optional<WorkingCopy>> find_working_copy(const std::filesystem::path& start, const record::Output& out,
                                                           CopyUse use);

// As find_working_copy; none is the error "not in a working copy (…)".
core::Result<WorkingCopy> require_working_copy(const std::filesystem::path& start, const record::Output& out,
                                               CopyUse use);

// Binds the working copy at `root` to `change_set` (none: unbinds) under the
// copy's lock: base.json is read again and only its change set changes, so
// a revision that a landing wrote meanwhile stays.
core::Result<void> write_change_set_binding(const std::filesystem::path& root,
                                            const std::optional<ChangeSetRef>& change_set, const record::Output& out);

// `arg` joined to `cwd` and normalised, relative to the root with "/"
// separators (empty for the root itself); "{arg} is outside the working copy
// {root}" when it lies elsewhere. The disk is not read.
core::Result<std::string> working_copy_relative_path(const WorkingCopy& copy, const std::filesystem::path& cwd,
                                                     std::string_view arg);

// ".kelvane/base", refused when it or ".kelvane" is a symbolic link.
core::Result<std::filesystem::path> base_tree_dir(const WorkingCopy& copy);
core::Result<Tree> read_base_tree(const WorkingCopy& copy);
core::Result<TreeChanges> working_changes(const WorkingCopy& copy);
// The same, also collecting the ".kl-*" entries the walk of the working tree
// meets (see `read_tree`).
core::Result<TreeChanges> working_changes(const WorkingCopy& copy, std::vector<std::string>* leftovers);
// The same with what the working tree's read gathers and bounds given.
core::Result<TreeChanges> working_changes(const WorkingCopy& copy, const TreeReading& reading);

// The changes a command sends to the server (the previews, submit): a
// working file over the spec size limit stops it before its content is read,
// "{path}: file is {n} bytes, the limit is 1048576"; the server would refuse
// it with the same diagnostic.
core::Result<TreeChanges> changes_to_send(const WorkingCopy& copy);

// Writes or (without content) removes one working file; `written` as for
// write_tree_file.
core::Result<void> apply_file_change(const WorkingCopy& copy, std::string_view path,
                                     const std::optional<std::string>& content, struct stat* written = nullptr);

// Writes ".kelvane/base.json" from the copy's base record.
core::Result<void> write_base_info(const WorkingCopy& copy);

// A complete change of a working copy, prepared before anything visible
// changes: working files to write or remove, the new base tree and the new
// base record.
struct WorkingCopyUpdate {
  TreeChanges files;
  Tree base_tree;
  BaseInfo base;
  // ".kl-*" entries of earlier runs that the tree walk met (relative to the
  // root), removed by the landing.
  std::vector<std::string> leftovers = {};
  // The paths whose working file equals its new base file once the update
  // stands, for the stat cache.
  std::vector<std::string> unchanged = {};
  // The stat data of the working files as the command read them, and its
  // name, for the landing's check that none changed meanwhile (see Landing).
  const ReadStats* read = nullptr;
  std::string_view command = "rebase";
};

// Applies an update all or nothing, across a crash too (see landing.hpp):
// every check and every new content (in temporary siblings, the new base tree
// beside the old one) comes first; a failure there changes nothing. Then the
// removals and renames of working files, the swap of the base tree, and
// base.json last.
core::Result<void> apply_working_copy_update(const std::filesystem::path& root, const WorkingCopyUpdate& update,
                                             bool create_root);

// Replaces ".kelvane/base" with the files of `tree`: the new tree is built
// beside the old one and swapped in by one rename.
core::Result<void> write_base_tree(const std::filesystem::path& root, const Tree& tree);

// Pulls a revision into `root`: the files of the old base missing from the
// new tree are removed, every file of the new tree is written, the base tree
// replaced and base.json written with `base` (once, last). With `read` (the
// working files as the pull read them) a file changed since fails the pull.
core::Result<WorkingCopy> write_working_tree(const std::filesystem::path& root, const BaseInfo& base,
                                             const Tree& tree);
core::Result<WorkingCopy> write_working_tree(const std::filesystem::path& root, const BaseInfo& base,
                                             const Tree& tree, const std::vector<std::string>& leftovers,
                                             const ReadStats* read = nullptr);
// The same from a source that holds fewer than all the texts at once.
core::Result<WorkingCopy> write_working_tree(const std::filesystem::path& root, const BaseInfo& base,
                                             const TreeSource& source, const std::vector<std::string>& leftovers,
                                             const ReadStats* read);

// "added" when the base lacks the path, else "deleted" without content, else
// "modified".
std::string_view change_status_word(const Tree& base, std::string_view path,
                                    const std::optional<std::string>& change);
// The same from whether the base has the path and whether it was deleted.
std::string_view change_status_word(bool in_base, bool deleted);

// {"content": text or null, "path": path}.
core::JsonValue change_to_json(std::string_view path, const std::optional<std::string>& content);
// change_to_json of every change, in path order.
std::vector<core::JsonValue> change_entries(const TreeChanges& changes);

}  // namespace kl::cmds
