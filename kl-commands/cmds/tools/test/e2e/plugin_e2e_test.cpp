// vector-vrl and telegraf-parse end to end: the kelvactl binary against the
// fake server serving the test plug-ins as the catalog's modules, with the
// module cache it leaves, the requests it sends and its exact output.
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "kl-core/json.hpp"
#include "kl-wasm/module_key.hpp"
#include "tests/e2e/command_e2e.hpp"
#include "tests/fake-server/fake_server.hpp"
#include "tests/support/files.hpp"
#include "tests/support/fixtures.hpp"

namespace kl::e2e {
namespace {

namespace fs = std::filesystem;
using core::JsonValue;
using fake_server::FakeServer;
using fake_server::RecordedRequest;
using fake_server::Reply;
using kl::test_support::read_file;
using kl::test_support::TempDir;
using kl::test_support::write_file;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

std::string plugin(const std::string& name) {
  const std::string bytes = read_file(fs::path(KL_TEST_PLUGIN_DIR) / (name + ".wasm"));
  EXPECT_FALSE(bytes.empty()) << "missing test plug-in " << name;
  return bytes;
}

std::string sha256_hex(const std::string& bytes) {
  return wasm::sha256_digest({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}).hex();
}

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

struct FileStamp {
  ino_t inode;
  std::int64_t mtime_ns;
  bool operator==(const FileStamp&) const = default;
};
FileStamp stamp(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return {st.st_ino, st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec};
}

const std::string kVrlPath = "/api/v1/catalog/vector/0.40.1/wasm/vrl";
const std::string kParsersPath = "/api/v1/catalog/telegraf/1.30.0/wasm/parsers";

class PluginE2e : public CommandE2eTest {
 protected:
  void SetUp() override {
    CommandE2eTest::SetUp();
    write_file(work / "remap.vrl", ". = merge(., {\"seen\": true})\n");
    write_file(work / "events.json", "[{\"message\":\"a\",\"level\":\"info\"},{\"drop\":true}]");
    write_file(work / "empty.json", "");
    write_file(work / "empty.lp", "");
  }

  // The module answers 304 to a request for the digest it serves.
  void serve(const std::string& path, std::string module) {
    server.on("GET", path, [module](const RecordedRequest& r) {
      const std::string* etag = r.header("if-none-match");
      if (etag && *etag == "\"" + sha256_hex(module) + "\"") return Reply::text(304, "");
      return Reply::text(200, module, "application/wasm");
    });
  }

  fs::path cache() const { return tmp.path() / "cache" / "kelvactl"; }
  fs::path wasm() const { return cache() / "wasm"; }
};

TEST_F(PluginE2e, FirstDownloadThenNotModifiedThenAlteredCopy) {
  const std::string module = plugin("vrl_answer");
  const std::string sha = sha256_hex(module);
  serve(kVrlPath, module);

  auto first = run({"vector-vrl", "--version", "0.40.1", "--program", "remap.vrl", "events.json"});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(first.out,
            "{\"level\":\"info\",\"message\":\"a\",\"processed\":true}\n# dropped (abort)\n"
            "# vector 0.40.1 (vrl 0.19.0): 2 event(s), 0 error(s)\n");
  EXPECT_EQ(first.err, "");
  auto sent = server.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].target, kVrlPath);
  EXPECT_EQ(sent[0].header("if-none-match"), nullptr);
  EXPECT_EQ(read_file(wasm() / (sha + ".wasm")), module);
  EXPECT_EQ(read_file(wasm() / "vector-0.40.1-vrl.sha256"), sha + "\n");
  std::vector<std::string> compiled = kl::test_support::file_names(wasm() / "compiled");
  ASSERT_EQ(compiled.size(), 1u);
  EXPECT_THAT(compiled[0], MatchesRegex(sha + "-[0-9a-f]{16}\\.cwasm"));
  for (const fs::path& dir : {cache(), wasm(), wasm() / "compiled"}) EXPECT_EQ(mode_of(dir), 0700u) << dir;

  const FileStamp module_stamp = stamp(wasm() / (sha + ".wasm"));
  const FileStamp pointer_stamp = stamp(wasm() / "vector-0.40.1-vrl.sha256");
  const FileStamp compiled_stamp = stamp(wasm() / "compiled" / compiled[0]);
  server.clear_requests();
  auto second = run({"vector-vrl", "--version", "0.40.1", "--program", "remap.vrl", "events.json"});
  ASSERT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(second.out, first.out);
  sent = server.requests();
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_NE(sent[0].header("if-none-match"), nullptr);
  EXPECT_EQ(*sent[0].header("if-none-match"), "\"" + sha + "\"");
  EXPECT_EQ(stamp(wasm() / (sha + ".wasm")), module_stamp);
  EXPECT_EQ(stamp(wasm() / "vector-0.40.1-vrl.sha256"), pointer_stamp);
  EXPECT_EQ(stamp(wasm() / "compiled" / compiled[0]), compiled_stamp);

  write_file(wasm() / (sha + ".wasm"), "altered");
  server.clear_requests();
  auto third = run({"vector-vrl", "--version", "0.40.1", "--program", "remap.vrl", "events.json"});
  ASSERT_EQ(third.exit_code, 0) << third.err;
  sent = server.requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_NE(sent[0].header("if-none-match"), nullptr);
  EXPECT_EQ(sent[1].header("if-none-match"), nullptr);
  EXPECT_EQ(read_file(wasm() / (sha + ".wasm")), module);
}

TEST_F(PluginE2e, OfflineWithAndWithoutAUsableCopy) {
  const std::string module = plugin("vrl_answer");
  const std::string sha = sha256_hex(module);
  env["KELVACTL_SERVER"] = "http://127.0.0.1:1";
  const std::vector<std::string> args = {"vector-vrl", "--version", "0.40.1", "--program", "remap.vrl",
                                         "events.json"};

  auto none = run(args);
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_EQ(none.out, "");
  EXPECT_THAT(none.err, MatchesRegex("error: GET http://127.0.0.1:1" + kVrlPath + ": .+\n"));

  write_file(wasm() / (sha + ".wasm"), module);
  write_file(wasm() / "vector-0.40.1-vrl.sha256", sha + "\n");
  auto offline = run(args);
  ASSERT_EQ(offline.exit_code, 0) << offline.err;
  EXPECT_THAT(offline.err,
              MatchesRegex("offline \\(GET http://127.0.0.1:1" + kVrlPath + ": [^\n]+\\); using the cached module\n"));
  EXPECT_THAT(offline.out, HasSubstr("# vector 0.40.1 (vrl 0.19.0): 2 event(s), 0 error(s)\n"));

  write_file(wasm() / (sha + ".wasm"), module + "x");
  const std::vector<std::string> compiled = kl::test_support::file_names(wasm() / "compiled");
  auto altered = run(args);
  EXPECT_EQ(altered.exit_code, 1);
  EXPECT_EQ(altered.out, "");
  EXPECT_THAT(altered.err, MatchesRegex("error: cached module " + (wasm() / (sha + ".wasm")).string() +
                                        " does not match its digest; cannot reach the server \\(GET "
                                        "http://127.0.0.1:1" +
                                        kVrlPath + ": [^\n]+\\)\n"));
  EXPECT_EQ(kl::test_support::file_names(wasm() / "compiled"), compiled);
  EXPECT_EQ(read_file(wasm() / (sha + ".wasm")), module + "x");
}

TEST_F(PluginE2e, ARefusedDownloadIsAskedTwiceAndReported) {
  auto r = run({"vector-vrl", "--version", "9.9", "--program", "remap.vrl", "events.json"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error: 404 Not Found (not_found)\n");
  EXPECT_EQ(server.count("GET", "/api/v1/catalog/vector/9.9/wasm/vrl"), 2u);
}

TEST_F(PluginE2e, DefaultVersionFromTheAgentsSummary) {
  server.on("GET", "/api/v1/agents/summary?kind=vector&group_by=version",
            Reply::json(200, {{"groups",
                               {{{"key", {{"version", "1.30.0"}}}, {"count", 4}},
                                {{"key", {{"version", "1.9.0"}}}, {"count", 4}},
                                {{"key", {{"version", ""}}}, {"count", 9}},
                                {{"key", {{"os", "linux"}}}, {"count", 9}},
                                {{"key", {{"version", "2.0.0"}}}, {"count", 2.5}}}}}));
  serve("/api/v1/catalog/vector/1.9.0/wasm/vrl", plugin("vrl_answer"));
  auto r = run({"vector-vrl", "--program", "remap.vrl", "empty.json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "# vector 0.40.1 (vrl 0.19.0): 0 event(s), 0 error(s)\n");

  server.on("GET", "/api/v1/agents/summary?kind=telegraf&group_by=version", Reply::json(200, {{"groups", {}}}));
  write_file(work / "parser.toml", "");
  auto none = run({"telegraf-parse", "--parser", "json_v2", "--config", "parser.toml", "empty.lp"});
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_EQ(none.err, "error: no telegraf agents to take the version from; give --version\n");
  EXPECT_EQ(server.count("GET", "/api/v1/catalog/telegraf"), 0u);
}

TEST_F(PluginE2e, VersionsAndModulesInPathsAndPointerNames) {
  write_file(work / "parser.toml", "");
  const std::string module = plugin("telegraf_answer");
  serve("/api/v1/catalog/telegraf/1.30%2Fbeta/wasm/parsers", module);
  serve("/api/v1/catalog/telegraf/%2E%2E/wasm/parsers-parquet", module);
  serve("/api/v1/catalog/telegraf/%2E%2E/wasm/parsers", module);

  auto slash = run({"telegraf-parse", "--version", "1.30/beta", "--parser", "json_v2", "--config", "parser.toml",
                    "empty.lp"});
  ASSERT_EQ(slash.exit_code, 0) << slash.err;
  EXPECT_EQ(read_file(wasm() / "telegraf-1.30_beta-parsers.sha256"), sha256_hex(module) + "\n");

  auto parquet = run({"telegraf-parse", "--version", "..", "--parser", "parquet", "--config", "parser.toml", "empty.lp"});
  ASSERT_EQ(parquet.exit_code, 0) << parquet.err;
  EXPECT_TRUE(fs::is_regular_file(wasm() / "telegraf-..-parsers-parquet.sha256"));
  for (const char* parser : {"Parquet", "parquet "}) {
    auto other = run({"telegraf-parse", "--version", "..", "--parser", parser, "--config", "parser.toml", "empty.lp"});
    ASSERT_EQ(other.exit_code, 0) << other.err;
  }
  EXPECT_EQ(server.count("GET", "/api/v1/catalog/telegraf/%2E%2E/wasm/parsers-parquet"), 1u);
  EXPECT_EQ(server.count("GET", "/api/v1/catalog/telegraf/%2E%2E/wasm/parsers"), 2u);
}

TEST_F(PluginE2e, TheRequestsBothModulesRead) {
  const std::string echo = plugin("request_to_stderr");
  serve(kVrlPath, echo);
  serve(kParsersPath, echo);
  write_file(work / "tab.vrl", ".a = \"x\"\t# \x1f / \xC3\xA9\n");
  write_file(work / "lines.json", "{\"b\":1,\"a\":[1.5,2.0]}\r\n\n\"s\\u0001\"\n");
  auto vrl = run({"vector-vrl", "--version", "0.40.1", "--program", "tab.vrl", "--time", "2024-05-06T07:08:09.5+02:00",
                  "lines.json", "events.json"});
  EXPECT_EQ(vrl.exit_code, 1);
  EXPECT_EQ(vrl.out, "");
  EXPECT_EQ(vrl.err,
            "error: the module exited with code 3: {\"abi\":1,\"program\":\".a = \\\"x\\\"\\t# \\u001f / \xC3\xA9\\n\","
            "\"events\":[{\"a\":[1.5,2.0],\"b\":1},\"s\\u0001\",{\"level\":\"info\",\"message\":\"a\"},"
            "{\"drop\":true}],\"default_time\":\"2024-05-06T07:08:09.5+02:00\"}\n");
  auto zone = run({"vector-vrl", "--version", "0.40.1", "--program", "remap.vrl", "--timezone", "Europe/Paris", "empty.json"});
  EXPECT_THAT(zone.err, MatchesRegex(".*\"events\":\\[\\],\"default_time\":\"[0-9T:.-]+Z\",\"timezone\":\"Europe/"
                                     "Paris\"\\}\n"));

  write_file(work / "parser.toml", "[[json_v2]]\n\tmeasurement_name = \"m\"\n");
  write_file(work / "dir/binary.bin", std::string("\x00\xff\xfe\x01", 4));
  write_file(work / "other/binary.bin", "");
  auto telegraf = run({"telegraf-parse", "--version", "1.30.0", "--parser", "json_v2", "--config", "parser.toml",
                       "--time", "2024-05-06T07:08:09Z", "dir/binary.bin", "other/binary.bin"});
  EXPECT_EQ(telegraf.exit_code, 1);
  EXPECT_EQ(telegraf.err,
            "error: the module exited with code 3: {\"abi\":1,\"parser\":\"json_v2\",\"config_toml\":\"[[json_v2]]\\n"
            "\\tmeasurement_name = \\\"m\\\"\\n\",\"default_time\":\"2024-05-06T07:08:09Z\",\"samples\":["
            "{\"name\":\"binary.bin\",\"data_b64\":\"AP/+AQ==\"},{\"name\":\"binary.bin\",\"data_b64\":\"\"}]}\n");
  auto named = run({"telegraf-parse", "--version", "1.30.0", "--parser", "json_v2", "--config", "parser.toml",
                    "--metric-name", "cpu", "empty.lp"});
  EXPECT_THAT(named.err, MatchesRegex(".*\"config_toml\":\"[^\n]*\",\"metric_name\":\"cpu\",\"default_time\":\"[0-9T:.-]+"
                                      "Z\",\"samples\":\\[\\{\"name\":\"empty.lp\",\"data_b64\":\"\"\\}\\]\\}\n"));
}

// Real inputs travel unchanged: the remap source of a Vector example with its
// sample event, and a Telegraf parser configuration.
TEST_F(PluginE2e, RealProgramsAndConfigurationsReachTheModuleUnchanged) {
  KL_REQUIRE_FIXTURES();
  const std::string yaml = read_file(kl::test_support::fixtures_dir() / "vector/wrapped_json.yaml");
  std::string source;
  const std::size_t start = yaml.find("    source: |\n");
  ASSERT_NE(start, std::string::npos);
  for (std::size_t at = yaml.find('\n', start) + 1; at < yaml.size();) {
    const std::size_t end = yaml.find('\n', at);
    const std::string line = yaml.substr(at, end - at);
    if (!line.empty() && !line.starts_with("      ")) break;
    source += (line.empty() ? "" : line.substr(6)) + "\n";
    at = end + 1;
  }
  while (source.ends_with("\n\n")) source.pop_back();
  write_file(work / "wrapped.vrl", source);
  const std::string event = R"({"message": "{\"parent\": \"{\\\"child\\\": \\\"value2\\\"}\"}"})";
  write_file(work / "wrapped.json", event + "\n");
  serve(kVrlPath, plugin("request_to_stderr"));
  auto vrl = run({"vector-vrl", "--version", "0.40.1", "--program", "wrapped.vrl", "--time", "2024-01-02T03:04:05Z",
                  "wrapped.json"});
  EXPECT_EQ(vrl.err, "error: the module exited with code 3: {\"abi\":1,\"program\":" + JsonValue(source).dump() +
                         ",\"events\":[" + JsonValue::parse(event).dump() +
                         "],\"default_time\":\"2024-01-02T03:04:05Z\"}\n");
  EXPECT_THAT(source, HasSubstr("parse_json!(string!(message))"));

  const std::string config = read_file(kl::test_support::fixtures_dir() / "telegraf/processors-parser.conf");
  ASSERT_FALSE(config.empty());
  write_file(work / "parser.toml", config);
  serve(kParsersPath, plugin("request_to_stderr"));
  auto telegraf = run({"telegraf-parse", "--version", "1.30.0", "--parser", "influx", "--config", "parser.toml",
                       "--time", "2024-01-02T03:04:05Z", "empty.lp"});
  EXPECT_EQ(telegraf.err, "error: the module exited with code 3: {\"abi\":1,\"parser\":\"influx\",\"config_toml\":" +
                              JsonValue(config).dump() +
                              ",\"default_time\":\"2024-01-02T03:04:05Z\",\"samples\":[{\"name\":\"empty.lp\","
                              "\"data_b64\":\"\"}]}\n");
}

TEST_F(PluginE2e, VectorVrlTextAndJsonWithExitStatus) {
  serve(kVrlPath, plugin("vrl_answer"));
  write_file(work / "mixed.json", "{\"fail\":1}\n{\"b\":2,\"a\":1.0}\n5\n");
  auto text = run({"vector-vrl", "--version", "0.40.1", "--program", "remap.vrl", "events.json", "mixed.json"});
  EXPECT_EQ(text.exit_code, 3);
  EXPECT_EQ(text.out,
            "{\"level\":\"info\",\"message\":\"a\",\"processed\":true}\n# dropped (abort)\n"
            "# error: function call error: event failed\n{\"a\":1.0,\"b\":2,\"processed\":true}\n5\n"
            "# vector 0.40.1 (vrl 0.19.0): 5 event(s), 1 error(s)\n");

  auto json = run({"-o", "json", "vector-vrl", "--version", "0.40.1", "--program", "remap.vrl", "mixed.json"});
  EXPECT_EQ(json.exit_code, 3);
  EXPECT_EQ(JsonValue::parse(json.out),
            JsonValue::parse(R"({"abi":1,"compiled":true,"diagnostics":[],"diagnostics_text":"","results":[
              {"dropped":false,"error":"function call error: event failed","event":{"fail":1},"output":null},
              {"dropped":false,"error":null,"event":{"a":1.0,"b":2},"output":{"a":1.0,"b":2,"processed":true}},
              {"dropped":false,"error":null,"event":5,"output":5}],
              "vector_version":"0.40.1","vrl_version":"0.19.0"})"));
  EXPECT_THAT(json.out, ::testing::StartsWith("{\n  \"abi\": 1,\n  \"compiled\": true,\n"));

  write_file(work / "broken.vrl", "broken");
  auto broken = run({"vector-vrl", "--version", "0.40.1", "--program", "broken.vrl", "events.json"});
  EXPECT_EQ(broken.exit_code, 3);
  EXPECT_EQ(broken.out, "error[E100]: unexpected token\n# vector 0.40.1 (vrl 0.19.0): 0 event(s), 0 error(s)\n");
  auto broken_json = run({"-o", "json", "vector-vrl", "--version", "0.40.1", "--program", "broken.vrl", "empty.json"});
  EXPECT_EQ(broken_json.exit_code, 3);
  EXPECT_EQ(JsonValue::parse(broken_json.out)["diagnostics"],
            JsonValue::parse(R"([{"code":100,"labels":[{"end":6,"message":"here","primary":true,"start":0}],
              "message":"unexpected token","notes":["see the docs"],"severity":"error"}])"));

  write_file(work / "warn.vrl", "warn");
  auto warn = run({"-o", "json", "vector-vrl", "--version", "0.40.1", "--program", "warn.vrl", "empty.json"});
  EXPECT_EQ(warn.exit_code, 0) << warn.err;

  write_file(work / "refuse.vrl", "refuse");
  auto refused = run({"vector-vrl", "--version", "0.40.1", "--program", "refuse.vrl", "empty.json"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.err, "error: refused: the program asked for it\n");
}

TEST_F(PluginE2e, InputFailuresComeBeforeAndTimeFailuresAfterTheDownload) {
  serve(kVrlPath, plugin("vrl_answer"));
  write_file(work / "bad.json", "{\"a\":1}\n\n{oops\n");
  auto bad = run({"vector-vrl", "--version", "0.40.1", "--program", "remap.vrl", "events.json", "bad.json"});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_THAT(bad.err, ::testing::StartsWith("error: " + (work / "bad.json").string() +
                                             ":3: [json.exception.parse_error.101] parse error at line 1, column 2"));
  write_file(work / "latin1.vrl", "caf\xe9");
  auto latin1 = run({"vector-vrl", "--version", "0.40.1", "--program", "latin1.vrl", "empty.json"});
  EXPECT_EQ(latin1.err, "error: " + (work / "latin1.vrl").string() + ": stream did not contain valid UTF-8\n");
  auto missing = run({"vector-vrl", "--version", "0.40.1", "--program", "remap.vrl", "none.json"});
  EXPECT_EQ(missing.err, "error: " + (work / "none.json").string() + ": No such file or directory\n");
  EXPECT_EQ(server.requests().size(), 0u);

  auto time = run({"vector-vrl", "--version", "0.40.1", "--program", "remap.vrl", "--time", "2024-02-30T00:00:00Z",
                   "empty.json"});
  EXPECT_EQ(time.exit_code, 1);
  EXPECT_THAT(time.err, ::testing::StartsWith("error: invalid request: default_time 2024-02-30T00:00:00Z: "));
  EXPECT_EQ(server.count("GET", kVrlPath), 1u);
}

TEST_F(PluginE2e, TelegrafParseTextAndJsonWithExitStatus) {
  serve(kParsersPath, plugin("telegraf_answer"));
  write_file(work / "parser.toml", "[[inputs.file]]\n");
  write_file(work / "a/cpu.lp", "cpu,host=a,dc=x usage=1i,idle=0.5\n?tags are unordered\nmem used=3i");
  write_file(work / "b/cpu.lp", "disk,host=b usage=2.5,free=null\n!bad line\n");
  const std::vector<std::string> args = {"telegraf-parse", "--version", "1.30.0", "--parser", "influx",
                                         "--config", "parser.toml", "--time", "2024-01-02T03:04:05Z",
                                         "a/cpu.lp", "b/cpu.lp"};
  auto text = run(args);
  EXPECT_EQ(text.exit_code, 3);
  EXPECT_EQ(text.out,
            "# cpu.lp\ncpu,host=a,dc=x usage=1i,idle=0.5\nmem used=3i\n# warning: tags are unordered\n"
            "# cpu.lp\ndisk,host=b usage=2.5,free=null\n# error: line 2: bad line\n"
            "# telegraf 1.30.0: 3 metric(s); tags: dc,host; fields: free,idle,usage,used\n"
            "# type conflict: usage is float,integer\n");

  std::vector<std::string> json_args = args;
  json_args.insert(json_args.begin(), {"-o", "json"});
  auto json = run(json_args);
  EXPECT_EQ(json.exit_code, 3);
  const JsonValue answer = JsonValue::parse(json.out);
  EXPECT_EQ(answer["summary"], JsonValue::parse(R"({"errors":1,"field_keys":["free","idle","usage","used"],
              "metrics":3,"tag_keys":["dc","host"],"type_conflicts":{"usage":["float","integer"]}})"));
  EXPECT_EQ(answer["results"][0]["metrics"][0],
            JsonValue::parse(R"({"fields":{"idle":0.5,"usage":1},"name":"cpu","tags":{"dc":"x","host":"a"},
              "time":"2024-01-02T03:04:05Z"})"));
  EXPECT_EQ(answer["results"][1]["error"], "line 2: bad line");
  EXPECT_EQ(answer["results"][0]["error"], nullptr);
  EXPECT_THAT(json.out, MatchesRegex("\\{\n  \"abi\": 1,\n  \"results\": .*\n  \"summary\": \\{\n    \"errors\": 1,"
                                     ".*\n  \"telegraf_version\": \"1.30.0\"\n\\}\n"));

  auto clean = run({"telegraf-parse", "--version", "1.30.0", "--parser", "influx", "--config", "parser.toml",
                    "a/cpu.lp"});
  EXPECT_EQ(clean.exit_code, 0) << clean.err;
  auto nothing = run({"-o", "json", "telegraf-parse", "--version", "1.30.0", "--parser", "influx", "--config",
                      "parser.toml", "empty.lp"});
  EXPECT_EQ(nothing.exit_code, 0) << nothing.err;
  EXPECT_EQ(JsonValue::parse(nothing.out),
            JsonValue::parse(R"({"abi":1,"results":[{"error":null,"line_protocol":"","metrics":[],"sample":"empty.lp",
              "warnings":[]}],"summary":{"errors":0,"field_keys":[],"metrics":0,
              "tag_keys":[],"type_conflicts":{}},"telegraf_version":"1.30.0"})"));

  for (const auto& [parser, error] :
       std::vector<std::pair<std::string, std::string>>{{"reject", "error: unknown data format reject\n"},
                                                        {"noresults", "error: invalid module response: no results\n"},
                                                        {"abi2", "error: invalid module response: module answered "
                                                                 "with abi 2\n"}}) {
    auto refused = run({"telegraf-parse", "--version", "1.30.0", "--parser", parser, "--config", "parser.toml",
                        "empty.lp"});
    EXPECT_EQ(refused.exit_code, 1) << parser;
    EXPECT_EQ(refused.out, "") << parser;
    EXPECT_EQ(refused.err, error) << parser;
  }
}

TEST_F(PluginE2e, PlugInTextReachesATerminalEscaped) {
  serve(kVrlPath, plugin("vrl_answer"));
  write_file(work / "bidi.json", "{\"m\":\"a\u202eb\"}\n");
  const std::vector<std::string> args = {"vector-vrl", "--version", "0.40.1", "--program", "remap.vrl", "bidi.json"};
  auto pipe = run(args);
  ASSERT_EQ(pipe.exit_code, 0) << pipe.err;
  EXPECT_EQ(pipe.out, "{\"m\":\"a\xE2\x80\xAE" "b\",\"processed\":true}\n# vector 0.40.1 (vrl 0.19.0): 1 event(s), 0 error(s)\n");
  Terminals terminal;
  terminal.out = true;
  auto tty = run_child(KELVACTL_BINARY, args, env, "", work.string(), terminal);
  ASSERT_EQ(tty.exit_code, 0) << tty.err;
  EXPECT_EQ(tty.out, "{\"m\":\"a\\u{202e}b\",\"processed\":true}\n# vector 0.40.1 (vrl 0.19.0): 1 event(s), 0 error(s)\n");
}

// A module's 1 MiB error (standard error) or diagnostics text (standard
// output) is cut at 64 KiB on a terminal, as an API error's detail is; a pipe
// gets every byte.
TEST_F(PluginE2e, AHugePlugInTextIsCutOnATerminalOnly) {
  serve(kVrlPath, plugin("vrl_answer"));
  write_file(work / "error.vrl", "huge error");
  write_file(work / "diagnostics.vrl", "huge diagnostics");
  const std::string summary = "# vector 0.40.1 (vrl 0.19.0): 0 event(s), 0 error(s)\n";
  const struct {
    std::string program;
    Terminals terminals;
    int exit_code;
    std::string out;
    std::string err;
  } cases[] = {
      {"error.vrl", {}, 1, "", "error: " + std::string(1 << 20, 'e') + "\n"},
      {"error.vrl", {.out = true, .err = true}, 1, "",
       "error: " + std::string(64 << 10, 'e') + " \u2026 (983040 more bytes)\n"},
      {"diagnostics.vrl", {}, 3, std::string(1 << 20, 'd') + "\n" + summary, ""},
      {"diagnostics.vrl", {.out = true, .err = true}, 3,
       std::string(64 << 10, 'd') + " \u2026 (983041 more bytes)\n" + summary, ""},
  };
  for (const auto& c : cases) {
    const std::string name = c.program + (c.terminals.out ? " on a terminal" : " through a pipe");
    auto r = run_child(KELVACTL_BINARY, {"vector-vrl", "--version", "0.40.1", "--program", c.program, "empty.json"},
                       env, "", work.string(), c.terminals);
    EXPECT_EQ(r.exit_code, c.exit_code) << name;
    EXPECT_TRUE(r.out == c.out) << name << ": " << r.out.size() << " bytes on standard output";
    EXPECT_TRUE(r.err == c.err) << name << ": " << r.err.size() << " bytes on standard error";
  }
}

TEST_F(PluginE2e, AModuleThatRunsTooLongIsCutOff) {
  serve(kVrlPath, plugin("loop"));
  auto r = run({"vector-vrl", "--version", "0.40.1", "--program", "remap.vrl", "events.json"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error: the module ran longer than 5s\n");
}

}  // namespace
}  // namespace kl::e2e
