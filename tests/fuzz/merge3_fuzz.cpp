// libFuzzer target over the line diff, the unified diff and the three-way
// merge. The input is split at NUL bytes into base, ours and theirs. Besides
// not crashing, the merge must keep what is plain: merging a side with itself
// or with the unchanged base gives that side, without conflicts, and the
// order of the sides does not change a clean merge.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kl-commands/merge3/line_diff.hpp"
#include "kl-commands/merge3/merge3.hpp"
#include "kl-commands/merge3/unified.hpp"
#include "tests/fuzz/fuzz_input.hpp"

namespace {

using kl::merge3::DiffTag;

// The ops must cover both line lists in order and equal runs must hold equal
// lines.
void check_diff(std::string_view old_text, std::string_view new_text) {
  const auto old_lines = kl::merge3::split_lines_any(old_text);
  const auto new_lines = kl::merge3::split_lines_any(new_text);
  const auto ops = kl::merge3::diff_lines(old_lines, new_lines);
  std::size_t o = 0, n = 0;
  for (const auto& op : ops) {
    if (op.old_index != o || op.new_index != n) std::abort();
    if (op.old_end() > old_lines.size() || op.new_end() > new_lines.size()) std::abort();
    switch (op.tag) {
      case DiffTag::Equal:
        if (op.old_len != op.new_len) std::abort();
        for (std::size_t i = 0; i < op.old_len; ++i)
          if (old_lines[op.old_index + i] != new_lines[op.new_index + i]) std::abort();
        break;
      case DiffTag::Delete:
        if (op.new_len != 0) std::abort();
        break;
      case DiffTag::Insert:
        if (op.old_len != 0) std::abort();
        break;
      case DiffTag::Replace:
        break;
    }
    o = op.old_end();
    n = op.new_end();
  }
  if (o != old_lines.size() || n != new_lines.size()) std::abort();
}

void check_clean(std::string_view base, std::string_view ours, std::string_view theirs,
                 std::string_view expected) {
  const auto merged = kl::merge3::merge3(base, ours, theirs, "ours", "theirs");
  if (merged.conflicts != 0 || merged.text != expected) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 1 << 14) return 0;  // the diff has no size limit; keep runs quick
  auto parts = kl::fuzz::split_at_nul(kl::fuzz::as_text(data, size));
  parts.resize(3);
  const std::string_view base = parts[0], ours = parts[1], theirs = parts[2];

  check_diff(base, ours);
  const auto unified = kl::merge3::render_unified_diff("layers/fuzz.toml", base, ours);
  if (unified.empty() != (base == ours)) std::abort();
  const kl::merge3::Tree tree{{"layers/fuzz.toml", std::string(base)}, {"settings/fuzz.toml", std::string(base)}};
  const kl::merge3::TreeChanges changes{{"layers/fuzz.toml", std::string(ours)},
                                        {"settings/fuzz.toml", std::nullopt},
                                        {"policies/rollout/new.toml", std::string(theirs)}};
  (void)kl::merge3::render_diff_stat(tree, changes);

  // Swapping the sides changes no clean merge and no count of conflicts.
  const auto merged = kl::merge3::merge3(base, ours, theirs, "ours", "theirs");
  const auto swapped = kl::merge3::merge3(base, theirs, ours, "theirs", "ours");
  if (merged.conflicts != swapped.conflicts) std::abort();
  if (merged.conflicts == 0 && merged.text != swapped.text) std::abort();
  check_clean(base, ours, ours, ours);
  check_clean(base, ours, base, ours);
  check_clean(base, base, theirs, theirs);
  return 0;
}
