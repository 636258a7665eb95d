#include "kl-commands/cmds/workcopy/working_paths.hpp"

#include <gtest/gtest.h>

#include "kl-commands/cmds/workcopy/test/test_support.hpp"
#include "kl-spec/file.hpp"

namespace kl::cmds {
namespace {

using namespace kl::cmds::test_support;

TEST(WorkingCopyPathSet, RelativeSortedWithoutDuplicates) {
  TempDir t;
  WorkingCopy copy{t.path() / "wc", {}};
  const fs::path cwd = copy.root / "layers";
  const std::vector<std::string> paths = {"b.toml", "./b.toml", "../layers/b.toml", "../bundles/", "a.toml"};
  EXPECT_EQ(working_copy_path_set(copy, cwd, paths).value(),
            (PathFilters{"bundles", "layers/a.toml", "layers/b.toml"}));
  const std::vector<std::string> outside = {"a.toml", "../../x.toml", "../../y.toml"};
  auto refused = working_copy_path_set(copy, cwd, outside);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "../../x.toml is outside the working copy " + copy.root.string());
}

TEST(FilteredCanonicalChanges, KeepsFilteredPathsCanonicalWhereValid) {
  const std::string messy =
      "kind = 'Layer'\napiVersion = 'v1alpha1'\n[metadata]\nowner = 'platform'\nname = 'a'\n"
      "[spec]\nselector = {}\nagentKind = 'telegraf'\nprecedence = 2\n";
  auto canonical = spec::canonicalize_spec_file("layers/a.toml", messy);
  ASSERT_TRUE(canonical);
  ASSERT_NE(*canonical, messy);
  // The changes as the overlay of a working copy gives them: one added, two
  // modified (one valid, one not) and one deleted file.
  TempDir t;
  const Tree base = {{"layers/a.toml", "old = 1\n"}, {"layers/bad.toml", "old = 2\n"}, {"layers/gone.toml", "old = 3\n"}};
  auto copy = write_working_tree(t.path(), BaseInfo{1, std::nullopt}, base);
  ASSERT_TRUE(copy) << copy.error().text();
  write_file(t.path() / "bundles/x.toml", "x = 1\n");
  write_file(t.path() / "layers/a.toml", messy);
  write_file(t.path() / "layers/bad.toml", "not [ toml");
  fs::remove(t.path() / "layers/gone.toml");
  auto overlay = read_overlay(*copy, OverlayReading{});
  ASSERT_TRUE(overlay) << overlay.error().text();
  const auto& changes = overlay->changes;
  EXPECT_EQ(filtered_canonical_changes(changes, {"layers"}),
            (TreeChanges{{"layers/a.toml", *canonical},
                         {"layers/bad.toml", "not [ toml"},
                         {"layers/gone.toml", std::nullopt}}));
  EXPECT_EQ(filtered_canonical_changes(changes, {}).size(), 4u);
  EXPECT_EQ(filtered_canonical_changes(changes, {"bundles/x.toml"}), (TreeChanges{{"bundles/x.toml", "x = 1\n"}}));
}

}  // namespace
}  // namespace kl::cmds
