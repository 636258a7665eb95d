#include "kelvactl/config.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "kl-io/fs.hpp"

namespace kelvactl {
namespace {

namespace fs = std::filesystem;

EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end() || it->second.empty()) return std::nullopt;
    return it->second;
  };
}

TEST(ConfigPath, ResolutionOrder) {
  const fs::path cwd = "/work/dir";
  EXPECT_EQ(config_path(env_of({{"KELVACTL_CONFIG", "/c/k.toml"}, {"HOME", "/h"}}), cwd), fs::path("/c/k.toml"));
  EXPECT_EQ(config_path(env_of({{"KELVACTL_CONFIG", "rel.toml"}}), cwd), fs::path("/work/dir/rel.toml"));
  EXPECT_EQ(config_path(env_of({{"XDG_CONFIG_HOME", "/x"}, {"HOME", "/h"}}), cwd),
            fs::path("/x/kelvactl/config.toml"));
  EXPECT_EQ(config_path(env_of({{"XDG_CONFIG_HOME", "relative"}, {"HOME", "/h"}}), cwd),
            fs::path("/h/.config/kelvactl/config.toml"));
  EXPECT_EQ(config_path(env_of({{"KELVACTL_CONFIG", ""}, {"HOME", "/h"}}), cwd),
            fs::path("/h/.config/kelvactl/config.toml"));
  EXPECT_EQ(config_path(env_of({}), cwd), std::nullopt);
}

class ConfigFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "kl-config-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

TEST_F(ConfigFile, RoundTripWithOddNamesAndTexts) {
  Config c;
  c.current = "prod \"eu\"";
  c.contexts["prod \"eu\""] = Context{"https://k.example/", "tok\\en\n", "/etc/ca.pem"};
  c.contexts["dev"] = Context{"http://127.0.0.1:8080", std::nullopt, std::nullopt};
  const std::string text = config_to_toml(c);
  EXPECT_EQ(text,
            "current = \"prod \\\"eu\\\"\"\n\n"
            "[contexts.dev]\nserver = \"http://127.0.0.1:8080\"\n\n"
            "[contexts.\"prod \\\"eu\\\"\"]\nserver = \"https://k.example/\"\ntoken = \"tok\\\\en\\n\"\n"
            "ca_cert = \"/etc/ca.pem\"\n");
  auto path = dir / "sub" / "config.toml";
  ASSERT_TRUE(save_config(path, c).has_value());
  auto back = load_config(path);
  ASSERT_TRUE(back.has_value()) << back.error().text();
  EXPECT_EQ(*back, c);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ConfigFile, MissingFileIsEmptyAndBadFilesAreErrorsNamingThePath) {
  auto none = load_config(dir / "none.toml");
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->contexts.empty());
  struct Case {
    std::string text, error;
  };
  const Case cases[] = {
      {"current = 3\n", "current must be a string"},
      {"contexts = 1\n", "contexts must be a table"},
      {"[contexts.a]\ntoken = \"t\"\n", "contexts.a.server is missing"},
      {"[contexts.a]\nserver = 1\n", "contexts.a.server must be a string"},
      {"[contexts.a]\nserver = \"s\"\nca_cert = []\n", "contexts.a.ca_cert must be a string"},
  };
  for (const auto& c : cases) {
    auto path = dir / "c.toml";
    ASSERT_TRUE(kl::io::write_file_atomic(path, c.text).has_value());
    auto r = load_config(path);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().text(), "reading " + path.string() + ": " + c.error);
  }
  auto path = dir / "syntax.toml";
  ASSERT_TRUE(kl::io::write_file_atomic(path, "current = \n").has_value());
  auto r = load_config(path);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().text().starts_with("reading " + path.string() + ": ")) << r.error().text();
  EXPECT_NE(r.error().text().find("line 1"), std::string::npos) << r.error().text();
}

}  // namespace
}  // namespace kelvactl
