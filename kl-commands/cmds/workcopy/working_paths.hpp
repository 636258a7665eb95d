#pragma once
// The working-copy paths named on a command line, and the overlay they select.

#include <filesystem>
#include <map>
#include <span>
#include <string>

#include "kl-commands/cmds/workcopy/overlay.hpp"
#include "kl-commands/cmds/workcopy/spec_tree.hpp"
#include "kl-commands/cmds/workcopy/working_copy.hpp"
#include "kl-core/error.hpp"

namespace kl::cmds {

// Every path relative to the working copy (`working_copy_relative_path`),
// sorted byte-wise without duplicates; the first path outside the working
// copy fails with that routine's error.
core::Result<PathFilters> working_copy_path_set(const WorkingCopy& copy, const std::filesystem::path& cwd,
                                                std::span<const std::string> paths);

// The overlay's changes whose path passes the filters (all for no filter),
// each new content in its canonical form when the file is a valid spec
// document (as the overlay validated it) and as it is otherwise; deletions
// stay deletions.
TreeChanges filtered_canonical_changes(std::map<std::string, OverlayChange> changes, const PathFilters& filters);

}  // namespace kl::cmds
