#include "kl-commands/cmds/workcopy/rebase.hpp"

#include <gtest/gtest.h>

namespace kl::cmds {
namespace {

TEST(RebaseTrees, WholeFileConflicts) {
  Tree base = {{"a.toml", "a\n"}, {"b.toml", "b\n"}, {"c.toml", "c"}};
  Tree working = {{"a.toml", "a2\n"}, {"c.toml", "only"}};
  Tree next = {{"b.toml", "b2\n"}};
  RebaseOutcome o = rebase_trees(base, working, next, 7);
  EXPECT_EQ(o.conflicts, (std::vector<std::string>{"a.toml", "b.toml", "c.toml"}));
  EXPECT_EQ(o.changes.at("a.toml"), "<<<<<<< working copy\na2\n=======\n# (deleted)\n>>>>>>> r7\n");
  EXPECT_EQ(o.changes.at("b.toml"), "<<<<<<< working copy\n# (deleted)\n=======\nb2\n>>>>>>> r7\n");
  EXPECT_EQ(o.changes.at("c.toml"), "<<<<<<< working copy\nonly\n=======\n# (deleted)\n>>>>>>> r7\n");
}

TEST(RebaseTrees, TableOfCases) {
  Tree base = {{"del_local.toml", "d\n"}, {"del_both.toml", "x\n"}, {"srv.toml", "s\n"},
               {"local.toml", "l\n"}, {"gone.toml", "g\n"}, {"both.toml", "1\n2\n3\n4\n5\n"}};
  Tree working = {{"srv.toml", "s\n"}, {"local.toml", "l2\n"}, {"gone.toml", "g\n"},
                  {"added.toml", "n\n"}, {"same_new.toml", "q\n"}, {"diff_new.toml", "p\n"},
                  {"both.toml", "A\n2\n3\n4\n5\n"}};
  Tree next = {{"del_local.toml", "d\n"}, {"srv.toml", "s2\n"}, {"local.toml", "l\n"},
               {"srv_added.toml", "z\n"}, {"same_new.toml", "q\n"}, {"diff_new.toml", "r\n"},
               {"both.toml", "1\n2\n3\n4\nE\n"}};
  RebaseOutcome o = rebase_trees(base, working, next, 9);
  EXPECT_EQ(o.changes, (TreeChanges{{"both.toml", "A\n2\n3\n4\nE\n"},
                                    {"diff_new.toml", "<<<<<<< working copy\np\n=======\nr\n>>>>>>> r9\n"},
                                    {"gone.toml", std::nullopt},
                                    {"srv.toml", "s2\n"},
                                    {"srv_added.toml", "z\n"}}));
  EXPECT_EQ(o.conflicts, (std::vector<std::string>{"diff_new.toml"}));
}

TEST(RebaseTrees, NoServerChangesKeepsEveryEdit) {
  Tree base = {{"a.toml", "a = 1\n"}};
  Tree working = {{"a.toml", "a   =   1 # layout\n"}, {"n.toml", "n\n"}};
  RebaseOutcome o = rebase_trees(base, working, base, 3);
  EXPECT_TRUE(o.changes.empty());
  EXPECT_TRUE(o.conflicts.empty());
}

}  // namespace
}  // namespace kl::cmds
