// The previews end to end: the overlay and keys they send, the target they
// resolve, what they print and their exit statuses.
#include "kl-commands/cmds/changeset/test/e2e/e2e_support.hpp"

namespace kl::e2e {
namespace {

using Preview = CommandE2e;

const char* const kLevels = R"("levels": ["syntax", "spec", "schema"])";

std::string diagnostic(const char* severity, const char* file, const char* message) {
  JsonValue d = {{"level", "spec"}, {"severity", severity}, {"code", "c"}, {"message", message}};
  if (file != nullptr) d["file"] = file;
  return d.dump();
}

TEST_F(Preview, ValidateOutsideAWorkingCopy) {
  server.on("POST", "/api/v1/preview/validate", Reply::json(200, {{"ok", true}}));
  auto r = run({"validate"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "ok: 0 file(s) changed, 0 artifact(s) rendered\n");
  EXPECT_EQ(sent(), std::vector<std::string>{req("POST /api/v1/preview/validate", std::string("{") + kLevels + "}")});
  server.clear_requests();
  auto paths = run({"validate", "a.toml"});
  EXPECT_EQ(paths.exit_code, 1);
  EXPECT_EQ(paths.err, "error: paths need a working copy\n");
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(Preview, ValidateFiltersWhatItPrints) {
  make_copy();
  write_file(work / "layers/a.toml", "a = 2\n");
  const std::string answer = "{\"ok\": true, \"checked\": {\"files\": 1, \"artifacts\": 2}, \"diagnostics\": [" +
                             diagnostic("error", "bundles/b.toml", "hidden") + "," +
                             diagnostic("warning", "layers/a.toml", "shown") + "," +
                             diagnostic("info", nullptr, "general") + "]}";
  server.on("POST", "/api/v1/preview/validate", Reply::json(200, JsonValue::parse(answer)));
  auto r = run({"validate", "a.toml", "./a.toml", "../layers/a.toml"}, work / "layers");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "warning [spec] layers/a.toml: shown (c)\ninfo [spec] general (c)\n"
            "ok: 1 file(s) changed, 2 artifact(s) rendered; 1 error(s) in other files\n");
  // The filter is never sent.
  EXPECT_EQ(sent(), std::vector<std::string>{req(
                        "POST /api/v1/preview/validate",
                        std::string(R"({"base_revision": 5, "changes": [{"path": "layers/a.toml", "content": "a = 2\n"}],)") +
                            kLevels + "}")});
  auto dir = run({"validate", "layers/"});
  EXPECT_EQ(dir.out,
            "warning [spec] layers/a.toml: shown (c)\ninfo [spec] general (c)\n"
            "ok: 1 file(s) changed, 2 artifact(s) rendered; 1 error(s) in other files\n");
  auto json = run({"-o", "json", "validate", "layers/a.toml"});
  ASSERT_EQ(json.exit_code, 0) << json.err;
  EXPECT_EQ(json.out, JsonValue::parse(answer).dump(2) + "\n");
}

TEST_F(Preview, ValidateRefusesPathsBeforeSending) {
  make_copy();
  struct Case {
    std::vector<std::string> paths;
    std::string err;
  };
  const Case cases[] = {
      {{"zz.toml", "layers/nope.toml", "layers/a.toml"}, "error: layers/nope.toml does not exist in the working copy\n"},
      {{"../elsewhere.toml"}, "error: ../elsewhere.toml is outside the working copy " + work.string() + "\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"validate"};
    args.insert(args.end(), c.paths.begin(), c.paths.end());
    auto r = run(args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(Preview, ValidateNotPassedExitsThree) {
  for (JsonValue ok : {JsonValue("true"), JsonValue(false), JsonValue(nullptr)}) {
    server.on("POST", "/api/v1/preview/validate",
              Reply::json(200, JsonValue::parse("{\"ok\": " + ok.dump() + ", \"diagnostics\": [" +
                                                diagnostic("error", "a.toml", "bad") + "]}")));
    auto r = run({"validate"});
    EXPECT_EQ(r.exit_code, 3) << ok;
    EXPECT_EQ(r.out, "error [spec] a.toml: bad (c)\nfailed: 0 file(s) changed, 0 artifact(s) rendered\n") << ok;
    EXPECT_EQ(r.err, "") << ok;
  }
}

TEST_F(Preview, RenderTargets) {
  make_copy();
  write_file(work / "layers/a.toml", "a = 2\n");
  const JsonValue one = JsonValue::parse(R"({"name": "web-1", "agents": [{"id": "ag-1", "kind": "telegraf"}]})");
  const JsonValue two = JsonValue::parse(R"({"name": "web-1", "agents": [{"id": "ag-1", "kind": "telegraf"},
                                                                         {"id": "ag-2", "kind": "telegraf"}]})");
  const std::string overlay = R"("base_revision": 5, "changes": [{"path": "layers/a.toml", "content": "a = 2\n"}])";
  struct Case {
    const char* name;
    JsonValue host;
    std::vector<std::string> args;
    std::string body;
  };
  const Case cases[] = {
      {"one agent", one, {}, "{" + overlay + R"(, "target": {"agent_id": "ag-1"}})"},
      {"version", one, {"--version", "1.30"},
       "{" + overlay + R"(, "target": {"host": "web-1", "agent_kind": "telegraf", "agent_version": "1.30"}})"},
      {"no agent of the kind", one, {"--kind", "vector"},
       "{" + overlay + R"(, "target": {"host": "web-1", "agent_kind": "vector", "agent_version": null}})"},
      {"two agents", two, {}, "{" + overlay + R"(, "target": {"host": "web-1", "agent_kind": "telegraf", "agent_version": null}})"},
      {"base only", one, {"--base"}, R"({"base_revision": 5, "changes": [], "target": {"agent_id": "ag-1"}})"},
  };
  for (const auto& c : cases) {
    server.clear_requests();
    server.on("GET", "/api/v1/hosts/web%201", Reply::json(200, c.host));
    server.on("POST", "/api/v1/preview/render", Reply::json(200, {{"content", "[agent]\n  interval = \"10s\""}}));
    std::vector<std::string> args = {"render", "web 1"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = run(args);
    ASSERT_EQ(r.exit_code, 0) << c.name << r.err;
    EXPECT_EQ(r.out, "[agent]\n  interval = \"10s\"") << c.name;
    EXPECT_EQ(sent(), (std::vector<std::string>{req("GET /api/v1/hosts/web%201"),
                                                req("POST /api/v1/preview/render", c.body)}))
        << c.name;
  }

  // Outside a working copy no overlay keys are sent.
  server.clear_requests();
  auto outside = run({"render", "web 1", "--base"}, tmp.path());
  ASSERT_EQ(outside.exit_code, 0) << outside.err;
  EXPECT_EQ(sent().back(), req("POST /api/v1/preview/render", R"({"target": {"agent_id": "ag-1"}})"));
}

TEST_F(Preview, RenderNeedsOneKind) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"agents": [{"kind": "telegraf"}, {"kind": "vector"}]})", "error: host h has several agent kinds; give --kind\n"},
      {R"({"agents": [{"kind": 3}, {}]})", "error: host h has no agents; give --kind\n"},
      {R"({"name": "h"})", "error: host h has no agents; give --kind\n"},
  };
  for (const auto& [host, err] : cases) {
    server.clear_requests();
    server.on("GET", "/api/v1/hosts/h", Reply::json(200, JsonValue::parse(host)));
    auto r = run({"render", "h"});
    EXPECT_EQ(r.exit_code, 1) << host;
    EXPECT_EQ(r.err, err) << host;
    EXPECT_EQ(server.count("POST", "/api/v1/preview/render"), 0u) << host;
  }
}

TEST_F(Preview, RenderExitStatusAndDiagnostics) {
  server.on("GET", "/api/v1/hosts/h", Reply::json(200, JsonValue::parse(R"({"agents": [{"id": "a", "kind": "vector"}]})")));
  struct Case {
    const char* name;
    std::string answer;
    int exit_code;
  };
  const std::string error = diagnostic("error", "a.toml", "broken");
  const std::string warning = diagnostic("warning", nullptr, "careful");
  const Case cases[] = {
      {"warning only", "{\"content\": \"x\", \"diagnostics\": [" + warning + "]}", 0},
      {"error with artifact", "{\"content\": \"x\", \"artifact_hash\": \"h1\", \"diagnostics\": [" + error + "]}", 0},
      {"error without artifact", "{\"content\": \"x\", \"artifact_hash\": null, \"diagnostics\": [" + warning + "," +
                                     error + "]}", 3},
  };
  for (const auto& c : cases) {
    server.on("POST", "/api/v1/preview/render", Reply::json(200, JsonValue::parse(c.answer)));
    auto r = run({"render", "h"});
    EXPECT_EQ(r.exit_code, c.exit_code) << c.name;
    EXPECT_EQ(r.out, "x") << c.name;
    auto json = run({"-o", "json", "render", "h"});
    EXPECT_EQ(json.exit_code, c.exit_code) << c.name;
    EXPECT_EQ(json.out, JsonValue::parse(c.answer).dump(2) + "\n") << c.name;
    EXPECT_EQ(json.err, "") << c.name;
  }
  auto r = run({"render", "h"});
  EXPECT_EQ(r.err, "warning [spec] careful (c)\nerror [spec] a.toml: broken (c)\n");
}

TEST_F(Preview, RenderOnATerminalEscapesTheContent) {
  server.on("GET", "/api/v1/hosts/h", Reply::json(200, JsonValue::parse(R"({"agents": [{"id": "a", "kind": "vector"}]})")));
  server.on("POST", "/api/v1/preview/render", Reply::json(200, {{"content", "a\tb\n\x1b[31mred\n"}}));
  auto tty = run_child(KELVACTL_BINARY, {"render", "h"}, env, "", work.string(), Terminals{true, false});
  ASSERT_EQ(tty.exit_code, 0) << tty.err;
  EXPECT_EQ(tty.out, "a\tb\n\\u{1b}[31mred\n");
  auto pipe = run({"render", "h"});
  EXPECT_EQ(pipe.out, "a\tb\n\x1b[31mred\n");
}

TEST_F(Preview, ExplainSendsTheKeyAndTheHostForm) {
  make_copy();
  server.on("GET", "/api/v1/hosts/h", Reply::json(200, JsonValue::parse(R"({"name": "h", "agents": [
      {"id": "a", "kind": "telegraf"}, {"id": "b", "kind": "telegraf"}]})")));
  server.on("POST", "/api/v1/preview/explain", Reply::json(200, JsonValue::parse(R"({"entries": [
      {"path": "inputs.cpu.options.percpu", "value": true,
       "winner": {"object": "Layer/cpu", "file": "layers/cpu.toml", "precedence": 400, "directive": "set", "value": true}}]})")));
  auto r = run({"explain", "h", "inputs.cpu.options.percpu", "--base"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "inputs.cpu.options.percpu = true\n  \u2190 layers/cpu.toml  (400) true\n");
  EXPECT_EQ(sent().back(),
            req("POST /api/v1/preview/explain",
                R"({"base_revision": 5, "changes": [], "path": "inputs.cpu.options.percpu",
                    "target": {"host": "h", "agent_kind": "telegraf", "agent_version": null}})"));
}

TEST_F(Preview, ImpactGroupsAndRequirements) {
  const char* answer = R"({"agents_changed": 4, "agents_render_error": null,
      "groups": [{"key": {"owner": "ops", "stage": "prod"}, "count": 3}, {"key": {"owner": "web"}, "agents": 1}],
      "requirements": [{"rule": "two-approvals", "team": "ops", "four_eyes": true, "satisfied": false,
                        "reason": "prod agents"}]})";
  server.on("POST", "/api/v1/preview/impact", Reply::json(200, JsonValue::parse(answer)));
  auto plain = run({"impact"});
  ASSERT_EQ(plain.exit_code, 0) << plain.err;
  EXPECT_EQ(plain.out,
            "agents changed: 4\n\nOWNER  STAGE  AGENTS\nops    prod   3\nweb    -      1\n"
            "\nrequirements:\n  two-approvals team ops, four eyes: prod agents\n");
  auto by = run({"impact", "--by", "stage,version", "--by", "owner"});
  ASSERT_EQ(by.exit_code, 0) << by.err;
  EXPECT_EQ(by.out,
            "agents changed: 4\n\nSTAGE  VERSION  OWNER  AGENTS\nprod   -        ops    3\n-      -        web    1\n"
            "\nrequirements:\n  two-approvals team ops, four eyes: prod agents\n");
  auto json = run({"-o", "json", "impact"});
  EXPECT_EQ(json.out, JsonValue::parse(answer).dump(2) + "\n");
  EXPECT_EQ(sent(), (std::vector<std::string>{req("POST /api/v1/preview/impact", "{}"),
                                              req("POST /api/v1/preview/impact", R"({"group_by": "stage,version,owner"})"),
                                              req("POST /api/v1/preview/impact", "{}")}));
}

TEST_F(Preview, RefusedPreviewReportsItsDiagnostics) {
  server.on("POST", "/api/v1/preview/validate",
            Reply::json(422, JsonValue::parse(R"({"title": "Unprocessable", "code": "invalid_overlay",
                "diagnostics": [{"level": "syntax", "severity": "error", "code": "spec.syntax", "message": "m",
                                 "file": "a.toml", "line": 2}, ["spec", "warning", "w", "n"]]})")));
  auto r = run({"validate"});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error: 422 Unprocessable (invalid_overlay)\n  error [syntax] a.toml:2: m (spec.syntax)\n"
                   "  warning [spec] n (w)\n");
}

// A working file over the spec size limit stops every command that sends
// the overlay before any request, named by its path in the copy; the file
// is not read.
TEST_F(Preview, OverlayWithAFileOverTheSizeLimitIsNotSent) {
  make_copy();
  write_file(work / "layers/big.toml", std::string(3000000, '#'));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"validate"}, {"render", "h"}, {"explain", "h", "inputs.cpu"}, {"impact"},
        {"changeset", "submit", "-m", "t"}}) {
    auto r = run(args, work / "layers");
    EXPECT_EQ(r.exit_code, 1) << args[0];
    EXPECT_EQ(r.err, "error: layers/big.toml: file is 3000000 bytes, the limit is 1048576\n") << args[0];
  }
  EXPECT_TRUE(server.requests().empty());
  // At the limit the file is sent.
  write_file(work / "layers/big.toml", std::string(1048576, '#'));
  server.on("POST", "/api/v1/preview/validate", Reply::json(200, {{"ok", true}}));
  EXPECT_EQ(run({"validate"}).exit_code, 0);
  EXPECT_EQ(server.count("POST", "/api/v1/preview/validate"), 1u);
}

}  // namespace
}  // namespace kl::e2e
