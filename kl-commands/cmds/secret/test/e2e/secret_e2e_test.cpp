// The secret commands end to end: how a value is read (standard input, a
// file, a terminal with echo off) and sent, the names in paths, the list
// queries and the views.
#include <signal.h>

#include "kl-commands/cmds/changeset/test/e2e/e2e_support.hpp"

namespace kl::e2e {
namespace {

class Secret : public CommandE2e {
 protected:
  ChildResult run_input(const std::vector<std::string>& args, const std::string& input) {
    return run_child(KELVACTL_BINARY, args, env, input, work.string());
  }
  static std::string version_body(const JsonValue& value, const JsonValue& comment = nullptr) {
    return JsonValue{{"comment", comment}, {"value", value}}.dump();
  }
};

const std::string kVersions = "/api/v1/secrets/db/versions";

TEST_F(Secret, StandardInputLosesOneLineEndingOnly) {
  server.on("POST", kVersions, Reply::json(201, {{"version", 3}}));
  const std::pair<std::string, std::string> cases[] = {
      {"s3cret\r\n", "s3cret"},       {"s3cret\n", "s3cret"},       {"s3cret\n\n", "s3cret\n"},
      {"s3cret\r\n\r\n", "s3cret\r\n"}, {"s3cret\n\r\n", "s3cret\n"}, {"s3cret\r", "s3cret\r"},
      {"s3cret  ", "s3cret  "},       {"a\nb\n", "a\nb"},           {"\r", "\r"},
  };
  for (const auto& [input, value] : cases) {
    server.clear_requests();
    auto r = run_input({"secret", "set", "db"}, input);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "db: version 3 written\n");
    // Piped input gets no prompt.
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(sent(), std::vector<std::string>{req("POST " + kVersions, version_body(value))}) << value;
  }
}

TEST_F(Secret, EmptyOrInvalidValuesAreNeverSent) {
  for (const char* input : {"", "\n", "\r\n"}) {
    auto r = run_input({"secret", "set", "db"}, input);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "error: empty secret value\n");
  }
  auto invalid = run_input({"secret", "set", "db"}, "s3\xff\n");
  EXPECT_EQ(invalid.exit_code, 1);
  EXPECT_EQ(invalid.err, "error: stream did not contain valid UTF-8\n");
  write_file(work / "bad.txt", "s3\xc3");
  auto bad_file = run({"secret", "set", "db", "--from-file", "bad.txt"});
  EXPECT_EQ(bad_file.err, "error: " + (work / "bad.txt").string() + ": stream did not contain valid UTF-8\n");
  auto missing = run({"secret", "set", "db", "--from-file", "nope.txt"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.err, "error: " + (work / "nope.txt").string() + ": No such file or directory\n");
  auto empty_file = run({"secret", "set", "db", "--from-file", "/dev/null"});
  EXPECT_EQ(empty_file.err, "error: empty secret value\n");
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(Secret, FileIsSentAsReadWithTheComment) {
  server.on("POST", "/api/v1/secrets/a%20b%2Fc/versions", Reply::json(201, {{"version", 7}}));
  write_file(work / "v.txt", "s3cret\n");
  write_file(tmp.path() / "nl.txt", "\n");
  auto r = run({"secret", "set", "a b/c", "--from-file", "v.txt", "-m", "rotate"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "a b/c: version 7 written\n");
  auto absolute = run({"-o", "json", "secret", "set", "a b/c", "--from-file", (tmp.path() / "nl.txt").string(),
                       "-m", ""});
  ASSERT_EQ(absolute.exit_code, 0) << absolute.err;
  EXPECT_EQ(absolute.out, "{\n  \"version\": 7\n}\n");
  EXPECT_EQ(sent(), (std::vector<std::string>{
                        req("POST /api/v1/secrets/a%20b%2Fc/versions", version_body("s3cret\n", "rotate")),
                        req("POST /api/v1/secrets/a%20b%2Fc/versions", version_body("\n", "")),
                    }));
}

TEST_F(Secret, OneIdempotencyKeyOnEveryAttempt) {
  server.on("POST", kVersions, {Reply::retry_after(503, "0"), Reply::json(201, {{"version", 4}})});
  auto r = run_input({"secret", "set", "db"}, "s3cret\n");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  ASSERT_NE(requests[0].header("idempotency-key"), nullptr);
  ASSERT_NE(requests[1].header("idempotency-key"), nullptr);
  EXPECT_EQ(*requests[0].header("idempotency-key"), *requests[1].header("idempotency-key"));
  EXPECT_EQ(requests[1].body, requests[0].body);
}

// On a terminal the prompt goes to standard error and the typed value is not
// echoed; the terminal's settings come back afterwards, also when the prompt
// is interrupted.
TEST_F(Secret, TerminalPromptWithoutEcho) {
  server.on("POST", kVersions, Reply::json(201, {{"version", 3}}));
  auto typed = run_child(KELVACTL_BINARY, {"secret", "set", "db"}, env, "", work.string(), Terminals{.in = true},
                         [](const InputTerminal& terminal) {
                           ASSERT_TRUE(terminal.wait_for_echo_off());
                           terminal.type("s3cret\n\x04");
                         });
  ASSERT_EQ(typed.exit_code, 0) << typed.err;
  EXPECT_EQ(typed.err, "value of db (end with Ctrl-D):\n");
  EXPECT_EQ(typed.out, "db: version 3 written\n");
  ASSERT_TRUE(typed.input_terminal.has_value());
  EXPECT_EQ(typed.input_terminal->echo.find("s3cret"), std::string::npos) << typed.input_terminal->echo;
  EXPECT_NE(typed.input_terminal->before.c_lflag & ECHO, 0u);
  EXPECT_EQ(typed.input_terminal->after.c_lflag, typed.input_terminal->before.c_lflag);
  EXPECT_EQ(typed.input_terminal->after.c_iflag, typed.input_terminal->before.c_iflag);
  EXPECT_EQ(typed.input_terminal->after.c_oflag, typed.input_terminal->before.c_oflag);
  EXPECT_EQ(sent(), std::vector<std::string>{req("POST " + kVersions, version_body("s3cret"))});

  server.clear_requests();
  auto interrupted = run_child(KELVACTL_BINARY, {"secret", "set", "db"}, env, "", work.string(),
                               Terminals{.in = true}, [](const InputTerminal& terminal) {
                                 ASSERT_TRUE(terminal.wait_for_echo_off());
                                 terminal.type("par");
                                 terminal.send_signal(SIGINT);
                               });
  EXPECT_EQ(interrupted.exit_code, 128 + SIGINT);
  ASSERT_TRUE(interrupted.input_terminal.has_value());
  EXPECT_EQ(interrupted.input_terminal->echo.find("par"), std::string::npos);
  EXPECT_EQ(interrupted.input_terminal->after.c_lflag, interrupted.input_terminal->before.c_lflag);
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(Secret, ListQueriesAndTheCutWarning) {
  const JsonValue listing = JsonValue::parse(R"({"items": [{"name": "db", "owner": "team a", "current_version": 2,
      "min_assurance": "attested", "referenced_by": {"spec_objects": ["Layer/db"], "agents": 3}}]})");
  server.on("GET", "/api/v1/secrets", Reply::json(200, listing));
  JsonValue cut = listing;
  cut["next_cursor"] = "c2";
  server.on("GET", "/api/v1/secrets?owner=team+a&unset=true", Reply::json(200, cut));
  server.on("GET", "/api/v1/secrets?unset=true", Reply::json(200, {{"items", JsonValue::array()}}));
  auto all = run({"secret", "list"});
  ASSERT_EQ(all.exit_code, 0) << all.err;
  EXPECT_EQ(all.out,
            "NAME  OWNER   CURRENT  MIN ASSURANCE  SPEC REFS  AGENTS\n"
            "db    team a  2        attested       Layer/db   3\n");
  auto owned = run({"-o", "json", "secret", "list", "--owner", "team a", "--unset"});
  ASSERT_EQ(owned.exit_code, 0) << owned.err;
  EXPECT_EQ(owned.out, cut.dump(2) + "\n");
  EXPECT_EQ(owned.err, "warning: /api/v1/secrets?owner=team+a&unset=true has more items than its first page\n");
  EXPECT_EQ(run({"secret", "list", "--unset"}).out, "NAME  OWNER  CURRENT  MIN ASSURANCE  SPEC REFS  AGENTS\n");
  EXPECT_EQ(sent(), (std::vector<std::string>{req("GET /api/v1/secrets"),
                                              req("GET /api/v1/secrets?owner=team+a&unset=true"),
                                              req("GET /api/v1/secrets?unset=true")}));
}

TEST_F(Secret, DisableSaysWhatWasAskedOrPrintsTheAnswer) {
  server.on("POST", "/api/v1/secrets/db/versions/2/disable", Reply::json(200, {{"version", 9}, {"state", "x"}}));
  server.on("POST", "/api/v1/secrets/a%20b/versions/-1/disable", Reply::text(204, ""));
  auto text = run({"secret", "disable", "db", "2"});
  ASSERT_EQ(text.exit_code, 0) << text.err;
  EXPECT_EQ(text.out, "db: version 2 disabled\n");
  auto json = run({"-o", "json", "secret", "disable", "db", "2"});
  EXPECT_EQ(json.out, "{\n  \"state\": \"x\",\n  \"version\": 9\n}\n");
  auto negative = run({"-o", "json", "secret", "disable", "a b", "--", "-1"});
  ASSERT_EQ(negative.exit_code, 0) << negative.err;
  EXPECT_EQ(negative.out, "null\n");
  EXPECT_EQ(sent(), (std::vector<std::string>{req("POST /api/v1/secrets/db/versions/2/disable", "{}"),
                                              req("POST /api/v1/secrets/db/versions/2/disable", "{}"),
                                              req("POST /api/v1/secrets/a%20b/versions/-1/disable", "{}")}));
}

TEST_F(Secret, DeliveriesOverEveryPageAndShow) {
  server.on("GET", "/api/v1/secrets/a%20b/deliveries?limit=1000",
            Reply::json(200, JsonValue::parse(R"({"items": [{"ts": "2025-01-02T03:04:05.678Z", "version": 1,
                                                  "host": "web-1", "agent_id": "a1", "channel": "push",
                                                  "assurance": "attested"}], "next_cursor": "n 2"})")));
  server.on("GET", "/api/v1/secrets/a%20b/deliveries?limit=1000&cursor=n%202",
            Reply::json(200, JsonValue::parse(R"({"items": [{"version": 2, "host": "web-2"}]})")));
  auto deliveries = run({"secret", "deliveries", "a b"});
  ASSERT_EQ(deliveries.exit_code, 0) << deliveries.err;
  EXPECT_EQ(deliveries.out,
            "TIME                      VERSION  HOST   AGENT  CHANNEL  ASSURANCE\n"
            "2025-01-02T03:04:05.678Z  1        web-1  a1     push     attested\n"
            "-                         2        web-2  -      -        -\n");

  server.on("GET", "/api/v1/secrets/a%20b", Reply::json(200, JsonValue::parse(R"({"name": "a b", "owner": "ops",
      "current_version": 2, "grant": ["web"], "versions": [{"version": 2, "state": "current", "created_by": "ann",
      "created_at": "2025-01-02T03:04:05.678Z"}]})")));
  auto show = run({"secret", "show", "a b"});
  ASSERT_EQ(show.exit_code, 0) << show.err;
  EXPECT_EQ(show.out,
            "name:            a b\nowner:           ops\ndescription:     -\nmin assurance:   -\ngrant:           web\n"
            "current version: 2\nreferenced by:   -\nagents:          -\n\n"
            "VERSION  STATE    BY   AT                    COMMENT\n"
            "2        current  ann  2025-01-02T03:04:05Z  -\n");
}

}  // namespace
}  // namespace kl::e2e
