#include "kl-commands/cmds/enroll/enroll.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>

#include "kl-commands/api/test/scripted_transport.hpp"
#include "kl-commands/cmds/enroll/enroll_files.hpp"
#include "kl-commands/cmds/workcopy/test/test_support.hpp"
#include "tests/support/files.hpp"
#include "tests/support/streams.hpp"

namespace kl::cmds::enroll {
namespace {

namespace fs = std::filesystem;
using core::JsonValue;
using grammar::EnrollKind;
using kl::test_support::read_file;
using kl::test_support::StringStreams;
using kl::test_support::TempDir;
using kl::test_support::write_file;

TEST(StripVectorConfigLines, DropsOnlyTheVariableAndEndsEveryLine) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"A=1\r\nVECTOR_CONFIG=/x\r\n  VECTOR_CONFIG=y\n\tVECTOR_CONFIG=\nexport VECTOR_CONFIG=z\nB",
       "A=1\nexport VECTOR_CONFIG=z\nB\n"},
      {"a\n\n", "a\n\n"},
      {"\xe9t\xe9=1\r\nVECTOR_CONFIG=old\n", "\xe9t\xe9=1\n"},
      {"x\r", "x\r\n"},
  };
  for (const auto& [text, kept] : cases) EXPECT_EQ(strip_vector_config_lines(text), kept) << text;
}

TEST(KeptCredential, FirstMatchingLineDecides) {
  struct Case {
    EnrollKind kind;
    std::string text;
    std::optional<std::string> credential;
  };
  const Case cases[] = {
      {EnrollKind::Telegraf, "A=1\nTELEGRAF_CONTROLLER_TOKEN= tok \r\nKELVANE_INSTANCE_ID=i\n", "tok"},
      {EnrollKind::Telegraf, " TELEGRAF_CONTROLLER_TOKEN=x\n", std::nullopt},
      {EnrollKind::Telegraf, "TELEGRAF_CONTROLLER_TOKEN=\nTELEGRAF_CONTROLLER_TOKEN=b\n", ""},
      {EnrollKind::Vector, "[sources.k]\n  Authorization = \"Bearer abc\"\r\n", "abc"},
      {EnrollKind::Vector, "Authorization = \"Bearer abc\"\"  \n", "abc"},
      {EnrollKind::Vector, "headers.Authorization = \"Bearer abc\"\n", std::nullopt},
      {EnrollKind::Vector, "Authorization = \"Bearer \"\nAuthorization = \"Bearer b\"\n", ""},
      {EnrollKind::Helper, "KELVANE_HELPER_TOKEN=t\n", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(kept_credential(c.kind, c.text), c.credential) << c.text;
}

TEST(EnvironmentTexts, TelegrafAndHelperLines) {
  const JsonValue answer{{"token", "t1"}, {"instance_id", "i1"}};
  EXPECT_EQ(telegraf_env_text(answer).value(), "TELEGRAF_CONTROLLER_TOKEN=t1\nKELVANE_INSTANCE_ID=i1\n");
  EXPECT_EQ(telegraf_env_text(JsonValue::object()).value(), "TELEGRAF_CONTROLLER_TOKEN=\nKELVANE_INSTANCE_ID=\n");
  EXPECT_EQ(telegraf_env_text(JsonValue{{"env", "A=1\nB=\r\n2"}, {"token", "x\ny"}}).value(), "A=1\nB=\r\n2");
  EXPECT_EQ(helper_env_text(answer, "https://l:8444/").value(),
            "KELVANE_SERVER_URL=https://l:8444/\nKELVANE_HELPER_TOKEN=t1\nKELVANE_INSTANCE_ID=i1\n");

  EXPECT_EQ(telegraf_env_text(JsonValue{{"token", "a\nEVIL=1"}}).error().text(),
            "the enrollment response's token holds a line break");
  EXPECT_EQ(helper_env_text(JsonValue{{"instance_id", std::string("i\0", 2)}}, "https://l").error().text(),
            "the enrollment response's instance_id holds a line break");
  EXPECT_EQ(helper_env_text(answer, "https://l\r").error().text(), "the agent URL holds a line break");
}

TEST(AbsolutePathText, JoinedAndNormalised) {
  EXPECT_EQ(absolute_path_text("/w/x", fs::path("../c/./cert.pem")), "/w/c/cert.pem");
  EXPECT_EQ(absolute_path_text("/w/x", fs::path("/etc/a/../b")), "/etc/b");
  EXPECT_EQ(absolute_path_text("/w", std::nullopt), std::nullopt);
}

TEST(GroupId, FindsTheNamedGroup) {
  EXPECT_EQ(group_id("root:x:0:\nvectors:x:5:\nvector:x:996:a,b\n", "vector"), 996u);
  EXPECT_EQ(group_id("vector:x:7", "vector"), 7u);
  EXPECT_EQ(group_id("vector:x:abc:\nvector:x::\n", "vector"), std::nullopt);
  EXPECT_EQ(group_id("", "vector"), std::nullopt);
}

// A working directory with an identity to copy, and the arguments of a
// Vector enrollment that copies it below the root "root".
class VectorFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(dir.path() / "cert.pem", "CERT\n");
    write_file(dir.path() / "key.pem", "KEY\n");
    s.output.cwd = dir.path();
    args.agent = EnrollKind::Vector;
    args.root = "root";
    args.cert = "cert.pem";
    args.key = "key.pem";
  }

  TempDir dir;
  StringStreams s;
  grammar::EnrollArgs args;
};

// The credential files below a root get the root's "vector" group and mode
// 0640 when that group can be set; the others keep ordinary modes.
TEST_F(VectorFiles, CredentialFilesGetTheVectorGroup) {
  const gid_t group = ::geteuid() == 0 ? 12345 : ::getegid();
  write_file(dir.path() / "root/etc/group", "vector:x:" + std::to_string(group) + ":\n");
  auto plan = plan_vector_enrollment(s.output, args);
  ASSERT_TRUE(plan) << plan.error().text();
  EXPECT_EQ(plan->group, group);
  const JsonValue answer{{"bootstrap", "b"}, {"instance_id", "i"}};
  ASSERT_TRUE(write_vector_enrollment(s.output, args, &*plan, answer, "h"));
  auto status = [&](const char* rel) {
    struct stat st {};
    EXPECT_EQ(::stat((dir.path() / "root" / rel).c_str(), &st), 0) << rel;
    return st;
  };
  for (const char* rel : {"etc/vector/kelvane.toml", "etc/vector/kelvane/key.pem"}) {
    EXPECT_EQ(status(rel).st_mode & 07777, 0640u) << rel;
    EXPECT_EQ(status(rel).st_gid, group) << rel;
  }
  const mode_t umask_now = ::umask(0);
  ::umask(umask_now);
  for (const char* rel : {"etc/vector/kelvane/cert.pem", "etc/default/vector"}) {
    EXPECT_EQ(status(rel).st_mode & 07777, 0666u & ~umask_now) << rel;
  }
  EXPECT_EQ(read_file(dir.path() / "root/etc/vector/kelvane/key.pem"), "KEY\n");
}

// The rules of the root "/", with a temporary directory standing in for it:
// the directories on the way may be links, a target file may not, unless it
// is an identity file that is its own source.
TEST_F(VectorFiles, HostRootRefusesLinkedTargets) {
  const fs::path host = dir.path() / "host";
  write_file(dir.path() / "elsewhere/kelvane.conf", "old\n");
  struct Case {
    std::string rel;  // the link below the stand-in root
    fs::path to;
    bool refused;
  };
  const Case cases[] = {
      {"etc/vector/kelvane.toml", dir.path() / "elsewhere/kelvane.conf", true},
      {"etc/default/vector", dir.path() / "elsewhere/missing", true},
      {"etc/systemd/system/vector.service.d/kelvane.conf", dir.path() / "elsewhere/kelvane.conf", true},
      {"etc/vector/kelvane/key.pem", dir.path() / "elsewhere/kelvane.conf", true},
      {"etc/vector/kelvane/cert.pem", dir.path() / "cert.pem", false},
      {"etc/systemd/system", dir.path() / "elsewhere", false},
  };
  for (const Case& c : cases) {
    fs::remove_all(host);
    fs::create_directories((host / c.rel).parent_path());
    fs::create_symlink(c.to, host / c.rel);
    auto plan = plan_vector_enrollment_at(s.output, args, host, true);
    if (c.refused) {
      ASSERT_FALSE(plan) << c.rel;
      EXPECT_EQ(plan.error().text(), (host / c.rel).string() + " is a symbolic link; refusing to follow it");
      continue;
    }
    ASSERT_TRUE(plan) << c.rel << ": " << plan.error().text();
    ASSERT_EQ(plan->identity.size(), 2u);
    EXPECT_EQ(plan->identity[0].bytes.has_value(), c.rel != "etc/vector/kelvane/cert.pem") << c.rel;
    EXPECT_EQ(plan->identity[1].bytes, "KEY\n") << c.rel;
  }
}

// A run killed just before its first rename leaves its temporaries below the
// root, a copy of the bootstrap's credential among them; the next run removes
// them before it writes, except one that another writer still holds. A run
// that fails removes its own.
TEST_F(VectorFiles, TemporariesOfAKilledRunGoWithTheNext) {
  const fs::path root = dir.path() / "root";
  auto transport = std::make_shared<api::scripted::ScriptedTransport>();
  s.output.client = transport;
  args.token = "et";
  args.hostname = "h1";
  const auto enroll = [&] {
    transport->script.push_back(api::scripted::answer(200, R"({"bootstrap": "Authorization = \"Bearer b1\""})"));
    return run_agent_enroll(s.output, args);
  };
  cmds::test_support::run_killed_at([&] { (void)enroll(); }, 1, cmds::LandingEvent::writer_rename);
  const auto left = cmds::test_support::temporaries_below(root);
  ASSERT_EQ(left.size(), 5u);
  const auto bootstrap = std::find_if(left.begin(), left.end(), [](const std::string& rel) {
    return fs::path(rel).parent_path() == "etc/vector";
  });
  ASSERT_NE(bootstrap, left.end());
  EXPECT_EQ(read_file(root / *bootstrap), "Authorization = \"Bearer b1\"");

  // Another writer's temporary, held by its flock (an open file of its own).
  write_file(root / "etc/vector/.kl-tmp-1-0", "held");
  const int held = ::open((root / "etc/vector/.kl-tmp-1-0").c_str(), O_RDONLY);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  ASSERT_TRUE(enroll());
  const std::vector<std::string> only_held{"etc/vector/.kl-tmp-1-0"};
  EXPECT_EQ(cmds::test_support::temporaries_below(root), only_held);
  EXPECT_EQ(read_file(root / "etc/vector/kelvane.toml"), "Authorization = \"Bearer b1\"");

  // A rename that fails, and a drop-in whose place a directory takes.
  cmds::landing_test::set_hook([](cmds::LandingEvent event, std::size_t count) {
    return event == cmds::LandingEvent::writer_rename && count == 2;
  });
  auto stopped = enroll();
  cmds::landing_test::set_hook(nullptr);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().text(), "writing " + (root / "etc/vector/kelvane/cert.pem").string() + ": the rename was stopped");
  EXPECT_EQ(cmds::test_support::temporaries_below(root), only_held);
  fs::remove(root / "etc/systemd/system/vector.service.d/kelvane.conf");
  fs::create_directories(root / "etc/systemd/system/vector.service.d/kelvane.conf");
  auto blocked = enroll();
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().text().ends_with("kelvane.conf: Is a directory")) << blocked.error().text();
  EXPECT_EQ(cmds::test_support::temporaries_below(root), only_held);
  ::close(held);
}

// The enrollment POST goes to the agent listener with its own headers in this
// order, carries no idempotency key, and is repeated only after a 429.
TEST(EnrollRequest, HeadersRetriesAndAnswerParsing) {
  auto transport = std::make_shared<api::scripted::ScriptedTransport>();
  StringStreams s;
  s.output.client = transport;
  s.output.cwd = "/w";
  s.output.sleep = [](std::chrono::milliseconds) {};
  grammar::EnrollArgs args;
  args.agent = EnrollKind::Telegraf;
  args.token = "et";
  args.hostname = "h1";
  args.cert = "c.pem";
  args.key = "k.pem";
  transport->url = "https://Srv:8443/";
  transport->script.push_back(api::scripted::answer(429, "", {{"retry-after", "0"}}));
  transport->script.push_back(api::scripted::answer(200, " {\"token\": \"t\"}\n"));
  ASSERT_TRUE(run_agent_enroll(s.output, args));
  EXPECT_EQ(s.out.text(), "TELEGRAF_CONTROLLER_TOKEN=t\nKELVANE_INSTANCE_ID=\n");
  ASSERT_EQ(transport->sent.size(), 2u);
  const record::ApiRequest& sent = transport->sent[1];
  EXPECT_EQ(sent.path, "/agent/v1/telegraf/enroll");
  EXPECT_EQ(sent.target, "https://srv:8444");
  ASSERT_TRUE(sent.identity);
  EXPECT_EQ(sent.identity->cert_file, "/w/c.pem");
  EXPECT_EQ(sent.headers, (std::vector<record::Header>{{"content-type", "application/json"},
                                                    {"authorization", "Bearer et"},
                                                    {"accept", "application/json"}}));

  struct Case {
    record::ApiResponse answer;
    std::string error_start;
  };
  const Case failures[] = {
      {api::scripted::answer(503, ""), "503"},
      {api::scripted::answer(200, "not json"), "[json.exception.parse_error.101]"},
      {api::scripted::answer(200, ""), "[json.exception.parse_error.101]"},
      {api::scripted::answer(200, std::string(600, '[') + std::string(600, ']')),
       "POST /agent/v1/telegraf/enroll: the answer is nested more than 512 levels deep"},
  };
  for (const Case& c : failures) {
    transport->sent.clear();
    transport->script.push_back(c.answer);
    auto r = run_agent_enroll(s.output, args);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text().starts_with(c.error_start)) << r.error().text();
    EXPECT_EQ(transport->sent.size(), 1u);
  }
  transport->sent.clear();
  transport->script.push_back(core::fail("connection refused"));
  EXPECT_FALSE(run_agent_enroll(s.output, args));
  EXPECT_EQ(transport->sent.size(), 1u);
}

}  // namespace
}  // namespace kl::cmds::enroll
