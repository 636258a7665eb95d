// libFuzzer target over the rebase of a working copy onto a newer revision.
// The input split at NUL gives the base, working and next texts of one spec
// file; the first byte's bits drop the file from any of the three trees.
// Besides not crashing, a rebase must leave an untouched working copy exactly
// at the next revision, and must change nothing when the server changed
// nothing.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "kl-commands/cmds/workcopy/rebase.hpp"
#include "tests/fuzz/fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > 1 << 14) return 0;
  const std::uint8_t absent = data[0];
  auto parts = kl::fuzz::split_at_nul(kl::fuzz::as_text(data + 1, size - 1));
  parts.resize(3);
  const std::string path = "layers/fuzz.toml";
  kl::cmds::Tree trees[3];
  for (int i = 0; i < 3; ++i) {
    if ((absent >> i & 1) == 0) trees[i].emplace(path, std::string(parts[i]));
  }
  const auto& [base, working, next] = trees;
  (void)kl::cmds::rebase_trees(base, working, next, 7);

  // The server changed nothing: nothing to do, whatever the working copy holds.
  auto quiet = kl::cmds::rebase_trees(base, working, base, 7);
  if (!quiet.changes.empty() || !quiet.conflicts.empty()) std::abort();

  // Nothing changed locally: the working copy becomes the next revision.
  auto clean = kl::cmds::rebase_trees(base, base, next, 7);
  if (!clean.conflicts.empty()) std::abort();
  kl::cmds::Tree after = base;
  for (const auto& [p, text] : clean.changes) {
    if (text) after.insert_or_assign(p, *text);
    else after.erase(p);
  }
  if (after != next) std::abort();
  return 0;
}
