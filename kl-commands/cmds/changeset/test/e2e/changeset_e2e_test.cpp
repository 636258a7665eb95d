// The change-set commands end to end: the exact requests, standard output
// in table and JSON form, standard error, exit statuses and base.json.
#include "kl-commands/cmds/changeset/test/e2e/e2e_support.hpp"

namespace kl::e2e {
namespace {

const char* const kPassed =
    R"({"id": "cs-a", "number": 7, "validation": {"ok": true, "diagnostics": []}, "validated": true, "digest": "d1"})";

class Submit : public CommandE2e {
 protected:
  JsonValue bound(const char* state = "draft") { return {{"id", "cs-a"}, {"number", 7}, {"state", state}}; }

  // Validation of `id` that runs, passes and is submitted.
  void serve_validation(const std::string& id) {
    const std::string cs = "/api/v1/change-sets/" + id;
    server.on("POST", cs + "/validate", Reply::json(202, {{"id", "op1"}, {"state", "queued"}}));
    server.on("GET", "/api/v1/operations/op1", Reply::json(200, {{"id", "op1"}, {"state", "succeeded"}}));
    server.on("POST", cs + "/submit",
              Reply::json(200, JsonValue::parse(R"({"id": "cs-a", "number": 7, "state": "in_review", "approved": false,
                  "validation": {"diagnostics": [{"level": "spec", "severity": "warning", "code": "w.x",
                                                  "message": "m", "file": "layers/a.toml"}]}})")));
  }

  std::vector<std::string> validation_requests(const std::string& id) {
    const std::string cs = "/api/v1/change-sets/" + id;
    return {req("POST " + cs + "/validate", "{}"), req("GET /api/v1/operations/op1"), req("GET " + cs),
            req("POST " + cs + "/submit", R"({"digest": "d1"})")};
  }
};

TEST_F(Submit, NewChangeSetFromTheOverlay) {
  make_copy();
  write_file(work / "layers/a.toml", "a = 2\n");
  fs::remove(work / "layers/b.toml");
  write_file(work / "layers/c.toml", "c = 1\n");
  server.on("POST", "/api/v1/change-sets",
            Reply::json(201, {{"id", "cs-a"}, {"number", 7}, {"state", "draft"}, {"files_changed", 3}}));
  server.on("GET", "/api/v1/change-sets/cs-a", Reply::json(200, JsonValue::parse(kPassed)));
  serve_validation("cs-a");
  auto r = run({"changeset", "submit", "-m", "cpu"}, work / "layers");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "warning [spec] layers/a.toml: m (w.x)\nCS-7 in_review\n" + server.url() + "/change-sets/7\n");
  EXPECT_EQ(r.err, "CS-7: 3 file(s)\noperation op1: succeeded\n");
  std::vector<std::string> expected = {
      req("POST /api/v1/change-sets",
          R"({"base_revision": 5, "title": "cpu", "changes": [{"path": "layers/a.toml", "content": "a = 2\n"},
              {"path": "layers/b.toml", "content": null}, {"path": "layers/c.toml", "content": "c = 1\n"}]})")};
  for (auto& line : validation_requests("cs-a")) expected.push_back(line);
  EXPECT_EQ(sent(), expected);
  EXPECT_EQ(base_json_on_disk(), base_json(5, bound("in_review")));
}

TEST_F(Submit, BoundChangeSetBroughtInLine) {
  // The server's id differs from the stored one: every later path uses it.
  make_copy(JsonValue{{"id", "old"}, {"number", 7}, {"state", "draft"}});
  write_file(work / "layers/a.toml", "a = 2\n");
  server.on("GET", "/api/v1/change-sets/old",
            Reply::json(200, {{"id", "cs-a"}, {"number", 7}, {"state", "open"}, {"base_revision", 4}, {"title", "x"}}));
  server.on("POST", "/api/v1/change-sets/cs-a/rebase", Reply::json(200, JsonValue::object()));
  server.on("GET", "/api/v1/change-sets/cs-a/files",
            Reply::json(200, JsonValue::parse(R"({"items": [{"path": "layers/z.toml"}, {"path": "layers/a.toml"},
                                                            {"path": "layers/b.toml"}]})")));
  server.on("PATCH", "/api/v1/change-sets/cs-a/files", Reply::json(200, JsonValue::object()));
  server.on("PATCH", "/api/v1/change-sets/cs-a", Reply::json(200, JsonValue::object()));
  server.on("GET", "/api/v1/change-sets/cs-a",
            {Reply::json(200, {{"id", "cs-a"}, {"number", 7}, {"state", "open"}, {"files_changed", 2}}),
             Reply::json(200, JsonValue::parse(kPassed))});
  serve_validation("cs-a");
  auto r = run({"-o", "json", "changeset", "submit", "-m", "cpu"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(JsonValue::parse(r.out)["state"], "in_review");
  EXPECT_EQ(r.out.substr(0, 2), "{\n");
  EXPECT_EQ(r.err, "CS-7: 2 file(s)\noperation op1: succeeded\n");
  std::vector<std::string> expected = {
      req("GET /api/v1/change-sets/old"),
      req("POST /api/v1/change-sets/cs-a/rebase", R"({"onto": 5})"),
      req("GET /api/v1/change-sets/cs-a/files?include_content=false"),
      // The overlay first, then the resets in the server's order.
      req("PATCH /api/v1/change-sets/cs-a/files",
          R"({"changes": [{"path": "layers/a.toml", "content": "a = 2\n"}, {"path": "layers/z.toml", "content": null},
                          {"path": "layers/b.toml", "content": "b = 1\n"}]})"),
      req("PATCH /api/v1/change-sets/cs-a", R"({"title": "cpu"})"),
      req("GET /api/v1/change-sets/cs-a")};
  for (auto& line : validation_requests("cs-a")) expected.push_back(line);
  EXPECT_EQ(sent(), expected);
  EXPECT_EQ(base_json_on_disk(), base_json(5, bound("in_review")));
}

TEST_F(Submit, RebasesUnlessTheBaseRevisionIsTheSameInteger) {
  struct Case {
    const char* name;
    std::optional<JsonValue> base_revision;
    bool rebase;
  };
  const Case cases[] = {
      {"same", JsonValue(5), false},
      {"other", JsonValue(6), true},
      {"float", JsonValue(5.0), true},
      {"text", JsonValue("5"), true},
      {"missing", std::nullopt, true},
  };
  for (const auto& c : cases) {
    make_copy(bound());
    server.clear_requests();
    JsonValue lookup = {{"id", "cs-a"}, {"number", 7}, {"state", "open"}, {"title", "cpu"}};
    if (c.base_revision) lookup["base_revision"] = *c.base_revision;
    server.on("GET", "/api/v1/change-sets/cs-a",
              {Reply::json(200, lookup), Reply::json(200, {{"id", "cs-a"}, {"number", 7}, {"files_changed", 0}})});
    server.on("POST", "/api/v1/change-sets/cs-a/rebase", Reply::json(200, JsonValue::object()));
    server.on("GET", "/api/v1/change-sets/cs-a/files", Reply::json(200, {{"items", JsonValue::array()}}));
    // An empty overlay and no files on the server: no PATCH, and nothing to
    // submit once the binding is written.
    auto r = run({"changeset", "submit", "-m", "cpu"});
    EXPECT_EQ(r.exit_code, 1) << c.name;
    EXPECT_EQ(r.err, "CS-7: 0 file(s)\nerror: nothing to submit: CS-7 has no changes against r5\n") << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    std::vector<std::string> expected = {req("GET /api/v1/change-sets/cs-a")};
    if (c.rebase) expected.push_back(req("POST /api/v1/change-sets/cs-a/rebase", R"({"onto": 5})"));
    expected.push_back(req("GET /api/v1/change-sets/cs-a/files?include_content=false"));
    expected.push_back(req("GET /api/v1/change-sets/cs-a"));
    EXPECT_EQ(sent(), expected) << c.name;
    // The reread answer has no state: the binding keeps none.
    EXPECT_EQ(base_json_on_disk(), base_json(5, JsonValue{{"id", "cs-a"}, {"number", 7}})) << c.name;
  }
}

TEST_F(Submit, GoneOrFinishedBindingIsReplaced) {
  struct Case {
    const char* name;
    Reply lookup;
  };
  const Case cases[] = {
      {"missing", Reply::json(404, {{"title", "Not Found"}})},
      {"merged", Reply::json(200, {{"id", "cs-a"}, {"number", 7}, {"state", "merged"}})},
      {"closed", Reply::json(200, {{"id", "cs-a"}, {"number", 7}, {"state", "closed"}})},
  };
  for (const auto& c : cases) {
    make_copy(bound());
    server.clear_requests();
    server.on("GET", "/api/v1/change-sets/cs-a", c.lookup);
    auto empty = run({"changeset", "submit", "-m", "t"});
    EXPECT_EQ(empty.exit_code, 1) << c.name;
    EXPECT_EQ(empty.err, "error: nothing to submit: the working copy has no changes\n") << c.name;
    EXPECT_EQ(sent(), std::vector<std::string>{req("GET /api/v1/change-sets/cs-a")}) << c.name;
    EXPECT_EQ(base_json_on_disk(), base_json(5, bound())) << c.name;

    write_file(work / "layers/a.toml", "a = 2\n");
    server.clear_requests();
    server.on("POST", "/api/v1/change-sets", Reply::json(201, {{"id", "cs-b"}, {"number", 8}, {"files_changed", 1}}));
    server.on("POST", "/api/v1/change-sets/cs-b/validate", Reply::json(202, {{"id", "op9"}}));
    auto no_wait = run({"--no-wait", "changeset", "submit", "-m", "t"});
    EXPECT_EQ(no_wait.exit_code, 0) << c.name << no_wait.err;
    EXPECT_EQ(no_wait.out, "CS-8: validating, operation op9; submit again to submit\n" + server.url() +
                               "/change-sets/8\n")
        << c.name;
    EXPECT_EQ(no_wait.err, "CS-8: 1 file(s)\n") << c.name;
    EXPECT_EQ(sent(), (std::vector<std::string>{
                          req("GET /api/v1/change-sets/cs-a"),
                          req("POST /api/v1/change-sets", R"({"base_revision": 5, "title": "t",
                              "changes": [{"path": "layers/a.toml", "content": "a = 2\n"}]})"),
                          req("POST /api/v1/change-sets/cs-b/validate", "{}")}))
        << c.name;
    EXPECT_EQ(base_json_on_disk(), base_json(5, JsonValue{{"id", "cs-b"}, {"number", 8}})) << c.name;
  }
}

TEST_F(Submit, NoWaitJsonAndMissingFileCount) {
  make_copy();
  write_file(work / "layers/a.toml", "a = 2\n");
  server.on("POST", "/api/v1/change-sets", Reply::json(201, {{"id", "cs-a"}, {"number", 7}, {"state", "draft"}}));
  server.on("POST", "/api/v1/change-sets/cs-a/validate", Reply::json(202, {{"id", "op1"}}));
  auto r = run({"-o", "json", "--no-wait", "changeset", "submit", "-m", "t"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "CS-7: null file(s)\n");
  EXPECT_EQ(r.out,
            "{\n  \"change_set\": {\n    \"id\": \"cs-a\",\n    \"number\": 7,\n    \"state\": \"draft\"\n  },\n"
            "  \"operation\": {\n    \"id\": \"op1\"\n  }\n}\n");
}

TEST_F(Submit, ValidationThatFailedToRunOrDidNotPass) {
  struct Case {
    const char* name;
    JsonValue operation;
    const char* validated;  // the change set after the validation, when it ran
    bool json;
    int exit_code;
    std::string out;
    std::string err;
  };
  const char* not_passed = R"({"id": "cs-a", "number": 7, "validated": false, "validation": {"ok": true,
      "diagnostics": [{"level": "schema", "severity": "error", "code": "s.e", "message": "bad", "file": "layers/a.toml"}]}})";
  const Case cases[] = {
      {"failed with detail", {{"id", "op1"}, {"state", "failed"}, {"error", {{"detail", "no runner"}}}}, nullptr, false,
       1, "", "operation op1: failed\nerror: validation failed to run: no runner\n"},
      {"failed without detail", {{"id", "op1"}, {"state", "failed"}, {"error", {{"code", "x"}}}}, nullptr, false, 1,
       "", "operation op1: failed\nerror: validation failed to run: {\"code\":\"x\"}\n"},
      {"cancelled", {{"id", "op1"}, {"state", "cancelled"}}, nullptr, false, 1, "",
       "operation op1: cancelled\nerror: validation failed to run: cancelled\n"},
      {"not passed", {{"id", "op1"}, {"state", "succeeded"}}, not_passed, false, 3,
       "error [schema] layers/a.toml: bad (s.e)\nCS-7: validation failed\n", "operation op1: succeeded\n"},
      {"not passed json", {{"id", "op1"}, {"state", "succeeded"}}, not_passed, true, 3,
       JsonValue::parse(not_passed).dump(2) + "\n", "operation op1: succeeded\n"},
  };
  for (const auto& c : cases) {
    make_copy();
    write_file(work / "layers/a.toml", "a = 2\n");
    server.clear_requests();
    server.on("POST", "/api/v1/change-sets",
              Reply::json(201, {{"id", "cs-a"}, {"number", 7}, {"state", "draft"}, {"files_changed", 1}}));
    server.on("POST", "/api/v1/change-sets/cs-a/validate", Reply::json(202, {{"id", "op1"}}));
    server.on("GET", "/api/v1/operations/op1", Reply::json(200, c.operation));
    if (c.validated) server.on("GET", "/api/v1/change-sets/cs-a", Reply::json(200, JsonValue::parse(c.validated)));
    std::vector<std::string> args = {"changeset", "submit", "-m", "t"};
    if (c.json) args.insert(args.begin(), {"-o", "json"});
    auto r = run(args);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.name;
    EXPECT_EQ(r.out, c.out) << c.name;
    EXPECT_EQ(r.err, "CS-7: 1 file(s)\n" + c.err) << c.name;
    EXPECT_EQ(server.count("POST", "/api/v1/change-sets/cs-a/submit"), 0u) << c.name;
    EXPECT_EQ(server.count("GET", "/api/v1/change-sets/cs-a"), c.validated ? 1u : 0u) << c.name;
    // The binding written before the validation stays.
    EXPECT_EQ(base_json_on_disk(), base_json(5, bound())) << c.name;
  }
}

TEST_F(Submit, AnswersWithoutIdOrNumberStopBeforeTheBinding) {
  struct Case {
    const char* name;
    JsonValue created;
    const char* error;
  };
  const Case cases[] = {
      {"no id", {{"number", 7}, {"files_changed", 1}}, "the server's answer has no change-set id"},
      {"empty id", {{"id", ""}, {"number", 7}}, "the server's answer has no change-set id"},
      {"numeric id", {{"id", 3}, {"number", 7}}, "the server's answer has no change-set id"},
      {"no number", {{"id", "cs-a"}}, "the server's answer has no change-set number"},
      {"text number", {{"id", "cs-a"}, {"number", "7"}}, "the server's answer has no change-set number"},
      {"fraction", {{"id", "cs-a"}, {"number", 7.5}}, "the server's answer has no change-set number"},
      {"huge", {{"id", "cs-a"}, {"number", 18446744073709551615ull}}, "the server's answer has no change-set number"},
  };
  for (const auto& c : cases) {
    // A stored binding without an id is looked up nowhere.
    make_copy(JsonValue{{"id", ""}, {"number", 3}});
    write_file(work / "layers/a.toml", "a = 2\n");
    server.clear_requests();
    server.on("POST", "/api/v1/change-sets", Reply::json(201, c.created));
    auto r = run({"changeset", "submit", "-m", "t"});
    EXPECT_EQ(r.exit_code, 1) << c.name;
    EXPECT_EQ(r.err, std::string("error: ") + c.error + "\n") << c.name;
    ASSERT_EQ(sent().size(), 1u) << c.name;
    EXPECT_EQ(sent()[0].substr(0, 25), "POST /api/v1/change-sets ") << c.name;
    EXPECT_EQ(base_json_on_disk(), base_json(5, JsonValue{{"id", ""}, {"number", 3}})) << c.name;
  }

  // The lookup of a bound change set answering without an id.
  make_copy(bound());
  server.clear_requests();
  server.on("GET", "/api/v1/change-sets/cs-a", Reply::json(200, {{"number", 7}, {"state", "open"}}));
  auto r = run({"changeset", "submit", "-m", "t"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "error: the server's answer has no change-set id\n");
  EXPECT_EQ(sent(), std::vector<std::string>{req("GET /api/v1/change-sets/cs-a")});
  EXPECT_EQ(base_json_on_disk(), base_json(5, bound()));
}

TEST_F(Submit, RefusedCreationReportsItsDiagnostics) {
  make_copy();
  write_file(work / "layers/a.toml", "a = 2\n");
  server.on("POST", "/api/v1/change-sets",
            Reply::json(422, JsonValue::parse(R"({"title": "Unprocessable", "code": "invalid", "detail": "bad files",
                "diagnostics": [{"level": "syntax", "severity": "error", "code": "spec.syntax", "message": "m",
                                 "file": "layers/a.toml", "line": 1}]})")));
  auto r = run({"changeset", "submit", "-m", "t"});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.err, "error: 422 bad files (invalid)\n  error [syntax] layers/a.toml:1: m (spec.syntax)\n");
  EXPECT_EQ(base_json_on_disk(), base_json(5));
}

TEST_F(Submit, OutsideAWorkingCopy) {
  auto r = run({"changeset", "submit", "-m", "t"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "error: not in a working copy (run `kelvactl spec pull` first)\n");
  EXPECT_TRUE(server.requests().empty());
}

using Changeset = CommandE2e;

TEST_F(Changeset, ValidateWaitedOrNot) {
  make_copy(JsonValue{{"id", "cs-a"}, {"number", 12}});
  struct Case {
    const char* name;
    std::vector<std::string> args;
    JsonValue operation;
    JsonValue change_set;
    int exit_code;
    std::string out;
    std::string err;
  };
  const JsonValue passed = {{"number", 12}, {"validated", true}, {"validation", {{"ok", true}}}};
  const JsonValue not_passed = {{"number", 12}, {"validated", false}, {"validation", {{"ok", true}}}};
  const JsonValue succeeded = {{"id", "op1"}, {"state", "succeeded"}};
  const Case cases[] = {
      {"passed", {"changeset", "validate"}, succeeded, passed, 0, "CS-12: validation passed\n",
       "operation op1: succeeded\n"},
      {"not passed", {"changeset", "validate", "12"}, succeeded, not_passed, 3, "CS-12: validation failed\n",
       "operation op1: succeeded\n"},
      {"not passed json", {"-o", "json", "changeset", "validate"}, succeeded, not_passed, 3,
       not_passed.dump(2) + "\n", "operation op1: succeeded\n"},
      {"failed to run", {"changeset", "validate"}, {{"id", "op1"}, {"state", "failed"}, {"error", {{"detail", "d"}}}},
       passed, 1, "", "operation op1: failed\nerror: validation failed to run: d\n"},
      {"expired", {"changeset", "validate"}, {{"id", "op1"}, {"state", "expired"}}, passed, 1, "",
       "operation op1: expired\nerror: validation failed to run: expired\n"},
      {"no wait", {"--no-wait", "changeset", "validate"}, succeeded, passed, 0, "op1\n", ""},
      {"no wait json", {"--no-wait", "-o", "json", "changeset", "validate"}, succeeded, passed, 0,
       "{\n  \"id\": \"op1\"\n}\n", ""},
  };
  for (const auto& c : cases) {
    server.clear_requests();
    server.on("POST", "/api/v1/change-sets/12/validate", Reply::json(202, {{"id", "op1"}}));
    server.on("GET", "/api/v1/operations/op1", Reply::json(200, c.operation));
    server.on("GET", "/api/v1/change-sets/12", Reply::json(200, c.change_set));
    auto r = run(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.name;
    EXPECT_EQ(r.out, c.out) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
    EXPECT_EQ(sent().front(), req("POST /api/v1/change-sets/12/validate", "{}")) << c.name;
  }
  EXPECT_EQ(base_json_on_disk(), base_json(5, JsonValue{{"id", "cs-a"}, {"number", 12}}));
}

TEST_F(Changeset, ReviewMergeCloseAndRevert) {
  // No working copy: review takes its reference as typed, the others are
  // given one.
  server.on("GET", "/api/v1/change-sets/a%20b", Reply::json(200, {{"number", 12}, {"digest", {{"sha", "x"}}}}));
  server.on("POST", "/api/v1/change-sets/a%20b/reviews",
            Reply::json(201, {{"decision", "approve"}, {"acting_teams", {"platform", "sre"}}}));
  auto plain = run({"changeset", "review", "a b", "approve"});
  ASSERT_EQ(plain.exit_code, 0) << plain.err;
  EXPECT_EQ(plain.out, "approve CS-12 as platform,sre\n");
  auto teams = run({"changeset", "review", "a b", "comment", "--as", "a", "-m", "ok", "--as", "b"});
  ASSERT_EQ(teams.exit_code, 0) << teams.err;
  EXPECT_EQ(sent(), (std::vector<std::string>{
                        req("GET /api/v1/change-sets/a%20b"),
                        req("POST /api/v1/change-sets/a%20b/reviews", R"({"decision": "approve", "digest": {"sha": "x"}})"),
                        req("GET /api/v1/change-sets/a%20b"),
                        req("POST /api/v1/change-sets/a%20b/reviews",
                            R"({"decision": "comment", "digest": {"sha": "x"}, "comment": "ok", "acting_teams": ["a", "b"]})")}));

  server.clear_requests();
  server.on("GET", "/api/v1/change-sets/12", Reply::json(200, {{"number", 12}}));
  server.on("POST", "/api/v1/change-sets/12/merge",
            Reply::json(200, JsonValue::parse(R"({"revision": 40, "rollouts": [
                {"number": 3, "agent_kind": "telegraf", "state": "running"},
                {"number": 4, "agent_kind": "vector", "state": "pending"}]})")));
  auto merge = run({"changeset", "merge", "12", "--rollout"});
  ASSERT_EQ(merge.exit_code, 0) << merge.err;
  EXPECT_EQ(merge.out, "merged CS-12 as r40\nrollout RO-3 (telegraf) running\nrollout RO-4 (vector) pending\n");
  auto merge_json = run({"-o", "json", "changeset", "merge", "12"});
  ASSERT_EQ(merge_json.exit_code, 0) << merge_json.err;
  EXPECT_EQ(JsonValue::parse(merge_json.out)["revision"], 40);
  EXPECT_EQ(sent(), (std::vector<std::string>{
                        req("GET /api/v1/change-sets/12"),
                        req("POST /api/v1/change-sets/12/merge", R"({"digest": null, "start_rollout": true})"),
                        req("GET /api/v1/change-sets/12"),
                        req("POST /api/v1/change-sets/12/merge", R"({"digest": null, "start_rollout": false})")}));

  server.clear_requests();
  server.on("POST", "/api/v1/change-sets/7/close", Reply::json(200, {{"state", "closed"}, {"number", 99}}));
  auto close = run({"changeset", "close", "7"});
  EXPECT_EQ(close.out, "closed 7\n");
  auto close_json = run({"-o", "json", "changeset", "close", "7"});
  EXPECT_EQ(close_json.out, "{\n  \"closed\": \"7\"\n}\n");
  EXPECT_EQ(sent(), (std::vector<std::string>{req("POST /api/v1/change-sets/7/close", "{}"),
                                              req("POST /api/v1/change-sets/7/close", "{}")}));
  auto none = run({"changeset", "close"});
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_EQ(none.err, "error: no change set given and the working copy has none\n");

  make_copy();
  server.clear_requests();
  server.on("POST", "/api/v1/change-sets", Reply::json(201, {{"number", 13}, {"files_changed", 2}}));
  auto revert = run({"changeset", "revert", "41", "-m", "undo"});
  ASSERT_EQ(revert.exit_code, 0) << revert.err;
  EXPECT_EQ(revert.out, "CS-13 draft reverting r41: 2 file(s)\n" + server.url() + "/change-sets/13\n");
  EXPECT_EQ(sent(), std::vector<std::string>{req("POST /api/v1/change-sets", R"({"revert_revision": 41, "title": "undo"})")});
  EXPECT_EQ(base_json_on_disk(), base_json(5));
}

TEST_F(Changeset, ListFiltersAndPages) {
  const JsonValue page1 = {{"items", {{{"number", 5}, {"state", "open"}, {"approved", true}, {"validated", false},
                                       {"author", "ann"}, {"base_revision", 7}, {"title", "cpu"}}}},
                           {"next_cursor", "c2"}};
  const JsonValue page2 = {{"items", {{{"number", 6}, {"state", "draft"}}}}, {"next_cursor", nullptr}};
  server.on("GET", "/api/v1/change-sets?limit=1000", Reply::json(200, page1));
  server.on("GET", "/api/v1/change-sets?limit=1000&cursor=c2", Reply::json(200, page2));
  auto all = run({"changeset", "list"});
  ASSERT_EQ(all.exit_code, 0) << all.err;
  EXPECT_EQ(all.out,
            "CHANGE SET  STATE  APPROVED  VALIDATED  AUTHOR  BASE   TITLE\n"
            "CS-5        open   yes       no         ann     r7     cpu\n"
            "CS-6        draft  -         -          -       rnull  -\n");
  auto json = run({"-o", "json", "changeset", "list"});
  ASSERT_EQ(json.exit_code, 0) << json.err;
  EXPECT_EQ(JsonValue::parse(json.out)["items"].size(), 2u);

  server.on("GET", "/api/v1/me", {Reply::json(200, {{"id", "u 1"}}), Reply::json(200, {{"id", 5}})});
  server.on("GET", "/api/v1/change-sets", Reply::json(200, {{"items", JsonValue::array()}}));
  server.clear_requests();
  ASSERT_EQ(run({"changeset", "list", "--state", "in review", "--mine", "--needs-review"}).exit_code, 0);
  ASSERT_EQ(run({"changeset", "list", "--mine"}).exit_code, 0);
  EXPECT_EQ(sent(), (std::vector<std::string>{
                        req("GET /api/v1/me"),
                        req("GET /api/v1/change-sets?state=in+review&author=u+1&needs_review_by_me=true&limit=1000"),
                        req("GET /api/v1/me"), req("GET /api/v1/change-sets?limit=1000"),
                        req("GET /api/v1/change-sets?limit=1000&cursor=c2")}));
}

TEST_F(Changeset, ShowTextJsonAndReferences) {
  const JsonValue change_set = JsonValue::parse(R"({"number": 12, "title": "cpu", "state": "open", "author": "ann",
      "base_revision": 7, "files_changed": 1, "validated": true, "approved": false,
      "impact": {"agents_changed": 3}, "requirements": [{"rule": "owners", "satisfied": true, "reason": "r"}]})");
  const JsonValue reviews = {{"items", {{{"reviewer", "bob"}, {"decision", "approve"}, {"current", true}}}}};
  server.on("GET", "/api/v1/change-sets/12", Reply::json(200, change_set));
  server.on("GET", "/api/v1/change-sets/12/reviews", Reply::json(200, reviews));
  auto outside = run({"changeset", "show"});
  EXPECT_EQ(outside.exit_code, 1);
  EXPECT_EQ(outside.err, "error: no change set given and the working copy has none\n");
  EXPECT_TRUE(server.requests().empty());

  make_copy(JsonValue{{"id", "u-1"}, {"number", 12}});
  auto text = run({"changeset", "show"}, work / "layers");
  ASSERT_EQ(text.exit_code, 0) << text.err;
  EXPECT_EQ(text.out,
            "change set: CS-12 cpu\nstate:      open\nauthor:     ann\nbase:       r7\nfiles:      1\n"
            "validated:  yes\napproved:   no\nlink:       " + server.url() + "/change-sets/12\n"
            "\nimpact:\n  agents changed: 3\n"
            "\nrequirements:\n  [x] owners: r\n"
            "\nreviews:\n  REVIEWER  DECISION  CURRENT  AS  AT  COMMENT\n  bob       approve   yes      -   -   -\n");
  auto json = run({"-o", "json", "changeset", "show"});
  ASSERT_EQ(json.exit_code, 0) << json.err;
  EXPECT_EQ(json.out, JsonValue({{"change_set", change_set}, {"reviews", reviews}}).dump(2) + "\n");
  EXPECT_EQ(sent(), (std::vector<std::string>{req("GET /api/v1/change-sets/12"), req("GET /api/v1/change-sets/12/reviews"),
                                              req("GET /api/v1/change-sets/12"),
                                              req("GET /api/v1/change-sets/12/reviews")}));

  server.clear_requests();
  auto spaced = run({"changeset", "show", "a b"});
  EXPECT_EQ(spaced.exit_code, 1);
  EXPECT_EQ(spaced.err, "error: 404 Not Found (not_found)\n");
  EXPECT_EQ(sent(), std::vector<std::string>{req("GET /api/v1/change-sets/a%20b")});

  server.clear_requests();
  auto empty = run({"changeset", "show", ""});
  EXPECT_EQ(empty.exit_code, 1);
  EXPECT_EQ(empty.err, "error: an empty name cannot be part of a request path\n");
  EXPECT_TRUE(server.requests().empty());
}

// `diff` shows an edited file as the server will store it, in canonical
// text without layout noise, while what is sent for validation and submitted
// is the file's own bytes.
TEST_F(CommandE2e, DiffShowsCanonicalTextWhileTheFilesOwnBytesAreSent) {
  const std::string base =
      "apiVersion = \"v1alpha1\"\nkind = \"Layer\"\n\n[metadata]\nname = \"canary\"\nowner = \"team\"\n\n"
      "[spec]\nprecedence = 10\nagentKind = \"telegraf\"\nselector = {}\n";
  std::string edited = base;
  edited.replace(edited.find("precedence = 10"), 15, "precedence=11   # raised for the canary");
  make_copy();
  write_file(work / ".kelvane/base/layers/canary.toml", base);
  write_file(work / "layers/canary.toml", edited);

  const std::string hunk =
      "@@ -6,6 +6,6 @@\n owner = \"team\"\n \n [spec]\n-precedence = 10\n+precedence = 11  # raised for the canary\n"
      " agentKind = \"telegraf\"\n selector = {}\n";
  const std::string unified = "--- a/layers/canary.toml\n+++ b/layers/canary.toml\n" + hunk;
  auto text = run({"diff"});
  ASSERT_EQ(text.exit_code, 0) << text.err;
  EXPECT_EQ(text.out, unified);
  EXPECT_EQ(run({"diff", "--stat"}).out, " layers/canary.toml | +1 -1\n 1 file(s) changed\n");
  auto json = run({"-o", "json", "diff"});
  ASSERT_EQ(json.exit_code, 0) << json.err;
  EXPECT_EQ(JsonValue::parse(json.out),
            JsonValue({{"files", {{{"change", "modified"}, {"path", "layers/canary.toml"}, {"unified", unified}}}},
                       {"from", 5}}));

  server.on("POST", "/api/v1/preview/validate", Reply::json(200, {{"ok", true}}));
  server.on("POST", "/api/v1/change-sets",
            Reply::json(422, JsonValue::parse(R"({"title": "bad files", "code": "invalid"})")));
  ASSERT_EQ(run({"validate"}).exit_code, 0);
  EXPECT_NE(run({"changeset", "submit", "-m", "canary"}).exit_code, 0);
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& r : requests) {
    JsonValue changes = JsonValue::parse(r.body)["changes"];
    EXPECT_EQ(changes, JsonValue::parse(JsonValue({{{"content", edited}, {"path", "layers/canary.toml"}}}).dump()))
        << r.method << " " << r.target;
  }
}

}  // namespace
}  // namespace kl::e2e
