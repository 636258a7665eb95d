#pragma once
// Line-based three-way merge of texts: the changes of two descendants of a
// common base are carried into one text; where both sides changed the same or
// neighbouring lines differently a conflict block is written.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kl::merge3 {

// One change of a side against the base: its replacement lines for the base
// lines [base_start, base_end) (equal bounds for a pure insertion).
struct Hunk {
  std::vector<std::string_view> lines;
  std::size_t base_start = 0;
  std::size_t base_end = 0;
  bool operator==(const Hunk&) const = default;
};

struct MergeResult {
  std::string text;
  std::size_t conflicts = 0;
};

// The side's hunks against the base, ordered, never overlapping and never
// touching (a hunk never starts where the previous one ends).
std::vector<Hunk> diff_hunks(std::span<const std::string_view> base,
                             std::span<const std::string_view> side);

// The side's version of base lines [start, end): the base lines between the
// hunks (which lie inside the range, in order) and each hunk's lines in place
// of the lines it covers.
std::vector<std::string_view> splice_hunks(std::span<const std::string_view> base, std::size_t start,
                                           std::size_t end, std::span<const Hunk> hunks);

// Never fails: conflicts are part of the result.
MergeResult merge3(std::string_view base, std::string_view ours, std::string_view theirs,
                   std::string_view label_ours, std::string_view label_theirs);

}  // namespace kl::merge3
