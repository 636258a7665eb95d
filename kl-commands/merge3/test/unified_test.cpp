#include "kl-commands/merge3/unified.hpp"

#include <gtest/gtest.h>

namespace kl::merge3 {
namespace {

struct DiffCase {
  const char* name;
  const char* old_text;
  const char* new_text;
  const char* expected;
};

class UnifiedCases : public ::testing::TestWithParam<DiffCase> {};

TEST_P(UnifiedCases, GivesExactText) {
  const DiffCase& c = GetParam();
  EXPECT_EQ(render_unified_diff("layers/a.toml", c.old_text, c.new_text), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Unified, UnifiedCases,
    ::testing::Values(
        DiffCase{"equal_texts", "a\nb\n", "a\nb\n", ""},
        DiffCase{"added_file", "", "x\ny\n",
                 "--- a/layers/a.toml\n+++ b/layers/a.toml\n@@ -0,0 +1,2 @@\n+x\n+y\n"},
        DiffCase{"deleted_file", "x\n", "",
                 "--- a/layers/a.toml\n+++ b/layers/a.toml\n@@ -1 +0,0 @@\n-x\n"},
        DiffCase{"no_newline_at_end", "a\nb", "a\nc",
                 "--- a/layers/a.toml\n+++ b/layers/a.toml\n@@ -1,2 +1,2 @@\n a\n-b\n\\ No newline at "
                 "end of file\n+c\n\\ No newline at end of file\n"},
        DiffCase{"six_equal_lines_one_hunk", "A\n1\n2\n3\n4\n5\n6\nB\n", "a\n1\n2\n3\n4\n5\n6\nb\n",
                 "--- a/layers/a.toml\n+++ b/layers/a.toml\n@@ -1,8 +1,8 @@\n-A\n+a\n 1\n 2\n 3\n 4\n "
                 "5\n 6\n-B\n+b\n"},
        DiffCase{"seven_equal_lines_two_hunks", "A\n1\n2\n3\n4\n5\n6\n7\nB\n",
                 "a\n1\n2\n3\n4\n5\n6\n7\nb\n",
                 "--- a/layers/a.toml\n+++ b/layers/a.toml\n@@ -1,4 +1,4 @@\n-A\n+a\n 1\n 2\n 3\n@@ "
                 "-6,4 +6,4 @@\n 5\n 6\n 7\n-B\n+b\n"},
        DiffCase{"context_trimmed_at_both_ends", "1\n2\n3\n4\n5\n6\n7\n8\n9\n",
                 "1\n2\n3\n4\nX\n6\n7\n8\n9\n",
                 "--- a/layers/a.toml\n+++ b/layers/a.toml\n@@ -2,7 +2,7 @@\n 2\n 3\n 4\n-5\n+X\n 6\n "
                 "7\n 8\n"},
        DiffCase{"lone_cr_splits_lines", "a\rb\n", "a\rc\n",
                 "--- a/layers/a.toml\n+++ b/layers/a.toml\n@@ -1,2 +1,2 @@\n a\r-b\n+c\n"},
        DiffCase{"crlf_line_end_kept", "a\r\n", "b\r\n",
                 "--- a/layers/a.toml\n+++ b/layers/a.toml\n@@ -1 +1 @@\n-a\r\n+b\r\n"}),
    [](const ::testing::TestParamInfo<DiffCase>& info) { return info.param.name; });

TEST(DiffStat, CountsSuffixesAndTotal) {
  Tree base = {{"a.toml", "x\ny\n"}, {"d.toml", "1\n2\n"}};
  TreeChanges changes = {{"a.toml", "x\nz\n"}, {"d.toml", std::nullopt}, {"n.toml", "p\nq\nr\n"}};
  EXPECT_EQ(render_diff_stat(base, changes),
            " a.toml | +1 -1\n d.toml | +0 -2 (deleted)\n n.toml | +3 -0 (added)\n 3 file(s) changed\n");
}

TEST(DiffStat, EmptyChanges) { EXPECT_EQ(render_diff_stat({}, {}), " 0 file(s) changed\n"); }

TEST(DiffStat, RepeatedReplacementsAcrossFilesIgnoringTrailingSpace) {
  Tree base = {{"a.toml", "k = 1\nm\n"}, {"b.toml", "k = 1  \nn\n"}, {"c.toml", "o\n"}};
  TreeChanges changes = {{"a.toml", "k = 2\nm\n"}, {"b.toml", "k = 2\nn\n"}, {"c.toml", "o\nnew\n"}};
  EXPECT_EQ(render_diff_stat(base, changes),
            " a.toml | +1 -1\n b.toml | +1 -1\n c.toml | +1 -0\n 3 file(s) changed\n"
            "repeated replacements:\n 2 files:\n   -k = 1\n   +k = 2\n");
}

TEST(DiffStat, ReplacementTwiceInOneFileIsNotRepeated) {
  Tree base = {{"a.toml", "k\n1\n2\n3\nk\n"}};
  TreeChanges changes = {{"a.toml", "j\n1\n2\n3\nj\n"}};
  EXPECT_EQ(render_diff_stat(base, changes), " a.toml | +2 -2\n 1 file(s) changed\n");
}

TEST(DiffStat, PureInsertionsAreKeysToo) {
  Tree base = {{"a.toml", "1\n"}, {"b.toml", "2\n"}};
  TreeChanges changes = {{"a.toml", "1\nz\n"}, {"b.toml", "2\nz \n"}};
  EXPECT_EQ(render_diff_stat(base, changes),
            " a.toml | +1 -0\n b.toml | +1 -0\n 2 file(s) changed\nrepeated replacements:\n 2 files:\n   +z\n");
}

}  // namespace
}  // namespace kl::merge3
