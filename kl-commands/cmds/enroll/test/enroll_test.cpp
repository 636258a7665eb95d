#include "kl-commands/cmds/enroll/enroll.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "kl-commands/api/test/scripted_transport.hpp"
#include "kl-commands/cmds/enroll/enroll_files.hpp"
#include "tests/support/files.hpp"
#include "tests/support/streams.hpp"

namespace kl::cmds::enroll {
namespace {

namespace fs = std::filesystem;
using core::JsonValue;
using grammar::EnrollKind;
using test_support::read_file;
using test_support::StringStreams;
using test_support::TempDir;
using test_support::write_file;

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

// The credential files below a root get the root's "vector" group and mode
// 0640 when that group can be set; the others keep ordinary modes.
TEST(VectorFiles, CredentialFilesGetTheVectorGroup) {
  TempDir dir;
  const gid_t group = ::geteuid() == 0 ? 12345 : ::getegid();
  write_file(dir.path() / "root/etc/group", "vector:x:" + std::to_string(group) + ":\n");
  write_file(dir.path() / "cert.pem", "CERT\n");
  write_file(dir.path() / "key.pem", "KEY\n");
  StringStreams s;
  s.output.cwd = dir.path();
  grammar::EnrollArgs args;
  args.agent = EnrollKind::Vector;
  args.root = "root";
  args.cert = "cert.pem";
  args.key = "key.pem";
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
  const api::ApiRequest& sent = transport->sent[1];
  EXPECT_EQ(sent.path, "/agent/v1/telegraf/enroll");
  EXPECT_EQ(sent.target, "https://srv:8444");
  ASSERT_TRUE(sent.identity);
  EXPECT_EQ(sent.identity->cert_file, "/w/c.pem");
  EXPECT_EQ(sent.headers, (std::vector<api::Header>{{"content-type", "application/json"},
                                                    {"authorization", "Bearer et"},
                                                    {"accept", "application/json"}}));

  struct Case {
    api::ApiResponse answer;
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
