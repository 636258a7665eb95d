#pragma once
// What a working copy must become to carry its local changes over to a newer
// revision.

#include <cstdint>
#include <string>
#include <vector>

#include "kl-commands/cmds/workcopy/spec_tree.hpp"

namespace kl::cmds {

struct RebaseOutcome {
  TreeChanges changes;
  std::vector<std::string> conflicts;
};

// Merges base, working and new trees path by path; never fails.
RebaseOutcome rebase_trees(const Tree& base, const Tree& working, const Tree& next, std::int64_t revision);

}  // namespace kl::cmds
