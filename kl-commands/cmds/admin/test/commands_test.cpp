// The administration commands against a scripted transport, for what the
// end-to-end tests cannot reach: the configured server URL and a standard
// output that fails.

#include <gtest/gtest.h>

#include "kl-commands/api/hosts.hpp"
#include "kl-commands/cmds/admin/admin.hpp"
#include "kl-commands/cmds/admin/test/scripted_run.hpp"

namespace kl::cmds::admin {
namespace {

using core::JsonValue;

grammar::EnrollmentTokenCommand create_edge(core::AgentKind kind) {
  grammar::enrollment_token::Create create;
  create.name = "edge";
  create.kind = kind;
  return create;
}

TEST(EnrollmentTokenCreate, InstructionsUseTheAgentUrlOfTheServer) {
  struct Case {
    std::optional<std::string> server;
    const char* agent_url;
  };
  const Case cases[] = {
      {"https://kelvane.example:8443", "https://kelvane.example:8444"},
      {"https://kelvane.example:8443/", "https://kelvane.example:8444"},
      {"https://kelvane.example/", "https://kelvane.example"},
      {"https://kelvane.example:9443", "https://kelvane.example:9443"},
      {std::nullopt, ""},
  };
  for (const auto& c : cases) {
    ScriptedRun run;
    run.transport->url = c.server;
    run.answer(201, R"({"token": "ket_1", "name": "edge", "id": "e1"})");
    auto result = run_enrollment_token(create_edge(core::AgentKind::Vector), run.output);
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_EQ(run.out.text(), "ket_1\n");
    EXPECT_EQ(run.err.text(), "enrollment token edge (e1): shown once\n\n" +
                                  api::enrollment_instructions("vector", c.agent_url) + "\n")
        << c.agent_url;
    EXPECT_NE(run.err.text().find("--agent-url " + std::string(c.agent_url) + "\n"), std::string::npos);
  }
}

class FailingWriter final : public io::Writer {
 public:
  core::Result<void> write_all(std::string_view) override { return core::fail("Broken pipe"); }
};

// A token that could not be written is not announced as shown.
TEST(TokenCreate, NoNoticeWhenStandardOutputFails) {
  FailingWriter broken;
  for (bool enrollment : {false, true}) {
    ScriptedRun run;
    run.output.out = &broken;
    run.answer(201, R"({"token": "tok_abc", "name": "ci", "id": "t1"})");
    auto result = enrollment ? run_enrollment_token(create_edge(core::AgentKind::Telegraf), run.output)
                             : run_token(grammar::token::Create{"ci", {}, {}, {}}, run.output);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), "Broken pipe");
    EXPECT_EQ(run.err.text(), "");
  }
}

// The records the grammar refuses still meet the command's own checks: the
// subject first with nothing sent, the scope only after the lookup.
TEST(RoleBindingCreate, SubjectAndScopeChecks) {
  struct Case {
    const char* name;
    grammar::role_binding::Create args;
    std::vector<std::string> sent;
    const char* error;
  };
  const char* const scope = "give one of --tenant, --owner TEAM or --selector S";
  const std::string team_lookup = "GET /api/v1/teams?limit=1000";
  const Case cases[] = {
      {"no subject", {std::nullopt, std::nullopt, "v", true, {}, {}}, {}, "give --user or --team"},
      {"both subjects", {"bob", "ops", "v", true, {}, {}}, {}, "give --user or --team"},
      {"tenant and owner", {std::nullopt, "ops", "v", true, "ops", {}}, {team_lookup}, scope},
      {"owner and selector", {std::nullopt, "ops", "v", false, "ops", "a=b"}, {team_lookup}, scope},
      {"all three", {std::nullopt, "ops", "v", true, "ops", "a=b"}, {team_lookup}, scope},
  };
  for (const auto& c : cases) {
    ScriptedRun run;
    run.answer(200, R"({"items": [{"slug": "ops", "id": "t1"}]})");
    auto result = run_role_binding(c.args, run.output);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().text(), c.error) << c.name;
    EXPECT_EQ(run.sent(), c.sent) << c.name;
  }
}

// Without labels (the grammar asks for one) the zone still has its object.
TEST(ZoneCreate, NoLabelsSendAnEmptyObject) {
  ScriptedRun run;
  run.answer(201, R"({"cidr": "10.0.0.0/8", "id": "z1"})");
  auto result = run_zone(grammar::zone::Create{"10.0.0.0/8", {}}, run.output);
  ASSERT_TRUE(result) << result.error().text();
  ASSERT_EQ(run.transport->sent.size(), 1u);
  EXPECT_EQ(run.transport->sent[0].body, R"({"cidr":"10.0.0.0/8","labels":{}})");
  EXPECT_EQ(run.out.text(), "created zone 10.0.0.0/8 (z1)\n");
}

// Result lines and token notices carry server text: escaped on a terminal,
// byte for byte through a pipe.
TEST(AdminCommands, ServerTextInLinesIsEscapedOnATerminal) {
  for (bool terminal : {false, true}) {
    ScriptedRun run;
    run.output.stdout_is_terminal = terminal;
    run.output.stderr_is_terminal = terminal;
    run.answer(201, R"({"id": "u\u001b[2J"})").answer(201, R"({"token": "t\u001b1", "name": "c\ni", "id": "x"})");
    ASSERT_TRUE(run_user(grammar::user::Add{"bob"}, run.output));
    ASSERT_TRUE(run_token(grammar::token::Create{"ci", {}, {}, {}}, run.output));
    EXPECT_EQ(run.out.text(), terminal ? "added bob (u\\u{1b}[2J)\nt\\u{1b}1\n" : "added bob (u\x1b[2J)\nt\x1b" "1\n");
    EXPECT_EQ(run.err.text(), terminal ? "token c\\ni (x): shown once, store it now\n"
                                       : "token c\ni (x): shown once, store it now\n");
  }
}

}  // namespace
}  // namespace kl::cmds::admin
