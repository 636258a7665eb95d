// The top-level run in-process: login and context commands against the fake
// server, the configuration file, error reports and exit codes.
#include "kelvactl/run.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "kelvactl/config.hpp"
#include "kelvactl/contexts.hpp"
#include "kl-commands/api/request.hpp"
#include "kl-commands/output/print.hpp"
#include "kl-commands/record/api_error.hpp"
#include "kl-io/fs.hpp"
#include "tests/fake-server/fake_server.hpp"

namespace kelvactl {
namespace {

namespace fs = std::filesystem;
using kl::fake_server::FakeServer;
using kl::fake_server::Options;
using kl::fake_server::Reply;

class Run : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "kl-run-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    home = tmpl;
    env["HOME"] = home.string();
    env["XDG_CONFIG_HOME"] = (home / "xdg").string();
  }
  void TearDown() override { fs::remove_all(home); }

  int run(std::vector<std::string> args, std::string stdin_text = "") {
    out.clear();
    err.clear();
    kl::io::StringReader in(std::move(stdin_text));
    Process p;
    p.args = std::move(args);
    p.cwd = home;
    p.env = [this](const char* name) -> std::optional<std::string> {
      auto it = env.find(name);
      if (it == env.end() || it->second.empty()) return std::nullopt;
      return it->second;
    };
    p.out = &out;
    p.err = &err;
    p.in = &in;
    p.stdout_columns = stdout_columns;
    p.stderr_columns = stderr_columns;
    p.sleep = [](std::chrono::milliseconds) {};
    return run_cli(p);
  }
  fs::path config_file() const { return home / "xdg" / "kelvactl" / "config.toml"; }
  Config config() const { return load_config(config_file()).value(); }

  fs::path home;
  std::map<std::string, std::string> env;
  kl::io::StringWriter out, err;
  std::size_t stdout_columns = 0, stderr_columns = 0;  // 0: no terminal
};

TEST_F(Run, VersionAndHelpGoToStandardOutputUsageErrorsToStandardError) {
  EXPECT_EQ(run({"--version"}), 0);
  EXPECT_EQ(out.text(), "kelvactl 1.0.0-rc.3 (561c047a4220)\n");
  EXPECT_EQ(err.text(), "");
  EXPECT_EQ(run({}), 2);
  EXPECT_EQ(out.text(), "");
  EXPECT_EQ(err.text(), "Usage: kelvactl [OPTIONS] <COMMAND> (80 columns)\n");
}

TEST_F(Run, HelpIsLaidOutForTheTerminalOfItsOwnStream) {
  struct Case {
    std::vector<std::string> args;
    std::size_t stdout_columns, stderr_columns;
    int code;
    std::string out, err;
  };
  const std::string page = "Usage: kelvactl [OPTIONS] <COMMAND> (";
  const Case cases[] = {
      {{"--help"}, 0, 0, 0, page + "80 columns)\n", ""},
      {{"--help"}, 60, 0, 0, page + "60 columns)\n", ""},
      {{"--help"}, 0, 200, 0, page + "80 columns)\n", ""},
      {{"--help"}, 200, 60, 0, page + "200 columns)\n", ""},
      {{}, 200, 0, 2, "", page + "80 columns)\n"},
      {{}, 0, 60, 2, "", page + "60 columns)\n"},
  };
  for (const auto& c : cases) {
    stdout_columns = c.stdout_columns;
    stderr_columns = c.stderr_columns;
    EXPECT_EQ(run(c.args), c.code);
    EXPECT_EQ(out.text(), c.out) << c.stdout_columns << " " << c.stderr_columns;
    EXPECT_EQ(err.text(), c.err) << c.stdout_columns << " " << c.stderr_columns;
  }
}

TEST_F(Run, LoginOverHttpChecksTheServerThenStoresTheContext) {
  FakeServer server;
  server.on("GET", "/api/v1/tenant", Reply::json(200, {{"name", "acme"}}));
  env["KELVACTL_TOKEN"] = "tok-1";
  ASSERT_EQ(run({"login", server.url() + "/", "--context", "dev"}), 0) << err.text();
  EXPECT_EQ(out.text(), "logged in to " + server.url() + " as context dev\n");
  auto sent = server.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].target, "/api/v1/tenant");
  EXPECT_EQ(*sent[0].header("authorization"), "Bearer tok-1");

  Config c = config();
  EXPECT_EQ(c.current, "dev");
  EXPECT_EQ(c.contexts.at("dev"), (Context{server.url(), "tok-1", std::nullopt}));
  struct stat st {};
  ASSERT_EQ(::stat(config_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Run, LoginReadsTheTokenFromStandardInputAndNamesTheContextAfterTheHost) {
  FakeServer server;
  server.on("GET", "/api/v1/tenant", Reply::json(200, {}));
  ASSERT_EQ(run({"login", server.url()}, "tok-2\r\nignored\n"), 0) << err.text();
  EXPECT_EQ(*server.requests().at(0).header("authorization"), "Bearer tok-2");
  EXPECT_EQ(config().contexts.at("127.0.0.1").token, "tok-2");
  EXPECT_EQ(config().current, "127.0.0.1");

  EXPECT_EQ(run({"login", server.url()}, ""), 1);
  EXPECT_EQ(err.text(), "error: no API token given (set KELVACTL_TOKEN or write it on standard input)\n");
}

TEST_F(Run, FailedLoginStoresNothing) {
  FakeServer server;
  server.on("GET", "/api/v1/tenant", Reply::json(401, {{"title", "Unauthorized"}, {"code", "unauthenticated"}}));
  env["KELVACTL_TOKEN"] = "bad";
  EXPECT_EQ(run({"login", server.url()}), 1);
  EXPECT_EQ(err.text(), "error: 401 Unauthorized (unauthenticated)\n");
  EXPECT_FALSE(fs::exists(config_file()));
  EXPECT_EQ(run({"login", "ftp://x"}), 1);
  EXPECT_EQ(err.text(), "error: server \"ftp://x\" is not an http:// or https:// URL\n");
  EXPECT_EQ(run({"login", server.url() + "?x=1"}), 1);
  EXPECT_EQ(err.text(), "error: server \"" + server.url() + "?x=1\" must not have a query or fragment\n");
  EXPECT_EQ(run({"login", server.url() + "/#f"}), 1);
  EXPECT_EQ(server.count("GET", "/api/v1/tenant"), 1u);
}

TEST_F(Run, LoginOverHttpsWithAPrivateCa) {
  FakeServer server(Options::https());
  server.on("GET", "/api/v1/tenant", Reply::json(200, {}));
  env["KELVACTL_TOKEN"] = "t";
  EXPECT_EQ(run({"login", server.url(), "--context", "tls"}), 1);
  EXPECT_TRUE(err.text().starts_with("error: GET " + server.url() + "/api/v1/tenant: ")) << err.text();
  EXPECT_FALSE(fs::exists(config_file()));

  ASSERT_EQ(run({"login", server.url(), "--context", "tls", "--ca-cert", FakeServer::ca_cert_file().string()}), 0)
      << err.text();
  EXPECT_EQ(config().contexts.at("tls").ca_cert, FakeServer::ca_cert_file().string());

  EXPECT_EQ(run({"login", server.url(), "--ca-cert", "missing.pem"}), 1);
  EXPECT_EQ(err.text(), "error: reading " + (home / "missing.pem").string() + ": No such file or directory\n");
}

TEST_F(Run, ContextCommands) {
  FakeServer server;
  server.on("GET", "/api/v1/tenant", Reply::json(200, {}));
  env["KELVACTL_TOKEN"] = "secret-token";

  ASSERT_EQ(run({"context", "list"}), 0);
  EXPECT_EQ(out.text(), "");
  EXPECT_EQ(err.text(), "no contexts (run `kelvactl login SERVER` first)\n");
  ASSERT_EQ(run({"login", server.url(), "--context", "a"}), 0);
  ASSERT_EQ(run({"login", server.url(), "--context", "b"}), 0);
  ASSERT_EQ(run({"context", "list"}), 0);
  EXPECT_EQ(out.text(), "CURRENT  NAME  SERVER\n         a     " + server.url() + "\n*        b     " + server.url() + "\n");
  ASSERT_EQ(run({"-o", "json", "context", "list"}), 0);
  EXPECT_EQ(out.text().find("secret-token"), std::string::npos);
  auto listed = kl::core::JsonValue::parse(out.text());
  EXPECT_EQ(listed["current"], "b");
  EXPECT_EQ(listed["contexts"].size(), 2u);

  ASSERT_EQ(run({"context", "use", "a"}), 0);
  EXPECT_EQ(out.text(), "switched to context a\n");
  EXPECT_EQ(config().current, "a");
  ASSERT_EQ(run({"context", "show"}), 0);
  EXPECT_NE(out.text().find(server.url()), std::string::npos);
  EXPECT_EQ(out.text().find("secret-token"), std::string::npos);
  ASSERT_EQ(run({"--context", "b", "-o", "json", "context", "show"}), 0);
  EXPECT_EQ(kl::core::JsonValue::parse(out.text())["name"], "b");

  EXPECT_EQ(run({"context", "use", "zz"}), 1);
  EXPECT_EQ(err.text(), "error: no context \"zz\" in " + config_file().string() + "\n");
  ASSERT_EQ(run({"context", "remove", "a"}), 0);
  EXPECT_EQ(out.text(), "removed context a\n");
  EXPECT_EQ(config().current, std::nullopt);
  EXPECT_EQ(config().contexts.size(), 1u);
  EXPECT_EQ(run({"context", "show"}), 1);
  EXPECT_EQ(err.text(), "error: no current context (run `kelvactl login SERVER` or `kelvactl context use NAME`)\n");
}

TEST_F(Run, ConfigFileIsReplacedAtomicallyAndABrokenOneIsLeftAlone) {
  FakeServer server;
  server.on("GET", "/api/v1/tenant", Reply::json(200, {}));
  env["KELVACTL_TOKEN"] = "t";
  ASSERT_EQ(run({"login", server.url(), "--context", "a"}), 0);
  struct stat before {}, after {};
  ASSERT_EQ(::stat(config_file().c_str(), &before), 0);
  ::chmod(config_file().c_str(), 0644);
  ASSERT_EQ(run({"login", server.url(), "--context", "b"}), 0);
  ASSERT_EQ(::stat(config_file().c_str(), &after), 0);
  EXPECT_NE(before.st_ino, after.st_ino);  // a new file renamed over the old one
  EXPECT_EQ(after.st_mode & 0777, 0600u);  // tokens never end up readable by others
  EXPECT_EQ(std::distance(fs::directory_iterator(config_file().parent_path()), fs::directory_iterator()), 1);

  ASSERT_TRUE(kl::io::write_file_atomic(config_file(), "current = [\n").has_value());
  EXPECT_EQ(run({"context", "use", "a"}), 1);
  EXPECT_TRUE(err.text().starts_with("error: reading " + config_file().string() + ": ")) << err.text();
  EXPECT_EQ(kl::io::read_file(config_file()).value(), "current = [\n");
}

TEST_F(Run, ApiErrorsPrintDiagnosticsAndPickTheExitCode) {
  struct Case {
    int status;
    int exit;
  };
  const Case cases[] = {{409, 3}, {412, 3}, {422, 3}, {400, 1}, {410, 1}, {500, 1}};
  for (const auto& c : cases) {
    FakeServer server;
    server.on("GET", "/api/v1/tenant",
              Reply::json(c.status, {{"title", "T"},
                                     {"detail", "bad spec"},
                                     {"code", "spec.invalid"},
                                     {"diagnostics",
                                      {{{"level", "spec"}, {"severity", "error"}, {"code", "spec.invalid_name"},
                                        {"message", "m"}, {"file", "layers/a.toml"}, {"line", 12}}}}}));
    env["KELVACTL_TOKEN"] = "t";
    EXPECT_EQ(run({"-o", "json", "login", server.url()}), c.exit) << c.status;
    EXPECT_EQ(err.text(), "error: " + std::to_string(c.status) +
                  " bad spec (spec.invalid)\n  error [spec] layers/a.toml:12: m (spec.invalid_name)\n");
    auto body = kl::core::JsonValue::parse(out.text());
    EXPECT_EQ(body["code"], "spec.invalid");
  }
}

TEST_F(Run, CommandSettingsTakeTheEnvironmentOverTheChosenContext) {
  Config c;
  c.current = "a";
  c.contexts["a"] = Context{"https://a.test", "tok-a", std::nullopt};
  c.contexts["b"] = Context{"https://b.test", "tok-b", (home / "ca.pem").string()};
  ASSERT_TRUE(save_config(config_file(), c).has_value());
  const std::string pem_b = "-----BEGIN CERTIFICATE-----\nB\n-----END CERTIFICATE-----\n";
  const std::string pem_env = "-----BEGIN CERTIFICATE-----\nE\n-----END CERTIFICATE-----\n";
  ASSERT_TRUE(kl::io::write_file_atomic(home / "ca.pem", pem_b).has_value());
  ASSERT_TRUE(kl::io::write_file_atomic(home / "env.pem", pem_env).has_value());
  ASSERT_TRUE(kl::io::write_file_atomic(home / "key.pem", "-----BEGIN PRIVATE KEY-----\n").has_value());
  auto settings = [&](std::optional<std::string> flag) {
    Process p;
    p.cwd = home;
    p.env = [this](const char* name) -> std::optional<std::string> {
      auto it = env.find(name);
      if (it == env.end() || it->second.empty()) return std::nullopt;
      return it->second;
    };
    return resolve_settings(p, flag);
  };
  auto current = settings(std::nullopt);
  ASSERT_TRUE(current.has_value());
  EXPECT_EQ(current->server, "https://a.test");
  EXPECT_EQ(current->token, "tok-a");
  EXPECT_EQ(current->ca_pem, std::nullopt);

  env["KELVACTL_CONTEXT"] = "b";
  auto from_env = settings(std::nullopt);
  ASSERT_TRUE(from_env.has_value());
  EXPECT_EQ(from_env->token, "tok-b");
  EXPECT_EQ(from_env->ca_pem, pem_b);
  EXPECT_EQ(settings("a")->token, "tok-a");  // --context wins over KELVACTL_CONTEXT

  env["KELVACTL_SERVER"] = "https://env.test";
  env["KELVACTL_TOKEN"] = "tok-env";
  env["KELVACTL_CA_CERT"] = "env.pem";
  auto overridden = settings(std::nullopt);
  ASSERT_TRUE(overridden.has_value());
  EXPECT_EQ(overridden->server, "https://env.test");
  EXPECT_EQ(overridden->token, "tok-env");
  EXPECT_EQ(overridden->ca_pem, pem_env);
  env["KELVACTL_TOKEN"] = "";  // empty counts as unset
  EXPECT_EQ(settings(std::nullopt)->token, "tok-b");
  env["KELVACTL_SERVER"] = "";
  c.contexts["b"].server = "";
  c.contexts["b"].token = "";
  ASSERT_TRUE(save_config(config_file(), c).has_value());
  auto empty = settings(std::nullopt);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->server, std::nullopt);
  EXPECT_EQ(empty->token, std::nullopt);

  auto unknown = settings("zz");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().text(), "no context \"zz\" in " + config_file().string());
  env["KELVACTL_CA_CERT"] = "key.pem";
  auto not_pem = settings(std::nullopt);
  ASSERT_FALSE(not_pem.has_value());
  EXPECT_EQ(not_pem.error().text(), "reading " + (home / "key.pem").string() + ": no PEM certificate in it");
  env["KELVACTL_CA_CERT"] = "missing.pem";
  auto no_ca = settings(std::nullopt);
  ASSERT_FALSE(no_ca.has_value());
  EXPECT_EQ(no_ca.error().text(), "reading " + (home / "missing.pem").string() + ": No such file or directory");
}

TEST(ReportError, ChainUsageErrorsAndPlainErrors) {
  kl::io::StringWriter out, err;
  kl::record::Output o;
  o.out = &out;
  o.err = &err;
  o.json = true;
  auto usage = kl::core::Error::usage("bad selector").wrap("parsing --selector");
  report_error(o, usage);
  EXPECT_EQ(err.text(), "error: parsing --selector: bad selector\n");
  EXPECT_EQ(out.text(), "");
  EXPECT_EQ(kl::output::exit_code(usage), 2);
  kl::record::ApiError api;
  api.status = 409;
  api.title = "Conflict";
  auto wrapped = kl::api::api_error_to_error(api).wrap("merging CS-4");
  EXPECT_EQ(kl::output::exit_code(wrapped), 3);
  err.clear();
  report_error(o, wrapped);
  EXPECT_EQ(err.text(), "error: merging CS-4: 409 Conflict\n");
  EXPECT_EQ(out.text(), "");  // no body to print
}

// A huge detail is cut on a terminal only (at a character boundary); a pipe
// gets it whole.
TEST(ReportError, AHugeDetailIsCutOnATerminal) {
  kl::record::ApiError api;
  api.status = 500;
  api.title = "oops";
  api.detail = std::string(64 * 1024 - 1, 'a') + "\xc3\xa9" + std::string(9, 'b');
  const auto error = kl::api::api_error_to_error(api).wrap("listing hosts");
  kl::io::StringWriter out, err;
  kl::record::Output o;
  o.out = &out;
  o.err = &err;
  report_error(o, error);
  EXPECT_EQ(err.text(), "error: listing hosts: 500 " + *api.detail + "\n");
  err.clear();
  o.stderr_is_terminal = true;
  report_error(o, error);
  EXPECT_EQ(err.text(), "error: listing hosts: 500 " + std::string(64 * 1024 - 1, 'a') + " \u2026 (11 more bytes)\n");
}

}  // namespace
}  // namespace kelvactl
