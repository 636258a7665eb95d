#include "kl-commands/cmds/workcopy/working_paths.hpp"

namespace kl::cmds {

core::Result<PathFilters> working_copy_path_set(const WorkingCopy& copy, const std::filesystem::path& cwd,
                                                std::span<const std::string> paths) {
  PathFilters set;
  for (const std::string& path : paths) {
    auto rel = working_copy_relative_path(copy, cwd, path);
    if (!rel) return core::fail(std::move(rel).error());
    set.insert(std::move(*rel));
  }
  return set;
}

TreeChanges filtered_canonical_changes(std::map<std::string, OverlayChange> changes, const PathFilters& filters) {
  TreeChanges kept;
  for (auto& [path, change] : changes) {
    if (!path_matches_filters(path, filters)) continue;
    if (change.deleted) {
      kept.emplace(path, std::nullopt);
    } else {
      // A file that is no valid spec document goes as it is; validation
      // reports its diagnostics later.
      kept.emplace(path, change.canonical ? std::move(change.canonical) : std::move(change.content));
    }
  }
  return kept;
}

}  // namespace kl::cmds
