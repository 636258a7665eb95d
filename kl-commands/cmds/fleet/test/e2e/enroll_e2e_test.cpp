// `agent enroll` end to end against the fake agent listener (HTTPS with the
// test CA, client certificates required), with no context, server or API
// token: the request, the files written and what is printed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "kl-commands/cmds/fleet/test/e2e/e2e_support.hpp"
#include "kl-core/json.hpp"
#include "tests/fake-server/fake_server.hpp"

namespace kl::e2e {
namespace {

namespace fs = std::filesystem;
using core::JsonValue;
using fake_server::FakeServer;
using fake_server::Options;
using fake_server::Reply;
using test_support::read_file;
using test_support::write_file;

unsigned mode_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

class EnrollE2e : public ::testing::Test {
 protected:
  void SetUp() override { kelvactl.env["KELVACTL_CA_CERT"] = FakeServer::ca_cert_file().string(); }

  // `agent enroll KIND` with the listener URL, the client identity, a host
  // name and a token, then `more`.
  ChildResult enroll(const std::string& kind, std::vector<std::string> more, bool json = false) {
    std::vector<std::string> args;
    if (json) args = {"-o", "json"};
    for (const std::string& a : {std::string("agent"), std::string("enroll"), kind, std::string("--agent-url"), listener.url(),
                                 std::string("--hostname"), std::string("h1"), std::string("--token"), std::string("et")}) {
      args.push_back(a);
    }
    if (with_identity) {
      for (const std::string& a : {std::string("--cert"), FakeServer::client_cert_file().string(), std::string("--key"),
                                   FakeServer::client_key_file().string()}) {
        args.push_back(a);
      }
    }
    args.insert(args.end(), more.begin(), more.end());
    return kelvactl.run(args);
  }

  std::size_t posts() const { return listener.count("POST", "/agent/v1/telegraf/enroll") +
                                     listener.count("POST", "/agent/v1/vector/enroll") +
                                     listener.count("POST", "/agent/v1/helper/enroll"); }

  FakeServer listener{Options::agent_listener()};
  Kelvactl kelvactl;
  bool with_identity = true;
};

TEST_F(EnrollE2e, TelegrafOutIsPrivateAndTheRequestIsTheListeners) {
  listener.on("POST", "/agent/v1/telegraf/enroll",
              Reply::json(200, {{"token", "t1"}, {"instance_id", "i1"}, {"pending_approval", true}}));
  const fs::path out = kelvactl.work / "env/kelvane.env";
  auto r = enroll("telegraf", {"--out", "env/kelvane.env"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "enrolled h1 as i1 (pending approval); wrote " + out.string() + "\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(out), "TELEGRAF_CONTROLLER_TOKEN=t1\nKELVANE_INSTANCE_ID=i1\n");
  EXPECT_EQ(mode_of(out), 0600u);

  const auto sent = listener.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].target, "/agent/v1/telegraf/enroll");
  EXPECT_TRUE(sent[0].client_cert_subject.has_value());
  EXPECT_EQ(JsonValue::parse(sent[0].body),
            JsonValue({{"arch", "x86_64"}, {"hostname", "h1"}, {"os", "linux"},
                       {"tls_cert", FakeServer::client_cert_file().lexically_normal().string()},
                       {"tls_key", FakeServer::client_key_file().lexically_normal().string()}}));
  std::vector<std::string> ours;
  for (const auto& [name, value] : sent[0].headers) {
    for (const char* h : {"content-type", "authorization", "accept", "idempotency-key"}) {
      if (name == h) ours.push_back(name + ": " + value);
    }
  }
  // (The server records headers sorted by name; their order is checked with a scripted transport.)
  EXPECT_EQ(ours, (std::vector<std::string>{"accept: application/json", "authorization: Bearer et",
                                            "content-type: application/json"}));

  // An existing file readable by others comes out private; -o json prints the answer.
  write_file(out, "old\n");
  fs::permissions(out, fs::perms(0644));
  auto again = enroll("telegraf", {"--out", out.string()}, true);
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(JsonValue::parse(again.out), JsonValue({{"instance_id", "i1"}, {"pending_approval", true}, {"token", "t1"}}));
  EXPECT_EQ(mode_of(out), 0600u);
  EXPECT_EQ(read_file(out), "TELEGRAF_CONTROLLER_TOKEN=t1\nKELVANE_INSTANCE_ID=i1\n");
}

TEST_F(EnrollE2e, EnvironmentTextToStandardOutputInBothModes) {
  listener.on("POST", "/agent/v1/helper/enroll", Reply::json(200, {{"token", "ht"}, {"instance_id", "hi"}}));
  listener.on("POST", "/agent/v1/telegraf/enroll", Reply::json(200, {{"env", "A=1\nB=2"}, {"token", "x"}}));
  const std::string helper_text =
      "KELVANE_SERVER_URL=" + listener.url() + "/\nKELVANE_HELPER_TOKEN=ht\nKELVANE_INSTANCE_ID=hi\n";
  for (bool json : {false, true}) {
    listener.clear_requests();
    // A trailing "/" of the URL stays in the file but is not doubled in the request.
    auto helper = kelvactl.run({json ? "--output=json" : "--output=table", "agent", "enroll", "helper", "--agent-url",
                                listener.url() + "/", "--hostname", "h1", "--token", "et", "--cert",
                                FakeServer::client_cert_file().string(), "--key", FakeServer::client_key_file().string()});
    ASSERT_EQ(helper.exit_code, 0) << helper.err;
    EXPECT_EQ(helper.out, helper_text);
    EXPECT_EQ(helper.err, "");
    ASSERT_EQ(listener.requests().size(), 1u);
    EXPECT_EQ(listener.requests()[0].target, "/agent/v1/helper/enroll");
    EXPECT_EQ(JsonValue::parse(listener.requests()[0].body),
              JsonValue({{"arch", "x86_64"}, {"hostname", "h1"}, {"os", "linux"}, {"version", "1.0.0-rc.3"}}));

    auto telegraf = enroll("telegraf", {}, json);
    ASSERT_EQ(telegraf.exit_code, 0) << telegraf.err;
    EXPECT_EQ(telegraf.out, "A=1\nB=2");
  }
  listener.on("POST", "/agent/v1/helper/enroll", Reply::json(200, {{"token", "a\nB=1"}}));
  auto broken = enroll("helper", {"--out", "h.env"});
  EXPECT_EQ(broken.exit_code, 1);
  EXPECT_EQ(broken.err, "error: the enrollment response's token holds a line break\n");
  EXPECT_EQ(broken.out, "");
  EXPECT_FALSE(fs::exists(kelvactl.work / "h.env"));
}

TEST_F(EnrollE2e, ReuseProbeKeepsTheFileUnlessTheCredentialIsRefused) {
  const fs::path out = kelvactl.work / "kelvane.env";
  const std::string kept = "X=1\nTELEGRAF_CONTROLLER_TOKEN= old \nKELVANE_INSTANCE_ID=i0\n";
  listener.on("POST", "/agent/v1/telegraf/enroll", Reply::json(200, {{"token", "new"}, {"instance_id", "i2"}}));
  for (int status : {403, 404, 500}) {
    write_file(out, kept);
    listener.clear_requests();
    listener.on("GET", "/agent/v1/telegraf/config", Reply::text(status, "no"));
    auto r = enroll("telegraf", {"--out", "kelvane.env", "--reuse"}, status == 500);
    ASSERT_EQ(r.exit_code, 0) << status << r.err;
    EXPECT_EQ(r.out, "h1 is still enrolled; kept " + out.string() + "\n") << status;
    EXPECT_EQ(read_file(out), kept);
    ASSERT_EQ(listener.requests().size(), 1u) << status;
    EXPECT_EQ(*listener.requests()[0].header("authorization"), "Bearer old");
    EXPECT_TRUE(listener.requests()[0].client_cert_subject.has_value());
  }
  listener.clear_requests();
  listener.on("GET", "/agent/v1/telegraf/config", Reply::text(401, ""));
  auto refused = enroll("telegraf", {"--out", "kelvane.env", "--reuse"});
  ASSERT_EQ(refused.exit_code, 0) << refused.err;
  EXPECT_EQ(read_file(out), "TELEGRAF_CONTROLLER_TOKEN=new\nKELVANE_INSTANCE_ID=i2\n");
  EXPECT_EQ(posts(), 1u);

  // No credential in the file, or no file: enroll without a probe.
  for (const char* text : {static_cast<const char*>("TELEGRAF_CONTROLLER_TOKEN=\n"), static_cast<const char*>(nullptr)}) {
    listener.clear_requests();
    fs::remove(out);
    if (text != nullptr) write_file(out, text);
    ASSERT_EQ(enroll("telegraf", {"--out", "kelvane.env", "--reuse"}).exit_code, 0);
    EXPECT_EQ(listener.count("GET", "/agent/v1/telegraf/config"), 0u);
    EXPECT_EQ(posts(), 1u);
  }

  // The Vector bootstrap's Bearer line is the credential.
  write_file(kelvactl.work / "vector.toml", "[sinks.k.request.headers]\n  Authorization = \"Bearer vtok\"\r\n");
  listener.clear_requests();
  listener.on("GET", "/agent/v1/vector/config", Reply::text(200, "{}"));
  auto vector = enroll("vector", {"--out", "vector.toml", "--reuse"});
  ASSERT_EQ(vector.exit_code, 0) << vector.err;
  EXPECT_EQ(*listener.requests().at(0).header("authorization"), "Bearer vtok");
  EXPECT_EQ(posts(), 0u);

  // A helper file is refused once it is readable.
  write_file(kelvactl.work / "helper.env", "KELVANE_HELPER_TOKEN=t\n");
  listener.clear_requests();
  auto helper = enroll("helper", {"--out", "helper.env", "--reuse"});
  EXPECT_EQ(helper.exit_code, 1);
  EXPECT_EQ(helper.err, "error: --reuse supports telegraf and vector\n");
  EXPECT_TRUE(listener.requests().empty());

  // A probe that gets no answer fails the command and enrolls nothing.
  write_file(out, kept);
  listener.on("GET", "/agent/v1/telegraf/config", Reply::dropped());
  auto dropped = enroll("telegraf", {"--out", "kelvane.env", "--reuse"});
  EXPECT_EQ(dropped.exit_code, 1);
  EXPECT_NE(dropped.err.find("GET " + listener.url() + "/agent/v1/telegraf/config"), std::string::npos) << dropped.err;
  EXPECT_EQ(posts(), 0u);
  EXPECT_EQ(read_file(out), kept);
}

constexpr const char* kDropIn =
    "# Written by Kelvane enrollment (docs/agents/vector.md §2).\n[Unit]\nStartLimitIntervalSec=0\n\n"
    "[Service]\nExecStartPre=\nExecReload=\nExecReload=/bin/kill -HUP $MAINPID\nRestartSec=10s\n"
    "StartLimitInterval=0\n";

TEST_F(EnrollE2e, VectorFilesBelowARoot) {
  const fs::path root = kelvactl.work / "img";
  write_file(root / "etc/default/vector", "A=1\r\nVECTOR_CONFIG=/old\r\nexport VECTOR_CONFIG=x\r\nB=\xe9\r\nC=2");
  listener.on("POST", "/agent/v1/vector/enroll",
              Reply::json(200, {{"bootstrap", "[sources]\r\nx = 1"}, {"instance_id", "v1"}}));
  auto r = enroll("vector", {"--root", "img", "--ca-file", "ca.pem"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string paths = (root / "etc/vector/kelvane.toml").string() + ", " +
                            (root / "etc/vector/kelvane/cert.pem").string() + ", " +
                            (root / "etc/vector/kelvane/key.pem").string() + ", " +
                            (root / "etc/default/vector").string() + ", " +
                            (root / "etc/systemd/system/vector.service.d/kelvane.conf").string();
  EXPECT_EQ(r.out, "enrolled h1 as v1; wrote " + paths +
                       "\nnext: systemctl daemon-reload && systemctl enable --now vector\n");
  EXPECT_EQ(read_file(root / "etc/vector/kelvane.toml"), "[sources]\r\nx = 1");
  EXPECT_EQ(mode_of(root / "etc/vector/kelvane.toml"), 0600u);
  EXPECT_EQ(read_file(root / "etc/vector/kelvane/cert.pem"), read_file(FakeServer::client_cert_file()));
  EXPECT_EQ(read_file(root / "etc/vector/kelvane/key.pem"), read_file(FakeServer::client_key_file()));
  EXPECT_EQ(mode_of(root / "etc/vector/kelvane/key.pem"), 0600u);
  const std::string defaults = "A=1\nexport VECTOR_CONFIG=x\nB=\xe9\nC=2\nVECTOR_CONFIG=/etc/vector/kelvane.toml\n";
  EXPECT_EQ(read_file(root / "etc/default/vector"), defaults);
  EXPECT_EQ(read_file(root / "etc/systemd/system/vector.service.d/kelvane.conf"), kDropIn);
  EXPECT_EQ(JsonValue::parse(listener.requests().at(0).body),
            JsonValue({{"arch", "x86_64"}, {"ca_file", "ca.pem"}, {"hostname", "h1"}, {"os", "linux"}}));

  // A second run leaves one VECTOR_CONFIG line; -o json prints the answer.
  auto again = enroll("vector", {"--root", root.string()}, true);
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(JsonValue::parse(again.out), JsonValue({{"bootstrap", "[sources]\r\nx = 1"}, {"instance_id", "v1"}}));
  EXPECT_EQ(read_file(root / "etc/default/vector"), defaults);
  EXPECT_EQ(JsonValue::parse(listener.requests().at(1).body)["ca_file"], nullptr);
}

TEST_F(EnrollE2e, VectorIdentityThatIsItsOwnDestinationAndOutAlone) {
  const fs::path root = kelvactl.work / "img";
  write_file(root / "etc/vector/kelvane/cert.pem", read_file(FakeServer::client_cert_file()));
  write_file(kelvactl.work / "key.pem", read_file(FakeServer::client_key_file()));
  listener.on("POST", "/agent/v1/vector/enroll",
              Reply::json(200, {{"bootstrap", "b"}, {"instance_id", "v1"}, {"pending_approval", true}}));
  with_identity = false;
  auto same = enroll("vector", {"--root", "img", "--cert", "img/etc/vector/kelvane/cert.pem", "--key", "key.pem"});
  ASSERT_EQ(same.exit_code, 0) << same.err;
  EXPECT_NE(same.out.find("(pending approval); wrote " + (root / "etc/vector/kelvane.toml").string() + ", " +
                          (root / "etc/vector/kelvane/cert.pem").string() + ", "),
            std::string::npos)
      << same.out;
  EXPECT_EQ(read_file(root / "etc/vector/kelvane/key.pem"), read_file(FakeServer::client_key_file()));

  with_identity = true;
  auto out = enroll("vector", {"--out", "conf/vector.toml", "--root", "other"});
  ASSERT_EQ(out.exit_code, 0) << out.err;
  EXPECT_EQ(out.out, "enrolled h1 as v1 (pending approval); wrote " + (kelvactl.work / "conf/vector.toml").string() + "\n");
  EXPECT_EQ(read_file(kelvactl.work / "conf/vector.toml"), "b");
  EXPECT_EQ(mode_of(kelvactl.work / "conf/vector.toml"), 0600u);
  EXPECT_FALSE(fs::exists(kelvactl.work / "other"));
}

// Failures that must spend no token: nothing sent, nothing written.
TEST_F(EnrollE2e, VectorRefusalsBeforeTheRequest) {
  const fs::path root = kelvactl.work / "img";
  fs::create_directories(kelvactl.work / "elsewhere");
  fs::create_directories(root);
  fs::create_directory_symlink(kelvactl.work / "elsewhere", root / "etc");
  auto link = enroll("vector", {"--root", "img"});
  EXPECT_EQ(link.exit_code, 1);
  EXPECT_EQ(link.err, "error: " + (root / "etc").string() + " is a symbolic link; refusing to follow it\n");

  fs::remove(root / "etc");
  fs::create_directories(root / "etc/default/vector");
  auto unreadable = enroll("vector", {"--root", "img"});
  EXPECT_EQ(unreadable.exit_code, 1);
  EXPECT_EQ(unreadable.err, "error: reading " + (root / "etc/default/vector").string() + ": Is a directory\n");

  fs::remove(root / "etc/default/vector");
  fs::create_directories(root / "etc/vector");
  fs::create_symlink("/dev/null", root / "etc/vector/kelvane.toml");
  auto file_link = enroll("vector", {"--root", "img"});
  EXPECT_EQ(file_link.err,
            "error: " + (root / "etc/vector/kelvane.toml").string() + " is a symbolic link; refusing to follow it\n");
  fs::remove(root / "etc/vector/kelvane.toml");

  write_file(kelvactl.work / "plain", "x");
  auto not_dir = enroll("vector", {"--root", "plain"});
  EXPECT_EQ(not_dir.err, "error: reading " + (kelvactl.work / "plain").string() + ": Not a directory\n");

  with_identity = false;
  auto missing = enroll("vector", {"--root", "img", "--cert", "nope.pem", "--key", "nope.key"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.err, "error: reading " + (kelvactl.work / "nope.pem").string() + ": No such file or directory\n");
  EXPECT_TRUE(listener.requests().empty());

  with_identity = true;
  listener.on("POST", "/agent/v1/vector/enroll", Reply::json(200, {{"instance_id", "v1"}}));
  auto none = enroll("vector", {"--root", "new-root"});
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_EQ(none.err, "error: the enrollment response has no bootstrap\n");
  EXPECT_FALSE(fs::exists(kelvactl.work / "new-root"));
  EXPECT_EQ(fs::directory_iterator(root / "etc/vector") == fs::directory_iterator(), true);
}

// A target that is a symbolic link is refused before any request, the probe
// of --reuse included: the link and the file it names stay as they were.
TEST_F(EnrollE2e, LinkedTargetsAreRefusedBeforeAnyRequest) {
  listener.on("GET", "/agent/v1/telegraf/config", Reply::text(401, ""));
  for (const char* kind : {"telegraf", "helper", "vector"}) {
    listener.on("POST", std::string("/agent/v1/") + kind + "/enroll",
                Reply::json(200, {{"token", "new"}, {"instance_id", "i1"}, {"bootstrap", "b"}}));
  }
  const fs::path real = kelvactl.work / "real";
  write_file(real / "kept", "TELEGRAF_CONTROLLER_TOKEN=old\n");
  struct Case {
    std::string kind;
    std::vector<std::string> more;
    std::string link;  // below the working directory
    std::string to;    // what it names
  };
  const Case cases[] = {
      {"telegraf", {"--out", "telegraf.env", "--reuse"}, "telegraf.env", "real/kept"},
      {"helper", {"--out", "helper.env"}, "helper.env", "real/missing"},
      {"vector", {"--out", "vector.toml"}, "vector.toml", "real/kept"},
      {"vector", {"--root", "img"}, "img/etc/default/vector", "../../../real/kept"},
  };
  for (const Case& c : cases) {
    const fs::path link = kelvactl.work / c.link;
    fs::create_directories(link.parent_path());
    fs::create_symlink(c.to, link);
    listener.clear_requests();
    auto r = enroll(c.kind, c.more);
    EXPECT_EQ(r.exit_code, 1) << c.link;
    EXPECT_EQ(r.out, "") << c.link;
    EXPECT_EQ(r.err, "error: " + link.string() + " is a symbolic link; refusing to follow it\n") << c.link;
    EXPECT_TRUE(listener.requests().empty()) << c.link;
    EXPECT_TRUE(fs::is_symlink(link)) << c.link;
    EXPECT_EQ(fs::read_symlink(link), c.to);
    fs::remove(link);
  }
  EXPECT_EQ(read_file(real / "kept"), "TELEGRAF_CONTROLLER_TOKEN=old\n");
  EXPECT_FALSE(fs::exists(real / "missing"));
}

TEST_F(EnrollE2e, UrlPathsAndVerification) {
  listener.on("POST", "/agent/v1/telegraf/enroll", Reply::json(200, {{"token", "t"}}));
  with_identity = false;
  write_file(kelvactl.work / "certs/c.pem", read_file(FakeServer::client_cert_file()));
  write_file(kelvactl.work / "certs/k.pem", read_file(FakeServer::client_key_file()));
  fs::create_directories(kelvactl.work / "sub");
  auto relative = enroll("telegraf", {"--cert", "sub/../certs/./c.pem", "--key", "certs/k.pem"});
  ASSERT_EQ(relative.exit_code, 0) << relative.err;
  EXPECT_EQ(JsonValue::parse(listener.requests().at(0).body)["tls_cert"], (kelvactl.work / "certs/c.pem").string());

  auto no_url = kelvactl.run({"agent", "enroll", "telegraf", "--token", "et"});
  EXPECT_EQ(no_url.exit_code, 1);
  EXPECT_EQ(no_url.err, "error: no agent URL: give --agent-url or log in\n");

  // Without the test CA the listener's certificate does not verify.
  kelvactl.env.erase("KELVACTL_CA_CERT");
  with_identity = true;
  listener.clear_requests();
  auto unverified = enroll("telegraf", {"--out", "t.env"});
  EXPECT_EQ(unverified.exit_code, 1);
  EXPECT_TRUE(unverified.err.starts_with("error: POST " + listener.url() + "/agent/v1/telegraf/enroll: "))
      << unverified.err;
  EXPECT_FALSE(fs::exists(kelvactl.work / "t.env"));
  EXPECT_TRUE(listener.requests().empty());
}

}  // namespace
}  // namespace kl::e2e
