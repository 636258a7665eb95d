#pragma once
// The texts that describe a working copy's changes: the unified diff of one
// file and the "--stat" summary over all changed files.

#include <string>
#include <string_view>

#include "kl-commands/merge3/tree.hpp"

namespace kl::merge3 {

// The unified diff of one file with 3 lines of context under "--- a/{path}"
// and "+++ b/{path}"; empty when the texts are equal.
std::string render_unified_diff(std::string_view path, std::string_view old_text,
                                std::string_view new_text);

// One line per change with its added and removed line counts, the count of
// changed files, and the replacements repeated across files.
std::string render_diff_stat(const Tree& base, const TreeChanges& changes);

}  // namespace kl::merge3
