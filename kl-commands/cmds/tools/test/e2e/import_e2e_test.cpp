// import end to end: the kelvactl binary on a hand-made working copy, with
// its exact output in text and JSON form, the layer files it writes read back
// field by field, and the fixtures of real Telegraf and Vector configurations.
// A fake server stands by to show that nothing is ever sent.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "kl-core/json.hpp"
#include "kl-core/selector.hpp"
#include "kl-spec/file.hpp"
#include "tests/e2e/command_e2e.hpp"
#include "tests/support/files.hpp"
#include "tests/support/fixtures.hpp"

namespace kl::e2e {
namespace {

namespace fs = std::filesystem;
using core::JsonValue;
using test_support::read_file;
using test_support::write_file;
using Strings = std::vector<std::string>;

class ImportE2e : public CommandE2eTest {
 protected:
  void SetUp() override {
    CommandE2eTest::SetUp();
    write_file(work / ".kelvane/base.json", "{\n  \"revision\": 5\n}\n");
    // A base file that the import changes, with its unchanged working copy.
    write_file(work / ".kelvane/base/layers/imported/a.toml", "old = 1\n");
    write_file(work / "layers/imported/a.toml", "old = 1\n");
  }

  void TearDown() override { EXPECT_TRUE(server.requests().empty()) << "import sent a request"; }

  // The layer file below the working copy, read as a spec document.
  spec::ValidatedSpec layer(const std::string& path) {
    const std::string text = read_file(work / path);
    auto read = spec::validate_spec_file(path, text);
    EXPECT_TRUE(read) << path << ":\n" << text;
    return read ? *read : spec::ValidatedSpec{};
  }
  static const spec::LayerSpec& body(const spec::ValidatedSpec& s) { return std::get<spec::LayerSpec>(s.object.spec); }
  static Strings keys(const spec::LayerSpec& l) {
    Strings out;
    for (const auto& [key, instance] : l.instances) out.push_back(key);
    return out;
  }

  // The files below a directory of the working copy, "/"-separated and sorted.
  Strings files_below(const std::string& dir) {
    Strings out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(work / dir, ec); it != fs::recursive_directory_iterator(); ++it) {
      if (it->is_regular_file()) out.push_back(fs::relative(it->path(), work).string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }
};

const char* const kTelegrafConf = R"(# the cases of one file
foo = 5

[global_tags]
dc = 3
region = "eu"

[[inputs.cpu]]
percpu = true
[[inputs.cpu]]
percpu = false

[[inputs.mysql]]
alias = "db"
servers = ["tcp(127.0.0.1:3306)/"]
[[inputs.mysql]]
alias = "db"
metric_version = 2

[[inputs.http]]
alias = "Web_Server #1"
urls = ["http://localhost/status"]

[[outputs.Foo]]
x = 1
)";

void write_telegraf_dir(const fs::path& dir) {
  write_file(dir / "telegraf.conf", kTelegrafConf);
  write_file(dir / "telegraf.d/telegraf.conf", "[agent]\ninterval = \"10s\"\n");
  write_file(dir / "Z.conf", "[[inputs.mem]]\n");
  write_file(dir / "a.conf", "[[inputs.disk]]\nmount_points = [\"/\"]\n");
  // None of these is read (each would fail if it were).
  for (const char* name : {"INPUTS.CONF", "x.conf.bak", ".conf", "notes.txt", "sub/y.conf", "telegraf.d/deeper/z.conf",
                           "telegraf.d/t.CONF"}) {
    write_file(dir / name, "not toml at all = = =\n");
  }
}

TEST_F(ImportE2e, TelegrafDirectoryTextJsonFilesAndStatus) {
  write_telegraf_dir(work / "sub/conf");
  // Run below the root: the input is found from there, the layers land
  // below the root.
  auto r = run({"import", "telegraf", "conf"}, work / "sub");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "Z.conf \u2192 layers/imported/z.toml (1 instance(s))\n"
            "a.conf \u2192 layers/imported/a.toml (1 instance(s))\n"
            "telegraf.conf \u2192 layers/imported/telegraf.toml (5 instance(s))\n"
            "  warning: top-level foo is not imported\n"
            "  warning: inputs.mysql.db-2: alias db was taken; renamed\n"
            "  warning: outputs.Foo: plugin name not supported; skipped\n"
            "telegraf.d/telegraf.conf \u2192 layers/imported/telegraf-2.toml (1 instance(s))\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(files_below("layers"), (Strings{"layers/imported/a.toml", "layers/imported/telegraf-2.toml",
                                            "layers/imported/telegraf.toml", "layers/imported/z.toml"}));

  const auto main = layer("layers/imported/telegraf.toml");
  EXPECT_EQ(main.object.metadata.name, "imported-telegraf");
  EXPECT_EQ(main.object.metadata.owner, "admins");
  EXPECT_EQ(main.object.metadata.description, "Imported from telegraf.conf");
  EXPECT_EQ(body(main).precedence, 400);
  EXPECT_EQ(body(main).agent_kind, core::AgentKind::Telegraf);
  EXPECT_TRUE(body(main).selector.empty());
  EXPECT_EQ(body(main).tags, (std::map<std::string, std::string>{{"dc", "3"}, {"region", "eu"}}));
  EXPECT_EQ(keys(body(main)), (Strings{"inputs.cpu", "inputs.cpu.2", "inputs.http.web_server-1", "inputs.mysql.db",
                                       "inputs.mysql.db-2"}));
  EXPECT_EQ(body(main).instances.at("inputs.cpu.2").options, JsonValue::parse(R"({"percpu": false})"));
  EXPECT_EQ(body(main).instances.at("inputs.mysql.db").options,
            JsonValue::parse(R"({"servers": ["tcp(127.0.0.1:3306)/"]})"));
  EXPECT_EQ(body(main).instances.at("inputs.mysql.db-2").options, JsonValue::parse(R"({"metric_version": 2})"));
  const auto second = layer("layers/imported/telegraf-2.toml");
  EXPECT_EQ(second.object.metadata.name, "imported-telegraf");
  EXPECT_EQ(second.object.metadata.description, "Imported from telegraf.d/telegraf.conf");
  EXPECT_EQ(body(second).instances.at("settings.agent").options, JsonValue::parse(R"({"interval": "10s"})"));

  // The base is untouched: status shows what the import added and changed.
  auto status = run({"status"});
  ASSERT_EQ(status.exit_code, 0) << status.err;
  EXPECT_EQ(status.out,
            "base r5\nM layers/imported/a.toml\nA layers/imported/telegraf-2.toml\nA layers/imported/telegraf.toml\n"
            "A layers/imported/z.toml\n");
  EXPECT_EQ(read_file(work / ".kelvane/base/layers/imported/a.toml"), "old = 1\n");

  // JSON, with the options given, into another prefix; a second run
  // replaces the files of the first.
  for (int i = 0; i < 2; ++i) {
    auto j = run({"-o", "json", "import", "telegraf", "sub/conf/telegraf.d/telegraf.conf", "--owner", "ops",
                  "--precedence=-7", "--selector", "stage in (prod),!old", "--prefix", "layers/t/"});
    ASSERT_EQ(j.exit_code, 0) << j.err;
    EXPECT_EQ(JsonValue::parse(j.out), JsonValue::parse(R"({"items": [{"instances": ["settings.agent"],
      "path": "layers/t/telegraf.toml", "source": "telegraf.conf", "warnings": []}]})"));
  }
  const auto given = layer("layers/t/telegraf.toml");
  EXPECT_EQ(given.object.metadata.owner, "ops");
  EXPECT_EQ(body(given).precedence, -7);
  EXPECT_EQ(core::selector_to_value(body(given).selector),
            JsonValue::parse(R"({"matchExpressions": [{"key": "stage", "operator": "In", "values": ["prod"]},
                                                      {"key": "old", "operator": "DoesNotExist", "values": []}]})"));
}

TEST_F(ImportE2e, TelegrafEdgeCases) {
  struct Case {
    std::string file;
    std::string text;
    std::string out;
  };
  const std::vector<Case> cases{
      // Any file named directly, whatever its extension.
      {"telegraf.toml", "[agent]\n", "telegraf.toml \u2192 layers/imported/telegraf.toml (1 instance(s))\n"},
      {"imported-x.conf", "[[inputs.cpu]]\n", "imported-x.conf \u2192 layers/imported/x.toml (1 instance(s))\n"},
      {"inputs.conf", "inputs = 5\n[agent]\n",
       "inputs.conf \u2192 layers/imported/inputs.toml (1 instance(s))\n  warning: top-level inputs is not imported\n"},
      {"alias.conf", "[[inputs.ping]]\nalias = 7\n[[inputs.exec]]\nalias = \"!\"\n[[inputs.exec]]\nalias = \"?\"\n",
       "alias.conf \u2192 layers/imported/alias.toml (3 instance(s))\n"},
      {"tags.conf", "[global_tags]\nn = [1, 2]\nb = true\n", "tags.conf \u2192 layers/imported/tags.toml (0 instance(s))\n"},
      {"dated.conf", "[[inputs.file]]\nat = 1979-05-27T07:32:00Z\n",
       "dated.conf \u2192 layers/imported/dated.toml (1 instance(s))\n"
       "  warning: : datetime 1979-05-27T07:32:00Z is not supported; quote it as a string\n"},
      {"!!.conf", "[agent]\n",
       "!!.conf \u2192 layers/imported/.toml (1 instance(s))\n"
       "  warning: : invalid spec path \"layers/imported/.toml\"\n"},
  };
  for (const auto& c : cases) {
    write_file(tmp.path() / "in" / c.file, c.text);
    auto r = run({"import", "telegraf", (tmp.path() / "in" / c.file).string()});
    EXPECT_EQ(r.exit_code, 0) << c.file << ": " << r.err;
    EXPECT_EQ(r.out, c.out) << c.file;
  }
  // Two stems that slugify alike share the name, not the file.
  write_file(tmp.path() / "pair/Foo.conf", "[[inputs.cpu]]\n");
  write_file(tmp.path() / "pair/foo.conf", "[[inputs.mem]]\n");
  auto pair = run({"import", "telegraf", (tmp.path() / "pair").string()});
  ASSERT_EQ(pair.exit_code, 0) << pair.err;
  EXPECT_EQ(pair.out, "Foo.conf \u2192 layers/imported/foo.toml (1 instance(s))\n"
                      "foo.conf \u2192 layers/imported/foo-2.toml (1 instance(s))\n");
  EXPECT_EQ(layer("layers/imported/foo-2.toml").object.metadata.name, "imported-foo");
  EXPECT_EQ(keys(body(layer("layers/imported/foo-2.toml"))), Strings{"inputs.mem"});

  EXPECT_EQ(keys(body(layer("layers/imported/alias.toml"))), (Strings{"inputs.exec", "inputs.exec.-2", "inputs.ping"}));
  EXPECT_EQ(layer("layers/imported/x.toml").object.metadata.name, "imported-imported-x");
  EXPECT_EQ(body(layer("layers/imported/tags.toml")).tags,
            (std::map<std::string, std::string>{{"b", "true"}, {"n", "[1, 2]"}}));
  // The invalid layer is written raw, the date-time bare.
  EXPECT_NE(read_file(work / "layers/imported/dated.toml").find("at = 1979-05-27T07:32:00Z"), std::string::npos);
  EXPECT_TRUE(fs::exists(work / "layers/imported/.toml"));
}

TEST_F(ImportE2e, VectorWorkedExample) {
  write_file(work / "vector.yaml", R"(data_dir: /var/lib/vector
api:
  enabled: true
sources:
  My Logs:
    type: file
    include: ["/var/log/*.log"]
transforms:
  parse:
    type: remap
    inputs: My Logs
    source: .x = 1
sinks:
  out:
    type: console
    inputs: [parse]
    encoding: {codec: json}
)");
  auto r = run({"import", "vector", "vector.yaml"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "vector.yaml \u2192 layers/imported/vector.toml (4 instance(s))\n"
            "  warning: top-level \"api\" is not imported\n"
            "  warning: sources.My Logs: renamed to \"my-logs\" (component ids are [a-z0-9_-]; kelvane* is reserved)\n");
  const auto v = layer("layers/imported/vector.toml");
  EXPECT_EQ(v.object.metadata.name, "imported-vector");
  EXPECT_EQ(body(v).agent_kind, core::AgentKind::Vector);
  EXPECT_EQ(keys(body(v)), (Strings{"settings.global", "sinks.console.out", "sources.file.my-logs",
                                    "transforms.remap.parse"}));
  EXPECT_EQ(body(v).instances.at("transforms.remap.parse").options,
            JsonValue::parse(R"({"inputs": ["my-logs"], "source": ".x = 1"})"));
  EXPECT_EQ(body(v).instances.at("sinks.console.out").options,
            JsonValue::parse(R"({"inputs": ["parse"], "encoding": {"codec": "json"}})"));
  EXPECT_EQ(body(v).instances.at("settings.global").options, JsonValue::parse(R"({"data_dir": "/var/lib/vector"})"));

  auto j = run({"-o", "json", "import", "vector", "vector.yaml", "--prefix", "layers/v"});
  ASSERT_EQ(j.exit_code, 0) << j.err;
  EXPECT_EQ(JsonValue::parse(j.out), JsonValue::parse(R"j({"items": [{
    "instances": ["settings.global", "sinks.console.out", "sources.file.my-logs", "transforms.remap.parse"],
    "path": "layers/v/vector.toml", "source": "vector.yaml",
    "warnings": ["top-level \"api\" is not imported",
      "sources.My Logs: renamed to \"my-logs\" (component ids are [a-z0-9_-]; kelvane* is reserved)"]}]})j"));
}

TEST_F(ImportE2e, VectorDirectories) {
  const fs::path etc = work / "etc";
  write_file(etc / "sources/app.toml", "type = \"file\"\n");
  // The directory's name, however the path is written.
  for (const auto& [cwd, arg] : std::vector<std::pair<fs::path, std::string>>{{work, "etc"}, {work, "etc/"}, {etc, "."}}) {
    auto r = run({"import", "vector", arg}, cwd);
    ASSERT_EQ(r.exit_code, 0) << arg << ": " << r.err;
    EXPECT_EQ(r.out, "etc.d \u2192 layers/imported/etc.toml (1 instance(s))\n") << arg;
  }
  const auto e = layer("layers/imported/etc.toml");
  EXPECT_EQ(e.object.metadata.name, "imported-etc");
  EXPECT_EQ(keys(body(e)), Strings{"sources.file.app"});

  // Top-level files by name (only exact lower-case extensions, no
  // subdirectory), then the namespaced layer; app.yaml replaces app.toml.
  const fs::path dir = work / "vector";
  write_file(dir / "vector.yaml", "sources:\n  in:\n    type: stdin\n");
  write_file(dir / "b.yaml", "data_dir: /b\n");
  write_file(dir / "a.toml", "data_dir = \"/a\"\n");
  write_file(dir / "c.YAML", "broken: [\n");
  write_file(dir / "notes.txt", "broken: [\n");
  write_file(dir / "x.toml/inner.toml", "broken = \n");
  write_file(dir / "sinks/out.json", R"({"type": "console", "inputs": ["in"]})");
  write_file(dir / "sources/app.toml", "type = \"file\"\n");
  write_file(dir / "sources/app.yaml", "type: journald\n");
  write_file(dir / "sources/skip.txt", "broken: [\n");
  auto r = run({"import", "vector", "vector"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "a.toml \u2192 layers/imported/a.toml (1 instance(s))\n"
            "b.yaml \u2192 layers/imported/b.toml (1 instance(s))\n"
            "vector.yaml \u2192 layers/imported/vector.toml (1 instance(s))\n"
            "vector.d \u2192 layers/imported/vector-2.toml (2 instance(s))\n");
  const auto ns = layer("layers/imported/vector-2.toml");
  EXPECT_EQ(ns.object.metadata.name, "imported-vector");
  EXPECT_EQ(ns.object.metadata.description, "Imported from vector.d");
  EXPECT_EQ(keys(body(ns)), (Strings{"sinks.console.out", "sources.journald.app"}));
  // A file named directly is read by its lower-cased extension, as YAML
  // when it is neither toml nor json.
  write_file(work / "c.YAML", "data_dir: /c\n");
  write_file(work / "vector.conf", "data_dir: /v\n");
  for (const char* name : {"c.YAML", "vector.conf"}) {
    auto one = run({"import", "vector", name, "--prefix", "layers/one"});
    EXPECT_EQ(one.exit_code, 0) << name << ": " << one.err;
  }
  // A path ending in ".." names no directory.
  auto up = run({"import", "vector", ".."}, etc / "sources");
  ASSERT_EQ(up.exit_code, 0) << up.err;
  EXPECT_EQ(up.out, ".d \u2192 layers/imported/.d.toml (1 instance(s))\n"
                    "  warning: : invalid spec path \"layers/imported/.d.toml\"\n");
}

TEST_F(ImportE2e, CredentialsAreNamedOnStandardError) {
  write_file(work / "in/out.conf",
             "[[outputs.influxdb_v2]]\nurls = [\"http://localhost:8086\"]\ntoken = \"s3cr3t\"\n"
             "[outputs.influxdb_v2.headers]\nAuthorization = \"Bearer x\"\n"
             "[[outputs.http]]\nurl = \"https://user:pw@example.com/\"\npassword = \"$HTTP_PW\"\n");
  write_file(work / "in/plain.conf", "[[inputs.cpu]]\n");
  auto r = run({"import", "telegraf", "in"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "out.conf \u2192 layers/imported/out.toml (2 instance(s))\n"
                   "plain.conf \u2192 layers/imported/plain.toml (1 instance(s))\n");
  EXPECT_EQ(r.err,
            "warning: layers/imported/out.toml: outputs.http.url, outputs.influxdb_v2.headers.Authorization, "
            "outputs.influxdb_v2.token may hold credentials, copied in clear; use secret references "
            "({ secretRef = \"\u2026\" }) before you submit\n");
  // The values stay as the source had them.
  EXPECT_EQ(body(layer("layers/imported/out.toml")).instances.at("outputs.influxdb_v2").options["token"], "s3cr3t");
  auto j = run({"-o", "json", "import", "telegraf", "in"});
  EXPECT_EQ(j.exit_code, 0);
  EXPECT_EQ(j.err, r.err);
}

TEST_F(ImportE2e, TerminalTextIsEscaped) {
  write_file(work / "in/a\x1b[31m.conf", "[[inputs.cpu]]\n");
  auto r = run_child(KELVACTL_BINARY, {"import", "telegraf", "in"}, env, "", work.string(),
                     Terminals{.out = true, .err = false});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "a\\u{1b}[31m.conf \u2192 layers/imported/a-31m.toml (1 instance(s))\n");
}

// Every failure is one error line, after the warnings the files gave before
// it (often the reason), exit 1, and nothing is written.
TEST_F(ImportE2e, ErrorsWriteNothing) {
  const fs::path in = tmp.path() / "in";
  write_file(in / "ok/a.conf", "[[inputs.cpu]]\n");
  write_file(in / "ok/b.conf", "[[inputs.cpu]]\nx = \n");
  write_file(in / "latin1/a.conf", "# caf\xe9\n[agent]\n");
  write_file(in / "bare/a.conf", "[global_tags]\n");
  // A capitalised plugin name of old configurations is skipped: nothing is left.
  write_file(in / "knx/knx.conf", "[[inputs.KNXListener]]\n  service_address = \"localhost:3671\"\n");
  write_file(in / "warned/a.conf", "foo = 1\n[[inputs.cpu]]\n");
  write_file(in / "warned/b.conf", "[[inputs.cpu]]\nx = \n");
  write_file(in / "v/kind.toml", "[sources.s]\ntype = \"Bad-Type\"\n");
  write_file(in / "empty/notes.txt", "");
  write_file(in / "v/empty.yaml", "");
  write_file(in / "v/list.yml", "- a\n");
  write_file(in / "v/x.json", "a = 1\n");
  write_file(in / "v/api.toml", "[api]\nenabled = true\n");
  write_file(in / "v/big.json", R"({"sources": {"s": {"type": "file", "n": 18446744073709551615}}})");
  write_file(in / "v/two.yaml", "a: 1\n---\nb: 2\n");
  write_file(in / "v/bomb.yaml", "a: &a [*a]\n");
  write_file(in / "v/deep.json", std::string(600, '[') + std::string(600, ']'));
  write_file(in / "v/bad.toml", "[sources.s]\ntype = \n");
  write_file(in / "v/latin1.yaml", "data_dir: caf\xe9\n");
  write_file(in / "vdir/a.toml", "data_dir = \"/a\"\n");
  write_file(in / "vdir/b.json", "[1]\n");
  write_file(in / "large/x.toml", "");
  fs::resize_file(in / "large/x.toml", (std::size_t{64} << 20) + 1);
  const std::string p = in.string();

  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::string prefix_hint = ": give a directory inside the working copy, such as layers/imported\n";
  const std::vector<Case> cases{
      {{"import", "telegraf", "missing", "--selector", "a in ("}, "error: invalid selector: "},
      {{"import", "telegraf", "missing", "--prefix", "../x"}, "error: invalid --prefix \"../x\"" + prefix_hint},
      {{"import", "vector", "missing", "--prefix", ".kelvane/base"},
       "error: invalid --prefix \".kelvane/base\"" + prefix_hint},
      {{"import", "vector", "missing", "--prefix", "/abs"}, "error: invalid --prefix \"/abs\"" + prefix_hint},
      {{"import", "vector", "missing", "--prefix", ""}, "error: invalid --prefix \"\"" + prefix_hint},
      {{"import", "telegraf", p + "/missing"}, "error: no *.conf files in " + p + "/missing\n"},
      {{"import", "telegraf", p + "/empty"}, "error: no *.conf files in " + p + "/empty\n"},
      {{"import", "telegraf", p + "/ok"}, "error: b.conf: not valid TOML: line 2: expected a value\n"},
      {{"import", "telegraf", p + "/latin1"},
       "error: reading " + p + "/latin1/a.conf: stream did not contain valid UTF-8\n"},
      {{"import", "telegraf", p + "/bare"}, "error: a.conf: no plugins, [agent] or [global_tags]\n"},
      {{"import", "telegraf", p + "/knx"},
       "warning: knx.conf: inputs.KNXListener: plugin name not supported; skipped\n"
       "error: knx.conf: no plugins, [agent] or [global_tags]\n"},
      {{"import", "telegraf", p + "/warned"},
       "warning: a.conf: top-level foo is not imported\nerror: b.conf: not valid TOML: line 2: expected a value\n"},
      {{"import", "vector", p + "/v/kind.toml"},
       "warning: kind.toml: sources.s: type \"Bad-Type\" not supported; skipped\n"
       "error: kind.toml: no components or global options\n"},
      {{"import", "vector", p + "/missing"}, "error: reading " + p + "/missing: No such file or directory\n"},
      {{"import", "vector", p + "/empty"}, "error: no Vector config files in " + p + "/empty\n"},
      {{"import", "vector", p + "/v/empty.yaml"}, "error: empty.yaml: not valid YAML: the text holds no YAML document\n"},
      {{"import", "vector", p + "/v/list.yml"}, "error: list.yml: the top level is not a table\n"},
      {{"import", "vector", p + "/v/bad.toml"}, "error: bad.toml: not valid TOML: line 2: expected a value\n"},
      {{"import", "vector", p + "/v/latin1.yaml"},
       "error: reading " + p + "/v/latin1.yaml: stream did not contain valid UTF-8\n"},
      {{"import", "vector", p + "/v/x.json"}, "error: x.json: not valid JSON: [json.exception.parse_error.101] parse "
                                              "error at line 1, column 1: syntax error while parsing value - invalid "
                                              "literal; last read: 'a'\n"},
      {{"import", "vector", p + "/v/api.toml"},
       "warning: api.toml: top-level \"api\" is not imported\nerror: api.toml: no components or global options\n"},
      {{"import", "vector", p + "/v/big.json"},
       "error: not representable as TOML: integer 18446744073709551615 is out of the signed 64-bit range\n"},
      {{"import", "vector", p + "/v/two.yaml"},
       "error: two.yaml: not valid YAML: line 2, column 1: a second document begins; the file must hold one\n"},
      {{"import", "vector", p + "/v/bomb.yaml"},
       "error: bomb.yaml: not valid YAML: aliases expand to more than 1000000 values\n"},
      {{"import", "vector", p + "/v/deep.json"}, "error: deep.json: not valid JSON: nested more than 512 levels deep\n"},
      {{"import", "vector", p + "/vdir"}, "error: b.json: the top level is not a table\n"},
      {{"import", "vector", p + "/large/x.toml"},
       "error: reading " + p + "/large/x.toml: file is larger than 67108864 bytes\n"},
  };
  for (const auto& c : cases) {
    auto r = run(c.args);
    EXPECT_EQ(r.exit_code, 1) << c.args[2];
    EXPECT_EQ(r.out, "") << c.args[2];
    if (c.err.ends_with('\n')) {
      EXPECT_EQ(r.err, c.err) << c.args[2];
    } else {
      EXPECT_TRUE(r.err.starts_with(c.err) && std::count(r.err.begin(), r.err.end(), '\n') == 1) << r.err;
    }
  }
  EXPECT_EQ(files_below("layers"), Strings{"layers/imported/a.toml"});
  EXPECT_FALSE(fs::exists(work / "x"));
  EXPECT_FALSE(fs::exists(tmp.path() / "x"));

  // Outside a working copy nothing else is looked at, not even the selector.
  auto outside = run({"import", "telegraf", "missing", "--selector", "a in ("}, tmp.path());
  EXPECT_EQ(outside.exit_code, 1);
  EXPECT_EQ(outside.err, "error: not in a working copy (run `kelvactl spec pull` first)\n");
}

TEST_F(ImportE2e, WriteFailure) {
  write_file(work / "in/a.conf", "[[inputs.cpu]]\n");
  write_file(work / "layers/file", "");
  auto r = run({"import", "telegraf", "in", "--prefix", "layers/file/x"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error: Not a directory\n");

  // A failure at the third of five files keeps the two before it, and says so.
  for (const char* name : {"a.conf", "b.conf", "c.conf", "d.conf", "e.conf"}) {
    write_file(tmp.path() / "five" / name, "[[inputs.cpu]]\n");
  }
  fs::create_directories(work / "layers/five/c.toml");
  auto third = run({"import", "telegraf", (tmp.path() / "five").string(), "--prefix", "layers/five"});
  EXPECT_EQ(third.exit_code, 1);
  EXPECT_EQ(third.out, "");
  EXPECT_EQ(third.err, "warning: 2 of 5 layer file(s) were written before the failure\nerror: writing " +
                           (work / "layers/five/c.toml").string() + ": Is a directory\n");
  EXPECT_EQ(files_below("layers/five"), (Strings{"layers/five/a.toml", "layers/five/b.toml"}));

  if (::geteuid() == 0) return;  // root writes into read-only directories
  fs::create_directories(work / "layers/ro");
  fs::permissions(work / "layers/ro", fs::perms::owner_read | fs::perms::owner_exec);
  auto ro = run({"import", "telegraf", "in", "--prefix", "layers/ro"});
  fs::permissions(work / "layers/ro", fs::perms::owner_all);
  EXPECT_EQ(ro.exit_code, 1);
  EXPECT_EQ(ro.err, "error: writing " + (work / "layers/ro/a.toml").string() + ": Permission denied\n");
}

// The real configurations: every file imports, and status shows every layer
// without a syntax-error note.
TEST_F(ImportE2e, Fixtures) {
  KL_REQUIRE_FIXTURES();
  const fs::path kFixtures = test_support::fixtures_dir();
  std::vector<std::pair<std::string, std::vector<std::string>>> imports{
      {"layers/telegraf", {"telegraf", (kFixtures / "telegraf").string()}},
      {"layers/vector", {"vector", (kFixtures / "vector").string()}},
      {"layers/namespacing", {"vector", (kFixtures / "vector/namespacing").string()}},
  };
  for (const auto& entry : fs::directory_iterator(kFixtures / "vector/config-dir")) {
    if (entry.is_directory()) {
      imports.push_back({"layers/config-dir/" + entry.path().filename().string(), {"vector", entry.path().string()}});
    }
  }
  std::size_t written = 0;
  for (const auto& [prefix, what] : imports) {
    auto r = run({"-o", "json", "import", what[0], what[1], "--prefix", prefix});
    ASSERT_EQ(r.exit_code, 0) << what[1] << ": " << r.err;
    const JsonValue items = JsonValue::parse(r.out)["items"];
    for (const auto& item : items) EXPECT_EQ(item["warnings"], JsonValue::array()) << item.dump();
    EXPECT_EQ(files_below(prefix).size(), items.size()) << prefix;
    written += items.size();
  }
  EXPECT_EQ(files_below("layers/telegraf").size(), 242u);

  auto status = run({"status"});
  ASSERT_EQ(status.exit_code, 0) << status.err;
  std::istringstream lines(status.out);
  std::string line;
  std::size_t added = 0;
  while (std::getline(lines, line)) {
    if (line.starts_with("A ")) ++added;
    EXPECT_EQ(line.find("error"), std::string::npos) << line;
  }
  EXPECT_EQ(added, written);

  EXPECT_EQ(keys(body(layer("layers/telegraf/inputs-mysql.toml"))), Strings{"inputs.mysql"});
  EXPECT_EQ(keys(body(layer("layers/telegraf/aggregators-basicstats.toml"))), Strings{"aggregators.basicstats"});
  EXPECT_EQ(keys(body(layer("layers/namespacing/vector.toml"))), Strings{"settings.global"});
  EXPECT_EQ(keys(body(layer("layers/namespacing/namespacing.toml"))),
            (Strings{"sinks.aws_s3.s3_archives", "sinks.elasticsearch.es_cluster", "sources.file.apache_logs",
                     "transforms.remap.apache_parser", "transforms.sample.apache_sample"}));
  EXPECT_EQ(layer("layers/namespacing/namespacing.toml").object.metadata.description, "Imported from namespacing.d");
  EXPECT_EQ(keys(body(layer("layers/vector/docs-example.toml"))),
            (Strings{"settings.global", "sinks.aws_s3.s3_archives", "sinks.elasticsearch.es_cluster",
                     "sources.file.apache_logs", "transforms.remap.apache_parser", "transforms.sample.apache_sample"}));
}

}  // namespace
}  // namespace kl::e2e
