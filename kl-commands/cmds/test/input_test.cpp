#include "kl-commands/cmds/input.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/files.hpp"

namespace kl::cmds {
namespace {

using test_support::TempDir;
using test_support::write_file;

TEST(ParseKeyValues, SplitsAtTheFirstEqualsAndOrdersByKey) {
  const std::vector<std::string> args{"env=prod", "b=x=y", "k=", "env=dev"};
  auto pairs = parse_key_values(args);
  ASSERT_TRUE(pairs);
  const std::map<std::string, std::string> expected{{"b", "x=y"}, {"env", "dev"}, {"k", ""}};
  EXPECT_EQ(*pairs, expected);
  EXPECT_TRUE(parse_key_values(std::vector<std::string>{})->empty());
}

TEST(ParseKeyValues, RefusesAnArgumentWithoutKeyOrEquals) {
  for (const std::string bad : {"=v", "plain", ""}) {
    const std::vector<std::string> args{"a=b", bad};
    auto pairs = parse_key_values(args);
    ASSERT_FALSE(pairs) << bad;
    EXPECT_EQ(pairs.error().text(), "expected KEY=VALUE, got " + bad);
  }
}

TEST(ParseSelectorArg, NamesTheParserMessage) {
  EXPECT_TRUE(parse_selector_arg("stage in (prod),!decommissioned"));
  auto bad = parse_selector_arg("stage in (");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().text().starts_with("invalid selector: ")) << bad.error().text();
}

TEST(ReadJsonFile, OneValueWithTrailingWhiteSpace) {
  TempDir dir;
  write_file(dir.path() / "a.json", "{\"a\": 1}\n \t\r\n");
  auto value = read_json_file(dir.path() / "a.json");
  ASSERT_TRUE(value);
  EXPECT_EQ((*value)["a"], 1);
}

TEST(ReadJsonFile, FailuresNameThePath) {
  TempDir dir;
  const auto shown = (dir.path() / "b.json").string();
  write_file(dir.path() / "b.json", "{} []");
  auto trailing = read_json_file(dir.path() / "b.json");
  ASSERT_FALSE(trailing);
  EXPECT_TRUE(trailing.error().text().starts_with(shown + ": ")) << trailing.error().text();
  EXPECT_NE(trailing.error().text().find("line 1, column 4"), std::string::npos) << trailing.error().text();

  write_file(dir.path() / "b.json", std::string(600, '[') + std::string(600, ']'));
  auto deep = read_json_file(dir.path() / "b.json");
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().text(), shown + ": nested more than 512 levels deep");

  auto missing = read_json_file(dir.path() / "none.json");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), (dir.path() / "none.json").string() + ": No such file or directory");
}

TEST(ReadFile, BytesAsTheyAreAndTextChecked) {
  TempDir dir;
  write_file(dir.path() / "bin", std::string("a\xff\0b", 4));
  auto bytes = read_file_bytes(dir.path() / "bin");
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, std::string("a\xff\0b", 4));
  auto text = read_file_text(dir.path() / "bin");
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().text(), (dir.path() / "bin").string() + ": stream did not contain valid UTF-8");
  EXPECT_EQ(check_utf8_text("\xc3", "").error().text(), "stream did not contain valid UTF-8");

  auto missing = read_file_bytes(dir.path() / "none");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), (dir.path() / "none").string() + ": No such file or directory");
}

TEST(ReadFile, EndlessInputStopsAtTheCap) {
  for (auto read : {+[](const std::filesystem::path& p) { return read_file_bytes(p).error(); },
                    +[](const std::filesystem::path& p) { return read_file_text(p).error(); },
                    +[](const std::filesystem::path& p) { return read_json_file(p).error(); }}) {
    EXPECT_EQ(read("/dev/zero").text(), "/dev/zero: file is larger than 67108864 bytes");
  }
  TempDir dir;
  write_file(dir.path() / "four", "1234");
  EXPECT_EQ(read_file_text(dir.path() / "four", 4).value(), "1234");
  EXPECT_EQ(read_file_text(dir.path() / "four", 3).error().text(),
            (dir.path() / "four").string() + ": file is larger than 3 bytes");
}

}  // namespace
}  // namespace kl::cmds
