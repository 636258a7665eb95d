#pragma once
// The line diff shared by the three-way merge, the unified diff and the diff
// stat: Myers' minimal edit script in linear space, with no time or size limit,
// followed by a compaction of its changes and the fusion of a deletion and an
// insertion that meet into one replacement.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace kl::merge3 {

// Lines cut after every "\n" only (the three-way merge); a last stretch
// without one is a line too, an empty text has no lines. Each line keeps its
// line end and points into `text`.
std::vector<std::string_view> split_lines_lf(std::string_view text);

// Lines cut after "\n", after "\r\n" and after a "\r" that no "\n" follows
// (the unified diff and the diff stat).
std::vector<std::string_view> split_lines_any(std::string_view text);

enum class DiffTag : std::uint8_t { Equal, Delete, Insert, Replace };

// One operation over both line lists. An equal run has old_len == new_len;
// a deletion has new_len == 0 and new_index is the position in the new list;
// an insertion has old_len == 0 and old_index is the position in the old list.
struct DiffOp {
  DiffTag tag = DiffTag::Equal;
  std::size_t old_index = 0;
  std::size_t old_len = 0;
  std::size_t new_index = 0;
  std::size_t new_len = 0;

  std::size_t old_end() const { return old_index + old_len; }
  std::size_t new_end() const { return new_index + new_len; }
  bool operator==(const DiffOp&) const = default;
};

// The compacted, fused operations that turn `old_lines` into `new_lines`,
// in order, covering both lists completely. Lines are equal when their bytes
// are equal.
std::vector<DiffOp> diff_lines(std::span<const std::string_view> old_lines,
                               std::span<const std::string_view> new_lines);

}  // namespace kl::merge3
