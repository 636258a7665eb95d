#pragma once
// The overlay as status and diff read it: the changed files of a working copy
// against its base, each validated once, with only what is needed read.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kl-commands/cmds/workcopy/spec_tree.hpp"
#include "kl-commands/cmds/workcopy/working_copy.hpp"
#include "kl-core/error.hpp"

namespace kl::cmds {

// One changed file: added (the base lacks it), modified or deleted.
struct OverlayChange {
  bool in_base = false;
  bool deleted = false;
  // The new text; none for a deleted file and for a file over the spec size
  // limit that was not to be held.
  std::optional<std::string> content;
  // What validating the new text gave: its canonical text, or the number of
  // its diagnostics (0 for a deleted file).
  std::optional<std::string> canonical;
  std::size_t diagnostics = 0;
};

struct Overlay {
  std::map<std::string, OverlayChange> changes;
  // The base texts of the changed files (the others need not be read).
  Tree base;
};

struct OverlayReading {
  // Whether a file over the spec size limit is read whole; otherwise it is
  // checked and compared with its base in bounded pieces and not held.
  bool hold_large = true;
  // Whether added files are validated (the comparison of a modified file
  // always validates it).
  bool validate_added = true;
  // When given: the ".kl-*" entries the walk of the working tree met (see
  // `read_tree`), and the stat data of every working file it met, taken
  // before the file was read (or found unchanged through the stat cache).
  std::vector<std::string>* leftovers = nullptr;
  ReadStats* stats = nullptr;
};

// The same changes as `working_changes`: a working file counts as unchanged
// when its bytes, or its canonical text, equal the base file.
core::Result<Overlay> read_overlay(const WorkingCopy& copy, const OverlayReading& reading);

}  // namespace kl::cmds
