// scripts/demo on the built binaries: it walks the main road against the demo
// server and, whether a step fails or not, stops the server and leaves no file
// behind.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/e2e/child.hpp"
#include "tests/support/files.hpp"

namespace kl::e2e {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;
using test_support::write_file;

class Demo : public ::testing::Test {
 protected:
  // The demo with `kelvactl` as its client, its temporary files below `tmp`.
  ChildResult run_demo(const std::string& kelvactl) {
    fs::create_directories(tmp_dir);
    auto env = child_environment(root.path());
    env["TMPDIR"] = tmp_dir.string();
    env["KL_DEMO_KELVACTL"] = kelvactl;
    env["KL_DEMO_SERVER"] = KL_DEMO_SERVER_BINARY;
    const char* source = std::getenv("KL_SOURCE_DIR");
    return run_child("/bin/bash", {std::string(source ? source : ".") + "/scripts/demo"}, env, "",
                     root.path().string());
  }

  // The port the demo logged in to, or 0.
  static int server_port(const std::string& out) {
    std::smatch m;
    if (!std::regex_search(out, m, std::regex("logged in to http://127\\.0\\.0\\.1:([0-9]+) "))) return 0;
    return std::stoi(m[1]);
  }

  static bool accepts_connections(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return connected;
  }

  void expect_nothing_left(const std::string& out) {
    const int port = server_port(out);
    ASSERT_NE(port, 0) << out;
    EXPECT_FALSE(accepts_connections(port));
    EXPECT_TRUE(fs::is_empty(tmp_dir));
  }

  TempDir root;
  fs::path tmp_dir = root.path() / "tmp";
};

TEST_F(Demo, WalksTheMainRoad) {
  auto r = run_demo(KELVACTL_BINARY);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.find("error"), std::string::npos) << r.out;
  // One line of each step, in order.
  const std::vector<std::string> lines = {
      "sysUpTime  1.3.6.1.2.1.1.3  scalar  TimeTicks  read-only",
      "oid = \"1.3.6.1.2.1.2.1.0\"",
      "r3: 2 files in ",
      "web.conf \u2192 layers/imported/web.toml (3 instance(s))",
      "/wc/journeys/checkout.toml",
      "M layers/base.toml",
      "+interval = \"30s\"",
      "ok: 3 file(s) changed",
      "CS-12 in_review",
      "approved:   yes",
      "merged CS-12 as r4",
      "db-1   server  data",
      "db-1   telegraf  1.29.5",
      "started RO-5 (telegraf) r3 \u2192 r4",
      "0  canary  baking   1/1",
  };
  std::size_t at = 0;
  for (const std::string& line : lines) {
    const std::size_t found = r.out.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << "\n" << r.out;
    at = found + line.size();
  }
  expect_nothing_left(r.out);
}

TEST_F(Demo, AFailedStepStillStopsTheServerAndRemovesTheFiles) {
  const fs::path failing = root.path() / "failing-kelvactl";
  write_file(failing,
             std::string("#!/bin/bash\n[[ $1 == rollout ]] && exit 1\nexec '") + KELVACTL_BINARY + "' \"$@\"\n");
  fs::permissions(failing, fs::perms::owner_all);
  auto r = run_demo(failing.string());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.out.find("merged CS-12 as r4"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("started RO-"), std::string::npos) << r.out;
  expect_nothing_left(r.out);
}

}  // namespace
}  // namespace kl::e2e
