// The kelvactl binary end to end: start-up, login and contexts over HTTP and
// HTTPS, the configuration file, error reports and exit codes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "kl-core/json.hpp"
#include "tests/e2e/child.hpp"
#include "tests/fake-server/fake_server.hpp"

namespace kl::e2e {
namespace {

namespace fs = std::filesystem;
using fake_server::FakeServer;
using fake_server::Options;
using fake_server::Reply;

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

class Kelvactl : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "kl-e2e-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root = tmpl;
    fs::create_directories(root / "home");
    fs::create_directories(root / "work");
    env = child_environment(root);
  }
  void TearDown() override { fs::remove_all(root); }

  ChildResult run(std::vector<std::string> args, std::string stdin_text = "") {
    return run_child(KELVACTL_BINARY, args, env, stdin_text, (root / "work").string());
  }
  fs::path config_file() const { return root / "config" / "kelvactl" / "config.toml"; }

  fs::path root;
  std::map<std::string, std::string> env;
};

TEST_F(Kelvactl, VersionAndHelp) {
  auto v = run({"--version"});
  EXPECT_EQ(v.exit_code, 0);
  EXPECT_EQ(v.out, "kelvactl 1.0.0-rc.3 (561c047a4220)\n");
  EXPECT_EQ(v.err, "");
  auto h = run({"--help"});
  EXPECT_EQ(h.exit_code, 0);
  EXPECT_NE(h.out.find("Usage: kelvactl"), std::string::npos);
  EXPECT_EQ(h.err, "");
}

std::size_t longest_line(const std::string& text) {
  std::size_t longest = 0;
  for (std::size_t start = 0; start < text.size();) {
    auto end = std::min(text.find('\n', start), text.size());
    longest = std::max(longest, end - start);
    start = end + 1;
  }
  return longest;
}

// Help is laid out for the terminal that shows it (standard output for
// --help, standard error for help shown as a usage error), and for 80
// columns anywhere else, whatever COLUMNS says.
TEST_F(Kelvactl, HelpFitsItsTerminalAndEightyColumnsElsewhere) {
  const std::string kind80 =
      "      --kind <KIND>        Agent kind (needed when the host has agents of\n"
      "                           several kinds) [possible values: telegraf,\n";
  const std::string kind60 =
      "      --kind <KIND>        Agent kind (needed when the host\n"
      "                           has agents of several kinds)\n";
  const std::string kind200 =
      "      --kind <KIND>        Agent kind (needed when the host has agents of several kinds) "
      "[possible values: telegraf, elastic-agent, kelvane-agent, vector]\n";
  const std::string wait80 =
      "  wait                     Wait until the rollout completes (exit 0), halts or\n";
  const std::string wait60 = "  wait                     Wait until the rollout completes\n";
  const std::string cwd = (root / "work").string();
  env["COLUMNS"] = "200";
  struct Case {
    std::vector<std::string> args;
    Terminals terminals;
    bool on_stdout;
    std::string holds;
    std::size_t width;  // no line is longer
  };
  const Case cases[] = {
      {{"agent", "show", "--help"}, {}, true, kind80, 80},
      {{"agent", "show", "--help"}, {.out = true, .columns = 60}, true, kind60, 60},
      {{"agent", "show", "--help"}, {.out = true, .columns = 200}, true, kind200, 200},
      {{"agent", "show", "--help"}, {.out = true}, true, kind80, 80},
      {{"agent", "show", "--help"}, {.err = true, .columns = 200}, true, kind80, 80},
      {{"rollout"}, {.err = true, .columns = 60}, false, wait60, 60},
      {{"rollout"}, {.out = true, .columns = 60}, false, wait80, 80},
  };
  for (const auto& c : cases) {
    auto r = run_child(KELVACTL_BINARY, c.args, env, "", cwd, c.terminals);
    const std::string& page = c.on_stdout ? r.out : r.err;
    const std::string& other = c.on_stdout ? r.err : r.out;
    SCOPED_TRACE(c.args[0] + " with columns " + std::to_string(c.terminals.columns));
    EXPECT_EQ(r.exit_code, c.on_stdout ? 0 : 2);
    EXPECT_EQ(other, "");
    EXPECT_NE(page.find(c.holds), std::string::npos) << page;
    EXPECT_LE(longest_line(page), c.width) << page;
  }
}

TEST_F(Kelvactl, ParseFailuresGoToStandardErrorWithExitCode2) {
  for (std::vector<std::string> args : {std::vector<std::string>{}, {"context"}, {"no-such-command"},
                                        {"login"}, {"-o", "yaml", "context", "list"}}) {
    auto r = run(args);
    EXPECT_EQ(r.exit_code, 2) << (args.empty() ? "(none)" : args[0]);
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(r.err.empty());
  }
}

TEST_F(Kelvactl, LoginAndContextsOverHttp) {
  FakeServer server;
  server.on("GET", "/api/v1/tenant", Reply::json(200, {{"name", "acme"}}));
  auto login = run({"login", server.url(), "--context", "dev"}, "tok-e2e\n");
  ASSERT_EQ(login.exit_code, 0) << login.err;
  EXPECT_EQ(login.out, "logged in to " + server.url() + " as context dev\n");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(*server.requests()[0].header("authorization"), "Bearer tok-e2e");

  struct stat st {};
  ASSERT_EQ(::stat(config_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string text = slurp(config_file());
  EXPECT_NE(text.find("current = \"dev\""), std::string::npos) << text;
  EXPECT_NE(text.find("token = \"tok-e2e\""), std::string::npos) << text;

  env["KELVACTL_TOKEN"] = "tok-2";
  ASSERT_EQ(run({"login", server.url() + "/", "--context", "prod"}).exit_code, 0);
  auto list = run({"context", "list"});
  EXPECT_EQ(list.exit_code, 0);
  EXPECT_EQ(list.out, "CURRENT  NAME  SERVER\n         dev   " + server.url() + "\n*        prod  " + server.url() + "\n");
  auto use = run({"context", "use", "dev"});
  EXPECT_EQ(use.exit_code, 0);
  EXPECT_EQ(use.out, "switched to context dev\n");
  auto show = run({"context", "show", "-o", "json"});
  ASSERT_EQ(show.exit_code, 0) << show.err;
  auto shown = core::JsonValue::parse(show.out);
  EXPECT_EQ(shown["name"], "dev");
  EXPECT_EQ(show.out.find("tok-e2e"), std::string::npos);
  auto removed = run({"context", "remove", "prod"});
  EXPECT_EQ(removed.exit_code, 0);
  auto missing = run({"context", "use", "prod"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.err, "error: no context \"prod\" in " + config_file().string() + "\n");
}

TEST_F(Kelvactl, LoginOverHttpsWithAPrivateCa) {
  FakeServer server(Options::https());
  server.on("GET", "/api/v1/tenant", Reply::json(200, {}));
  env["KELVACTL_TOKEN"] = "t";
  auto untrusted = run({"login", server.url()});
  EXPECT_EQ(untrusted.exit_code, 1);
  EXPECT_TRUE(untrusted.err.starts_with("error: GET " + server.url() + "/api/v1/tenant: ")) << untrusted.err;
  EXPECT_FALSE(fs::exists(config_file()));

  fs::copy_file(FakeServer::ca_cert_file(), root / "work" / "ca.pem");
  auto trusted = run({"login", server.url(), "--ca-cert", "ca.pem"});
  ASSERT_EQ(trusted.exit_code, 0) << trusted.err;
  EXPECT_NE(slurp(config_file()).find("ca_cert = \"" + (root / "work" / "ca.pem").string() + "\""),
            std::string::npos);
  EXPECT_EQ(server.count("GET", "/api/v1/tenant"), 1u);
}

TEST_F(Kelvactl, ConfigFileFromKelvactlConfig) {
  FakeServer server;
  server.on("GET", "/api/v1/tenant", Reply::json(200, {}));
  env["KELVACTL_TOKEN"] = "t";
  env["KELVACTL_CONFIG"] = "my.toml";  // relative to the working directory
  ASSERT_EQ(run({"login", server.url(), "--context", "x"}).exit_code, 0);
  EXPECT_TRUE(fs::exists(root / "work" / "my.toml"));
  EXPECT_FALSE(fs::exists(config_file()));
}

TEST_F(Kelvactl, ApiErrorsWithDiagnosticsAndExitCodes) {
  const core::JsonValue body{{"title", "Unprocessable"},
                             {"code", "spec.invalid"},
                             {"diagnostics",
                              {{{"level", "spec"}, {"severity", "error"}, {"code", "spec.invalid_name"},
                                {"message", "m"}, {"path", "metadata.name"}},
                               {"schema", "warning", "s.w", "n", "a.toml"}}}};
  FakeServer server;
  server.on("GET", "/api/v1/tenant", Reply::json(422, body));
  env["KELVACTL_TOKEN"] = "t";
  auto table = run({"login", server.url()});
  EXPECT_EQ(table.exit_code, 3);
  EXPECT_EQ(table.out, "");
  EXPECT_EQ(table.err,
            "error: 422 Unprocessable (spec.invalid)\n"
            "  error [spec] metadata.name: m (spec.invalid_name)\n"
            "  warning [schema] a.toml: n (s.w)\n");
  auto json = run({"-o", "json", "login", server.url()});
  EXPECT_EQ(json.exit_code, 3);
  EXPECT_EQ(core::JsonValue::parse(json.out), body);
  EXPECT_EQ(json.err, table.err);

  FakeServer failing;
  failing.on("GET", "/api/v1/tenant", Reply::text(500, "oops"));
  auto plain = run({"login", failing.url()});
  EXPECT_EQ(plain.exit_code, 1);
  EXPECT_EQ(plain.err, "error: 500 oops\n");
}

TEST_F(Kelvactl, MissingTokenFailsBeforeAnyRequest) {
  FakeServer server;
  env["KELVACTL_SERVER"] = server.url();
  // The first of these commands that this build carries out.
  for (std::vector<std::string> args : {std::vector<std::string>{"hosts"}, {"log"}}) {
    auto r = run(args);
    if (r.err.find("is not available in this build") != std::string::npos) continue;
    EXPECT_EQ(r.exit_code, 1) << args[0];
    EXPECT_EQ(r.err, "error: no API token configured (run `kelvactl login SERVER` or set KELVACTL_TOKEN)\n");
    EXPECT_EQ(server.requests().size(), 0u);
    return;
  }
  GTEST_SKIP() << "no command that sends a request is built yet";
}

// libcurl is opened by the first request: a command that sends none works
// without it, one that sends fails with one line, after the checks that need
// no library.
TEST_F(Kelvactl, BrokenLibraryFailsOnlyTheCommandsThatUseIt) {
  fs::create_directories(root / "lib");
  std::ofstream(root / "lib" / KL_LIBCURL_SONAME) << "not a library";
  env["LD_LIBRARY_PATH"] = (root / "lib").string();
  FakeServer server;
  env["KELVACTL_SERVER"] = server.url();

  auto version = run({"--version"});
  EXPECT_EQ(version.exit_code, 0) << version.err;
  auto contexts = run({"context", "list"});
  EXPECT_EQ(contexts.exit_code, 0) << contexts.err;
  auto no_token = run({"log"});
  if (no_token.err.find("is not available in this build") != std::string::npos) GTEST_SKIP() << "log not built";
  EXPECT_EQ(no_token.err, "error: no API token configured (run `kelvactl login SERVER` or set KELVACTL_TOKEN)\n");

  env["KELVACTL_TOKEN"] = "t";
  auto r = run({"log"});
  EXPECT_EQ(r.exit_code, 127);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error: cannot load a library this command needs: " + (root / "lib" / KL_LIBCURL_SONAME).string() +
                       ": file too short\n");
  EXPECT_EQ(server.requests().size(), 0u);
}

TEST_F(Kelvactl, DeeplyNestedAnswerIsAnErrorNotACrash) {
  FakeServer server;
  const std::string deep = "{\"items\":[{\"revision\":1,\"message\":" + std::string(100000, '[') +
                           std::string(100000, ']') + "}]}";
  server.on("GET", "/api/v1/spec/revisions", Reply::text(200, deep, "application/json"));
  env["KELVACTL_SERVER"] = server.url();
  env["KELVACTL_TOKEN"] = "t";
  auto r = run({"log"});
  if (r.err.find("is not available in this build") != std::string::npos) GTEST_SKIP() << "log not built";
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "error: GET " + server.requests()[0].target + ": the answer is nested more than 512 levels deep\n");
}

// A server that stalls mid-answer ends the command with libcurl's words at
// the low-speed limit, which a test-only setting lowers to one second.
TEST_F(Kelvactl, AStalledAnswerEndsAtTheLowSpeedLimit) {
  FakeServer server;
  server.on("POST", "/api/v1/tokens", Reply::json(201, {{"token", std::string(100, 'x')}}).dripping(std::chrono::milliseconds{200}));
  env["KELVACTL_SERVER"] = server.url();
  env["KELVACTL_TOKEN"] = "t";
  env["KELVACTL_TEST_LOW_SPEED_SECONDS"] = "1";
  auto r = run({"token", "create", "ci"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "error: POST " + server.url() +
                       "/api/v1/tokens: Operation too slow. Less than 1024 bytes/sec transferred the last 1 seconds\n");
  EXPECT_EQ(server.count("POST", "/api/v1/tokens"), 1u);
}

TEST_F(Kelvactl, EndlessTokenInputIsAnErrorNotAnAbort) {
  const std::string script = "'" + std::string(KELVACTL_BINARY) + "' login http://127.0.0.1:1 < /dev/zero";
  auto r = run_child("/bin/sh", {"-c", script}, env, "", (root / "work").string());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "error: reading the token from standard input: a line of standard input is longer than 16777216 bytes\n");
}

TEST_F(Kelvactl, ClosedStandardOutputIsAnErrorNotACrash) {
  // The reader of the pipe is gone before kelvactl writes: the write fails
  // with a broken pipe and the process ends normally rather than by SIGPIPE.
  const std::string script = "{ sleep 0.2; '" + std::string(KELVACTL_BINARY) + "' --help; echo \"rc=$?\" >&2; } | true";
  auto r = run_child("/bin/sh", {"-c", script}, env, "", (root / "work").string());
  EXPECT_TRUE(r.err == "rc=0\n" || r.err == "rc=1\n") << r.err;
}

// A standard descriptor closed at start stays unusable: no file or socket
// opened later takes its number. A command that gets a token once refuses
// before asking for it; any other fails at its first use of the descriptor.
TEST_F(Kelvactl, ClosedStandardDescriptorsAreNeverReused) {
  FakeServer server;
  server.on("POST", "/api/v1/tokens", Reply::json(201, {{"id", "tk1"}, {"name", "ci"}, {"token", "kt_secret"}}));
  server.on("POST", "/api/v1/enrollment-tokens", Reply::json(201, {{"id", "e1"}, {"token", "et_secret"}}));
  server.on("POST", "/api/v1/secrets/db/versions", Reply::json(201, {{"version", 2}}));
  server.on("GET", "/api/v1/hosts/web-1",
            Reply::json(200, {{"name", "web-1"}, {"agents", {{{"id", "a1"}, {"kind", "telegraf"}}}}}));
  server.on("GET", "/api/v1/agents/a1", Reply::json(200, {{"id", "a1"}, {"kind", "telegraf"}}));
  env["KELVACTL_SERVER"] = server.url();
  env["KELVACTL_TOKEN"] = "t";
  const std::string refused = "error: standard output is closed: the token would be lost; nothing was sent\n";
  const auto enroll = [&](const std::string& kind) {
    return "agent enroll " + kind + " --agent-url " + server.url() + " --hostname h1 --token et";
  };
  struct Case {
    std::string redirect;  // the shell's redirections of kelvactl's descriptors
    std::string args;
    std::string err;
    std::size_t requests;
  };
  const Case cases[] = {
      {">&-", "token create ci", refused, 0},
      {">&-", "-o json token create ci", refused, 0},
      {">&-", "token create ci --service-account deploy", refused, 0},
      {">&-", "enrollment-token create edge --kind telegraf", refused, 0},
      {">&-", enroll("telegraf"), refused, 0},
      {">&-", enroll("helper"), refused, 0},
      {">&- 2>&-", "token create ci", "", 0},
      {"<&-", "secret set db", "error: Bad file descriptor\n", 0},
      {">&-", "agent show web-1", "error: Bad file descriptor\n", 2},
  };
  for (const Case& c : cases) {
    server.clear_requests();
    const std::string script = "exec '" + std::string(KELVACTL_BINARY) + "' " + c.args + " " + c.redirect;
    auto r = run_child("/bin/sh", {"-c", script}, env, "", (root / "work").string());
    EXPECT_EQ(r.exit_code, 1) << script;
    EXPECT_EQ(r.out, "") << script;
    EXPECT_EQ(r.err, c.err) << script;
    EXPECT_EQ(server.requests().size(), c.requests) << script;
  }
}

// Server text reaches a terminal only escaped; through a pipe every byte
// stays as the server sent it.
TEST_F(Kelvactl, ServerTextIsEscapedOnATerminalOnly) {
  const std::string hostile = "evil\x1b]0;title\x07\x1b[2J\nr9  forged\xe2\x80\xae";
  FakeServer server;
  server.on("GET", "/api/v1/spec/revisions",
            Reply::json(200, {{"items", {{{"revision", 3}, {"created_by", "ann"}, {"message", hostile}}}}}));
  server.on("GET", "/api/v1/tenant",
            Reply::json(422, {{"title", "Bad"}, {"detail", "line one\r\nerror: forged"}, {"code", "x\x1b[1m"}}));
  env["KELVACTL_SERVER"] = server.url();
  env["KELVACTL_TOKEN"] = "t";

  auto piped = run({"log"});
  EXPECT_EQ(piped.exit_code, 0);
  EXPECT_EQ(piped.out,
            "REVISION  CREATED  AUTHOR  CHANGE SET  MESSAGE\n"
            "r3        -        ann     -           " + hostile + "\n");
  auto tty = run_child(KELVACTL_BINARY, {"log"}, env, "", (root / "work").string(), {.out = true, .err = true});
  EXPECT_EQ(tty.exit_code, 0);
  EXPECT_EQ(tty.out,
            "REVISION  CREATED  AUTHOR  CHANGE SET  MESSAGE\n"
            "r3        -        ann     -           evil\\u{1b}]0;title\\u{7}\\u{1b}[2J\\nr9  forged\\u{202e}\n");

  auto error_piped = run({"login", server.url()});
  EXPECT_EQ(error_piped.exit_code, 3);
  EXPECT_EQ(error_piped.err, "error: 422 line one\r\nerror: forged (x\x1b[1m)\n");
  auto error_tty = run_child(KELVACTL_BINARY, {"login", server.url()}, env, "", (root / "work").string(),
                             {.out = false, .err = true});
  EXPECT_EQ(error_tty.exit_code, 3);
  EXPECT_EQ(error_tty.err, "error: 422 line one\\r\\nerror: forged (x\\u{1b}[1m)\n");

  auto json_tty = run_child(KELVACTL_BINARY, {"-o", "json", "log"}, env, "", (root / "work").string(),
                            {.out = true, .err = false});
  EXPECT_EQ(core::JsonValue::parse(json_tty.out)["items"][0]["message"], hostile);
  EXPECT_NE(json_tty.out.find("\\u202e"), std::string::npos);

  // A one-line field of every detail view keeps its line feed and tab
  // escaped on a terminal, so a server's text cannot forge the lines below
  // it; through a pipe the bytes are the server's. Content stays a block.
  const std::string forged = "x\nowner:     ops\tz";
  const std::string escaped = "x\\nowner:     ops\\tz";
  const std::string uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
  using core::JsonValue;
  struct Route {
    std::string target;
    JsonValue body;
  };
  const JsonValue host = {{"name", "web-1"}, {"agents", {{{"id", "a1"}, {"kind", "telegraf"}}}}};
  const struct {
    std::vector<std::string> args;
    std::vector<Route> routes;
    bool block = false;  // the value is content: the same bytes on a terminal
  } cases[] = {
      {{"host", "show", "web-1"},
       {{"/api/v1/hosts/web-1", {{"name", "web-1"}, {"kind", forged}}},
        {"/api/v1/spec/revisions/latest/files", {{"items", JsonValue::array()}}}}},
      {{"agent", "show", "web-1"},
       {{"/api/v1/hosts/web-1", host}, {"/api/v1/agents/a1", {{"id", "a1"}, {"health", forged}}}}},
      {{"team", "show", uuid}, {{"/api/v1/teams/" + uuid, {{"slug", "ops"}, {"display_name", forged}}}}},
      {{"tenant", "show"}, {{"/api/v1/tenant", {{"slug", "acme"}, {"state", forged}}}}},
      {{"platform", "tenant", "show", uuid}, {{"/api/v1/platform/tenants/" + uuid, {{"slug", forged}}}}},
      {{"changeset", "show", "12"},
       {{"/api/v1/change-sets/12", {{"number", 12}, {"author", forged}}},
        {"/api/v1/change-sets/12/reviews", {{"items", JsonValue::array()}}}}},
      {{"rollout", "show", "RO-3"}, {{"/api/v1/rollouts/RO-3", {{"number", 3}, {"policy", forged}}}}},
      {{"rollout", "wait", "RO-3"},
       {{"/api/v1/rollouts/RO-3", {{"number", 3}, {"state", "completed"}, {"created_by", forged}}}}},
      {{"secret", "show", "db"}, {{"/api/v1/secrets/db", {{"name", "db"}, {"description", forged}}}}},
      {{"journey", "show", "j"}, {{"/api/v1/journeys/j", {{"name", "j"}, {"owner", forged}}}}},
      {{"journey", "run-show", "R1"}, {{"/api/v1/journey-runs/R1", {{"id", "R1"}, {"runner", forged}}}}},
      {{"catalog", "show", "telegraf", "inputs.cpu"},
       {{"/api/v1/catalog/bundles", {{"items", {{{"agent_kind", "telegraf"}, {"version", "1.30.0"}}}}}},
        {"/api/v1/catalog/telegraf/1.30.0/plugins/inputs/cpu",
         {{"section", "inputs"}, {"plugin", "cpu"}, {"description", forged}}}}},
      {{"agent", "config", "web-1"},
       {{"/api/v1/hosts/web-1", host}, {"/api/v1/agents/a1/config", {{"content", "[agent]\n\tinterval = \"1s\"\n"}}}},
       true},
  };
  for (const auto& c : cases) {
    const std::string name = c.args[0] + " " + c.args[1];
    FakeServer views;
    for (const Route& route : c.routes) views.on("GET", route.target, Reply::json(200, route.body));
    env["KELVACTL_SERVER"] = views.url();
    auto view_piped = run(c.args);
    ASSERT_EQ(view_piped.exit_code, 0) << name << ": " << view_piped.err;
    auto view_tty = run_child(KELVACTL_BINARY, c.args, env, "", (root / "work").string(), {.out = true});
    ASSERT_EQ(view_tty.exit_code, 0) << name << ": " << view_tty.err;
    if (c.block) {
      EXPECT_EQ(view_piped.out, c.routes.back().body["content"]) << name;
      EXPECT_EQ(view_tty.out, view_piped.out) << name;
      continue;
    }
    const std::size_t at = view_piped.out.find(forged);
    ASSERT_NE(at, std::string::npos) << name << ":\n" << view_piped.out;
    std::string expected = view_piped.out;
    expected.replace(at, forged.size(), escaped);
    EXPECT_EQ(view_tty.out, expected) << name;
  }
}

TEST_F(Kelvactl, MibCellsAreEscapedOnATerminal) {
  const std::string mib =
      "TEST-MIB DEFINITIONS ::= BEGIN\n"
      "IMPORTS enterprises, OBJECT-TYPE, Integer32 FROM SNMPv2-SMI;\n"
      "x OBJECT-TYPE SYNTAX Integer32 UNITS \"sec\x1b[2J\nforged\" MAX-ACCESS read-only STATUS current\n"
      "  DESCRIPTION \"d\" ::= { enterprises 1 }\n"
      "END\n";
  std::ofstream(root / "work" / "TEST-MIB.txt", std::ios::binary) << mib;
  auto piped = run({"mib", "TEST-MIB.txt"});
  EXPECT_EQ(piped.exit_code, 0);
  EXPECT_EQ(piped.out,
            "NAME  OID            KIND    SYNTAX     ACCESS     UNITS\n"
            "x     1.3.6.1.4.1.1  scalar  Integer32  read-only  sec\x1b[2J\nforged\n");
  auto tty = run_child(KELVACTL_BINARY, {"mib", "TEST-MIB.txt"}, env, "", (root / "work").string(), {.out = true});
  EXPECT_EQ(tty.exit_code, 0);
  EXPECT_EQ(tty.out,
            "NAME  OID            KIND    SYNTAX     ACCESS     UNITS\n"
            "x     1.3.6.1.4.1.1  scalar  Integer32  read-only  sec\\u{1b}[2J\\nforged\n");
}

TEST_F(Kelvactl, LoginOverPlainHttpToAnotherHostIsRefusedBeforeSending) {
  env["KELVACTL_TOKEN"] = "t";
  auto r = run({"login", "http://kelvane.example.invalid:8080"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "error: refusing to send the API token over plain HTTP to kelvane.example.invalid; use https://\n");
  EXPECT_FALSE(fs::exists(config_file()));
}

}  // namespace
}  // namespace kl::e2e
