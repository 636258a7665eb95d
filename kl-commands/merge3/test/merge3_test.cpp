#include "kl-commands/merge3/merge3.hpp"

#include <random>
#include <string>

#include <gtest/gtest.h>

#include "kl-commands/merge3/line_diff.hpp"
#include "kl-commands/merge3/test/same_edit_fixture.hpp"

namespace kl::merge3 {
namespace {

struct MergeCase {
  const char* name;
  const char* base;
  const char* ours;
  const char* theirs;
  const char* expected;
  std::size_t conflicts;
};

class Merge3Cases : public ::testing::TestWithParam<MergeCase> {};

TEST_P(Merge3Cases, GivesExactText) {
  const MergeCase& c = GetParam();
  MergeResult r = merge3(c.base, c.ours, c.theirs, "working copy", "r42");
  EXPECT_EQ(r.text, c.expected);
  EXPECT_EQ(r.conflicts, c.conflicts);
}

INSTANTIATE_TEST_SUITE_P(
    Merge, Merge3Cases,
    ::testing::Values(
        MergeCase{"ours_equals_theirs", "a\n", "b", "b", "b", 0},
        MergeCase{"theirs_equals_base", "a\nb\n", "x", "a\nb\n", "x", 0},
        MergeCase{"ours_equals_base", "a\n", "a\n", "z", "z", 0},
        MergeCase{"distant_changes_merge", "1\n2\n3\n4\n5\n", "1\nX\n3\n4\n5\n", "1\n2\n3\n4\nY\n",
                  "1\nX\n3\n4\nY\n", 0},
        MergeCase{"adjacent_changes_conflict", "1\n2\n3\n4\n", "1\nA\n3\n4\n", "1\n2\nB\n4\n",
                  "1\n<<<<<<< working copy\nA\n3\n=======\n2\nB\n>>>>>>> r42\n4\n", 1},
        MergeCase{"same_change_once", "1\n2\n3\n", "1\nX\n3\n", "1\nX\n3\nt\n", "1\nX\n3\nt\n", 0},
        MergeCase{"different_inserts_same_place", "1\n2\n", "1\nA\n2\n", "1\nB\n2\n",
                  "1\n<<<<<<< working copy\nA\n=======\nB\n>>>>>>> r42\n2\n", 1},
        MergeCase{"same_inserts_written_once", "1\n2\n", "1\nA\n2\nq\n", "1\nA\n2\n",
                  "1\nA\n2\nq\n", 0},
        MergeCase{"delete_against_change_ours_empty", "1\n2\n3\n", "1\n3\n", "1\nX\n3\n",
                  "1\n<<<<<<< working copy\n=======\nX\n>>>>>>> r42\n3\n", 1},
        MergeCase{"delete_against_change_theirs_empty", "1\n2\n3\n", "1\nX\n3\n", "1\n3\n",
                  "1\n<<<<<<< working copy\nX\n=======\n>>>>>>> r42\n3\n", 1},
        MergeCase{"empty_base_two_sides", "", "a\nb\n", "c\n",
                  "<<<<<<< working copy\na\nb\n=======\nc\n>>>>>>> r42\n", 1},
        MergeCase{"no_final_lf_clean", "1\n2\n3\n4\n5", "X\n2\n3\n4\n5", "1\n2\n3\n4\nY",
                  "X\n2\n3\n4\nY", 0},
        MergeCase{"no_final_lf_conflict", "1\n2", "1\nA", "1\nB",
                  "1\n<<<<<<< working copy\nA\n=======\nB\n>>>>>>> r42\n", 1},
        MergeCase{"side_last_line_without_lf_in_conflict", "1\n2\n", "1\nA", "1\nB\n",
                  "1\n<<<<<<< working copy\nA\n=======\nB\n>>>>>>> r42\n", 1},
        // The carriage return belongs to its line: "a\r\n" and "a\n" differ.
        MergeCase{"crlf_lines_differ_from_lf", "a\r\nb\r\n", "a\nb\r\n", "a\r\nc\r\n",
                  "<<<<<<< working copy\na\nb\r\n=======\na\r\nc\r\n>>>>>>> r42\n", 1},
        // One side only, followed by unchanged base lines without a final LF.
        MergeCase{"clean_with_change_before_unterminated_tail", "a\nb\nc\nd", "a\nB\nc\nd",
                  "a\nb\nc\nd\ne", "a\nB\nc\nd\ne", 0}),
    [](const ::testing::TestParamInfo<MergeCase>& info) { return info.param.name; });

TEST(DiffHunks, TouchingChangesJoinAndOrder) {
  std::vector<std::string_view> base = {"1\n", "2\n", "3\n"};
  std::vector<std::string_view> side = {"1\n", "X\n", "3\n", "4\n"};
  std::vector<Hunk> h = diff_hunks(base, side);
  ASSERT_EQ(h.size(), 2u);
  EXPECT_EQ(h[0], (Hunk{{"X\n"}, 1, 2}));
  EXPECT_EQ(h[1], (Hunk{{"4\n"}, 3, 3}));
  EXPECT_EQ(splice_hunks(base, 0, 3, h), (std::vector<std::string_view>{"1\n", "X\n", "3\n", "4\n"}));
  EXPECT_EQ(splice_hunks(base, 1, 2, std::span(h).first(1)), (std::vector<std::string_view>{"X\n"}));
}

// Both sides make the same edit, which the two diffs align differently next
// to recurring fence and blank lines: the edit is written once, clean, in
// either order of the sides.
TEST(SameEdit, DifferentlyAlignedEditIsWrittenOnce) {
  const test_fixture::SameEdit f = test_fixture::same_edit_next_to_fences();
  for (bool swapped : {false, true}) {
    MergeResult r = swapped ? merge3(f.base, f.server, f.local, "working copy", "r2")
                            : merge3(f.base, f.local, f.server, "working copy", "r2");
    EXPECT_EQ(r.conflicts, 0u) << "swapped " << swapped;
    EXPECT_EQ(r.text, f.merged) << "swapped " << swapped;
  }
}

// The lines of a text in reverse order (every line ending in a line feed).
std::string reversed_lines(std::string_view text) {
  std::vector<std::string_view> lines = split_lines_lf(text);
  std::string out;
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) out.append(*it);
  return out;
}

// The same shape drawn at random: the same replaced line and inserted block
// of fence, blank and other lines on both sides, then each side's own
// changes below some unique lines. The block is written once and never in a
// conflict; the later changes merge or conflict as they would alone. The
// same texts with their lines reversed put each side's own changes first.
TEST(SameEdit, GeneratedEditsNextToRecurringLinesAreWrittenOnce) {
  std::mt19937 rng(11);
  const char* recurring[] = {"```\n", "\n"};
  auto fence_or_blank = [&] { return std::string(recurring[rng() % 2]); };
  // `other` one time in `one_in`, else a fence or a blank line.
  auto pick = [&](unsigned one_in, const std::string& other) { return rng() % one_in == 0 ? other : fence_or_blank(); };
  const std::string head = "h0\nh1\n";
  const std::string mid = "u0\nu1\nu2\n";
  for (int round = 0; round < 2000; ++round) {
    std::string fences, block, below;
    for (int i = 0, n = 2 + static_cast<int>(rng() % 6); i < n; ++i) fences += fence_or_blank();
    for (int i = 0; i < 10; ++i) block += pick(3, "ins " + std::to_string(i) + "\n");
    std::vector<std::string> down;
    for (int i = 0, n = 4 + static_cast<int>(rng() % 8); i < n; ++i) down.push_back(pick(2, "d" + std::to_string(i) + "\n"));
    auto side = [&](const char* tag) {
      std::vector<std::string> d = down;
      for (int k = 0, n = 1 + static_cast<int>(rng() % 3); k < n; ++k) {
        d.insert(d.begin() + static_cast<std::ptrdiff_t>(rng() % (d.size() + 1)), pick(2, tag + std::to_string(k) + "\n"));
      }
      std::string text = head + "new\n" + block + fences + mid;
      for (const std::string& l : d) text += l;
      return text + "end\n";
    };
    std::string base = head + "old\n" + fences + mid;
    for (const std::string& l : down) base += l;
    base += "end\n";
    std::string ours = side("o");
    std::string theirs = side("t");
    MergeResult r = merge3(base, ours, theirs, "ours", "theirs");
    const std::string top = head + "new\n" + block + fences + mid;
    ASSERT_TRUE(r.text.starts_with(top)) << "base:\n" << base << "ours:\n" << ours << "theirs:\n" << theirs;
    MergeResult swapped = merge3(base, theirs, ours, "theirs", "ours");
    ASSERT_TRUE(swapped.text.starts_with(top)) << "base:\n" << base << "ours:\n" << theirs << "theirs:\n" << ours;
    for (bool swap : {false, true}) {
      MergeResult mirrored = merge3(reversed_lines(base), reversed_lines(swap ? theirs : ours),
                                    reversed_lines(swap ? ours : theirs), "ours", "theirs");
      ASSERT_TRUE(mirrored.text.ends_with(reversed_lines(top)))
          << "reversed lines of base:\n" << base << "ours:\n" << ours << "theirs:\n" << theirs;
    }
  }
}

}  // namespace
}  // namespace kl::merge3
