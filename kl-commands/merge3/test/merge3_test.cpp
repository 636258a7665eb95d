#include "kl-commands/merge3/merge3.hpp"

#include <gtest/gtest.h>

#include "kl-commands/merge3/line_diff.hpp"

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

}  // namespace
}  // namespace kl::merge3
