#include "kl-io/fs.hpp"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace kl::io {
namespace {

namespace fs = std::filesystem;

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "kl-fs-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
  }
  void TearDown() override { fs::remove_all(dir); }
  static std::string read(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  static unsigned mode_of(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
  }
  fs::path dir;
};

TEST_F(TempDir, WritesReplacesAndLeavesNoTemporaryBehind) {
  auto path = dir / "a.txt";
  ASSERT_TRUE(write_file_atomic(path, "one").has_value());
  ASSERT_TRUE(write_file_atomic(path, "two").has_value());
  EXPECT_EQ(read(path), "two");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST_F(TempDir, CredentialFilesStayPrivateAndOtherReplacedFilesKeepTheirMode) {
  auto secret = dir / "config.toml";
  ASSERT_TRUE(write_file_atomic(secret, "token", AtomicWriteOptions::credential_file()).has_value());
  EXPECT_EQ(mode_of(secret), 0600u);
  ::chmod(secret.c_str(), 0644);
  ASSERT_TRUE(write_file_atomic(secret, "token 2", AtomicWriteOptions::credential_file()).has_value());
  EXPECT_EQ(mode_of(secret), 0600u);
  auto plain = dir / "plain";
  ASSERT_TRUE(write_file_atomic(plain, "x").has_value());
  ::chmod(plain.c_str(), 0640);
  ASSERT_TRUE(write_file_atomic(plain, "y").has_value());
  EXPECT_EQ(mode_of(plain), 0640u);
}

TEST_F(TempDir, PinnedTemporaryNameReplacesALeftover) {
  auto path = dir / "m.cwasm";
  { std::ofstream(dir / "tmp1-0") << "stale"; }
  ASSERT_TRUE(write_file_atomic(path, "new", AtomicWriteOptions::pinned_temp("tmp1-0")).has_value());
  EXPECT_EQ(read(path), "new");
  EXPECT_FALSE(fs::exists(dir / "tmp1-0"));
}

TEST_F(TempDir, FailureKeepsTheOldFileAndNamesTheStep) {
  auto path = dir / "missing-dir" / "f";
  auto r = write_file_atomic(path, "x");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "No such file or directory");
  const auto* e = r.error().payload<FileWriteError>();
  ASSERT_NE(e, nullptr);
  EXPECT_FALSE(e->renaming);
  EXPECT_EQ(e->code, std::errc::no_such_file_or_directory);

  auto target = dir / "d";
  fs::create_directory(target);
  EXPECT_FALSE(write_file_atomic(target, "x").has_value());
  EXPECT_TRUE(fs::is_directory(target));
}

TEST_F(TempDir, ReadFileGivesBytesOrTheSystemMessage) {
  auto path = dir / "bin";
  ASSERT_TRUE(write_file_atomic(path, std::string("a\0\xff", 3)).has_value());
  EXPECT_EQ(read_file(path).value(), std::string("a\0\xff", 3));
  EXPECT_EQ(read_file(dir / "none").error().text(), "No such file or directory");
  EXPECT_EQ(read_file(dir).error().text(), "Is a directory");
  EXPECT_EQ(read_file(path, 3).value(), std::string("a\0\xff", 3));
  EXPECT_EQ(read_file(path, 2).error().text(), "file is larger than 2 bytes");
  EXPECT_EQ(read_file("/dev/zero", 100000).error().text(), "file is larger than 100000 bytes");
}

TEST_F(TempDir, CreateDirAll) {
  EXPECT_TRUE(create_dir_all(dir / "a" / "b" / "c").has_value());
  EXPECT_TRUE(create_dir_all(dir / "a" / "b").has_value());
  { std::ofstream(dir / "file") << "x"; }
  auto r = create_dir_all(dir / "file" / "sub");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "Not a directory");
  ASSERT_NE(r.error().payload<std::error_code>(), nullptr);
  EXPECT_EQ(*r.error().payload<std::error_code>(), std::errc::not_a_directory);
}

TEST_F(TempDir, PrivateDirectoriesAre0700WhateverTheUmask) {
  for (mode_t mask : {mode_t{0}, mode_t{022}, mode_t{0277}}) {
    const fs::path top = dir / ("m" + std::to_string(mask));
    const mode_t old = ::umask(mask);
    auto made = create_private_dir_all(top / "kelvactl" / "wasm");
    ::umask(old);
    ASSERT_TRUE(made) << made.error().text();
    EXPECT_EQ(mode_of(top), 0700u) << mask;
    EXPECT_EQ(mode_of(top / "kelvactl"), 0700u) << mask;
    EXPECT_EQ(mode_of(top / "kelvactl" / "wasm"), 0700u) << mask;
  }
  fs::create_directory(dir / "shared");
  fs::permissions(dir / "shared", fs::perms(0755));
  ASSERT_TRUE(create_private_dir_all(dir / "shared" / "own"));
  EXPECT_EQ(mode_of(dir / "shared"), 0755u);  // existing directories are left alone
  { std::ofstream(dir / "file") << "x"; }
  auto r = create_private_dir_all(dir / "file" / "sub");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Not a directory");
}

// A killed writer's temporary file (it may hold a token) goes at the next
// write of the same target; one a running writer holds stays.
TEST_F(TempDir, TemporariesOfKilledWritesAreRemovedAndHeldOnesKept) {
  const fs::path target = dir / "config.toml";
  { std::ofstream(dir / ".config.toml.tmp-4242-0") << "token = \"secret\""; }
  { std::ofstream(dir / ".config.toml.tmp-4243-7") << "held"; }
  { std::ofstream(dir / ".other.toml.tmp-4242-0") << "other"; }
  int held = ::open((dir / ".config.toml.tmp-4243-7").c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  ASSERT_TRUE(write_file_atomic(target, "x", AtomicWriteOptions::credential_file()));
  ::close(held);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".config.toml.tmp-4243-7", ".other.toml.tmp-4242-0", "config.toml"}));
  EXPECT_EQ(read(target), "x");
}

}  // namespace
}  // namespace kl::io
