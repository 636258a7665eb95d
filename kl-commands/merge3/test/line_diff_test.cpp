#include "kl-commands/merge3/line_diff.hpp"

#include <random>
#include <string>

#include <gtest/gtest.h>

namespace kl::merge3 {
namespace {

using Lines = std::vector<std::string_view>;

TEST(SplitLines, LfOnlyKeepsCarriageReturns) {
  EXPECT_EQ(split_lines_lf(""), Lines{});
  EXPECT_EQ(split_lines_lf("a\r\nb\rc"), (Lines{"a\r\n", "b\rc"}));
  EXPECT_EQ(split_lines_lf("a\n\n"), (Lines{"a\n", "\n"}));
}

TEST(SplitLines, AnyCutsAtLfCrlfAndLoneCr) {
  EXPECT_EQ(split_lines_any("a\r\nb\rc\nd"), (Lines{"a\r\n", "b\r", "c\n", "d"}));
  EXPECT_EQ(split_lines_any("\r\r\n\n"), (Lines{"\r", "\r\n", "\n"}));
}

std::size_t edit_count(const std::vector<DiffOp>& ops) {
  std::size_t n = 0;
  for (const DiffOp& op : ops) {
    if (op.tag != DiffTag::Equal) n += op.old_len + op.new_len;
  }
  return n;
}

// Length of the longest common subsequence, by dynamic programming.
std::size_t lcs(const Lines& a, const Lines& b) {
  std::vector<std::vector<std::size_t>> t(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = a.size(); i-- > 0;) {
    for (std::size_t j = b.size(); j-- > 0;) {
      t[i][j] = a[i] == b[j] ? t[i + 1][j + 1] + 1 : std::max(t[i + 1][j], t[i][j + 1]);
    }
  }
  return t[0][0];
}

// Operations must cover both lists in order, equal runs must be equal, and
// the edit script must be minimal.
TEST(DiffLines, RandomInputsGiveMinimalCoveringScripts) {
  std::mt19937 rng(7);
  // Half the rounds also draw lines that only one side can hold.
  std::vector<std::string> alphabet_a = {"a\n", "b\n", "c\n", "d\n", "only a\n"};
  std::vector<std::string> alphabet_b = {"a\n", "b\n", "c\n", "d\n", "only b\n"};
  for (int round = 0; round < 800; ++round) {
    Lines a, b;
    std::size_t letters = round % 2 == 0 ? 4 : 5;
    std::size_t na = rng() % 14, nb = rng() % 14;
    for (std::size_t i = 0; i < na; ++i) a.push_back(alphabet_a[rng() % letters]);
    for (std::size_t i = 0; i < nb; ++i) b.push_back(alphabet_b[rng() % letters]);
    std::vector<DiffOp> ops = diff_lines(a, b);
    std::size_t oi = 0, ni = 0;
    for (std::size_t k = 0; k < ops.size(); ++k) {
      const DiffOp& op = ops[k];
      ASSERT_EQ(op.old_index, oi);
      ASSERT_EQ(op.new_index, ni);
      if (op.tag == DiffTag::Equal) {
        ASSERT_EQ(op.old_len, op.new_len);
        for (std::size_t i = 0; i < op.old_len; ++i) ASSERT_EQ(a[oi + i], b[ni + i]);
      } else {
        // Changes never follow each other without an equal run between.
        if (k > 0) {
          ASSERT_EQ(ops[k - 1].tag, DiffTag::Equal);
        }
      }
      oi += op.old_len;
      ni += op.new_len;
    }
    ASSERT_EQ(oi, a.size());
    ASSERT_EQ(ni, b.size());
    ASSERT_EQ(edit_count(ops), a.size() + b.size() - 2 * lcs(a, b));
  }
}

TEST(DiffLines, DeletionFollowedByInsertionIsOneReplacement) {
  Lines a = {"x\n", "a\n", "y\n"};
  Lines b = {"x\n", "b\n", "y\n"};
  std::vector<DiffOp> ops = diff_lines(a, b);
  ASSERT_EQ(ops.size(), 3u);
  EXPECT_EQ(ops[1], (DiffOp{DiffTag::Replace, 1, 1, 1, 1}));
}

// Inserting one of two equal lines: the insertion slides down past equal
// lines as far as it can.
TEST(DiffLines, InsertionInRunOfEqualLinesSlidesDown) {
  Lines a = {"k\n", "k\n", "z\n"};
  Lines b = {"k\n", "k\n", "k\n", "z\n"};
  std::vector<DiffOp> ops = diff_lines(a, b);
  ASSERT_EQ(ops.size(), 3u);
  EXPECT_EQ(ops[1], (DiffOp{DiffTag::Insert, 2, 0, 2, 1}));
}

// Two deletions separated by lines that equal the deleted ones join.
TEST(DiffLines, DeletionsJoinAcrossEqualLines) {
  Lines a = {"a\n", "b\n", "a\n", "b\n", "c\n"};
  Lines b = {"a\n", "b\n", "c\n"};
  std::vector<DiffOp> ops = diff_lines(a, b);
  std::size_t changes = 0;
  for (const DiffOp& op : ops) changes += op.tag != DiffTag::Equal;
  EXPECT_EQ(changes, 1u);
  EXPECT_EQ(edit_count(ops), 2u);
}

TEST(DiffLines, EmptySides) {
  EXPECT_TRUE(diff_lines(Lines{}, Lines{}).empty());
  Lines a = {"a\n"};
  EXPECT_EQ(diff_lines(a, Lines{}), (std::vector<DiffOp>{{DiffTag::Delete, 0, 1, 0, 0}}));
  EXPECT_EQ(diff_lines(Lines{}, a), (std::vector<DiffOp>{{DiffTag::Insert, 0, 0, 0, 1}}));
}

}  // namespace
}  // namespace kl::merge3
