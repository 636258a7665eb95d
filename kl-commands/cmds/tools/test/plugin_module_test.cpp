#include "kl-commands/cmds/tools/plugin_module.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>

#include "tests/support/files.hpp"
#include "tests/support/streams.hpp"

namespace kl::cmds::tools {
namespace {

namespace fs = std::filesystem;
using core::JsonValue;

// Answers from a script, in order (the last answer repeats), and records
// every request.
class ScriptedTransport final : public record::Transport {
 public:
  std::deque<core::Result<record::ApiResponse>> answers;
  std::vector<record::ApiRequest> sent;

  void answer(std::uint16_t status, std::string body = {}) {
    answers.push_back(record::ApiResponse{status, {}, std::move(body)});
  }
  void unreachable() { answers.push_back(core::fail("GET https://api.test/x: Couldn't connect to server")); }

  std::optional<std::string> server_url() const override { return "https://api.test"; }
  core::Result<record::ApiResponse> send(const record::ApiRequest& request) override {
    sent.push_back(request);
    core::Result<record::ApiResponse> r = answers.front();
    if (answers.size() > 1) answers.pop_front();
    return r;
  }
};

using kl::test_support::read_file;
using kl::test_support::write_file;

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

const std::string kModule("\0asm module bytes", 17);
const std::string kDigest = sha256_hex(kModule);
const std::string kPath = "/api/v1/catalog/vector/0.40.1/wasm/vrl";

class FetchPluginModule : public ::testing::Test {
 protected:
  FetchPluginModule() {
    run.output.cache_dir = tmp.path() / "cache";
    run.output.client = api;
    run.output.sleep = [](std::chrono::milliseconds) {};
  }

  core::Result<std::string> fetch(std::string_view version = "0.40.1", std::string_view kind = "vector",
                                  std::string_view module = "vrl") {
    return fetch_plugin_module(kind, version, module, run.output);
  }
  fs::path wasm() const { return run.output.cache_dir / "wasm"; }
  fs::path pointer() const { return wasm() / "vector-0.40.1-vrl.sha256"; }
  // A cached copy of kModule as a first download leaves it.
  void cache(const std::string& pointer_text, const std::string& file_bytes = kModule) {
    fs::create_directories(wasm());
    write_file(wasm() / (kDigest + ".wasm"), file_bytes);
    write_file(pointer(), pointer_text);
  }
  const std::string* if_none_match(std::size_t request) const {
    for (const auto& [name, value] : api->sent.at(request).headers) {
      if (name == "if-none-match") return &value;
    }
    return nullptr;
  }

  kl::test_support::TempDir tmp;
  kl::test_support::StringStreams run;
  std::shared_ptr<ScriptedTransport> api = std::make_shared<ScriptedTransport>();
};

TEST_F(FetchPluginModule, FirstDownloadStoresTheModuleUnderItsDigestThenThePointer) {
  api->answer(200, kModule);
  auto bytes = fetch();
  ASSERT_TRUE(bytes) << bytes.error().text();
  EXPECT_EQ(*bytes, kModule);
  ASSERT_EQ(api->sent.size(), 1u);
  EXPECT_EQ(api->sent[0].path, kPath);
  EXPECT_TRUE(api->sent[0].headers.empty());
  EXPECT_EQ(read_file(wasm() / (kDigest + ".wasm")), kModule);
  EXPECT_EQ(read_file(pointer()), kDigest + "\n");
  EXPECT_EQ(mode_of(run.output.cache_dir), 0700u);
  EXPECT_EQ(mode_of(wasm()), 0700u);
  EXPECT_EQ(run.err.text(), "");
}

TEST_F(FetchPluginModule, NotModifiedReusesAMatchingCopyAndWritesNothing) {
  for (const char* pointer_text : {"DIGEST\r\n", "  DIGEST  ", "DIGEST"}) {
    std::string text = pointer_text;
    text.replace(text.find("DIGEST"), 6, kDigest);
    cache(text);
    api->sent.clear();
    api->answers.clear();
    api->answer(304);
    auto bytes = fetch();
    ASSERT_TRUE(bytes) << bytes.error().text();
    EXPECT_EQ(*bytes, kModule);
    ASSERT_EQ(api->sent.size(), 1u);
    ASSERT_NE(if_none_match(0), nullptr);
    EXPECT_EQ(*if_none_match(0), "\"" + kDigest + "\"");
    EXPECT_EQ(read_file(pointer()), text) << "the pointer is not rewritten";
  }
}

TEST_F(FetchPluginModule, PointersThatNameNoUsableCopyAreNotSent) {
  for (const std::string& pointer_text : {kDigest.substr(1), std::string("../../etc/passwd"), std::string(64, 'A'),
                                          kDigest + "\r\nif-none-match: x", std::string("\xff") + kDigest}) {
    cache(pointer_text);
    api->sent.clear();
    api->answers.clear();
    api->answer(200, kModule);
    ASSERT_TRUE(fetch());
    EXPECT_EQ(if_none_match(0), nullptr) << pointer_text;
  }
  // A pointer whose module file was deleted.
  cache(kDigest + "\n");
  fs::remove(wasm() / (kDigest + ".wasm"));
  api->sent.clear();
  ASSERT_TRUE(fetch());
  EXPECT_EQ(if_none_match(0), nullptr);
}

TEST_F(FetchPluginModule, NotModifiedWithAnAlteredCopyDownloadsAfreshWithoutCondition) {
  cache(kDigest + "\n", "altered on disk");
  api->answer(304);
  api->answer(200, kModule);
  auto bytes = fetch();
  ASSERT_TRUE(bytes) << bytes.error().text();
  EXPECT_EQ(*bytes, kModule);
  ASSERT_EQ(api->sent.size(), 2u);
  EXPECT_NE(if_none_match(0), nullptr);
  EXPECT_EQ(if_none_match(1), nullptr);
  EXPECT_EQ(read_file(wasm() / (kDigest + ".wasm")), kModule);
  EXPECT_EQ(read_file(pointer()), kDigest + "\n");

  // A 304 to a request without condition is asked again just the same.
  fs::remove(pointer());
  api->sent.clear();
  api->answers.clear();
  api->answer(304);
  api->answer(200, "new");
  ASSERT_EQ(fetch().value(), "new");
  EXPECT_EQ(api->sent.size(), 2u);
  EXPECT_EQ(read_file(pointer()), sha256_hex("new") + "\n");
}

TEST_F(FetchPluginModule, OfflineUsesOnlyACopyThatMatchesItsDigest) {
  api->unreachable();
  auto none = fetch();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "GET https://api.test/x: Couldn't connect to server");
  EXPECT_EQ(api->sent.size(), 3u) << "a GET is retried after transport errors";

  cache(kDigest + "\n");
  auto offline = fetch();
  ASSERT_TRUE(offline) << offline.error().text();
  EXPECT_EQ(*offline, kModule);
  EXPECT_EQ(run.err.text(), "offline (GET https://api.test/x: Couldn't connect to server); using the cached module\n");

  run.err.clear();
  write_file(wasm() / (kDigest + ".wasm"), "altered");
  auto altered = fetch();
  ASSERT_FALSE(altered);
  EXPECT_EQ(altered.error().text(), "cached module " + (wasm() / (kDigest + ".wasm")).string() +
                                        " does not match its digest; cannot reach the server (GET "
                                        "https://api.test/x: Couldn't connect to server)");
  EXPECT_EQ(run.err.text(), "");
  EXPECT_EQ(read_file(wasm() / (kDigest + ".wasm")), "altered");
}

TEST_F(FetchPluginModule, NoServerConfiguredCountsAsOffline) {
  cache(kDigest + "\n");
  run.output.client = nullptr;
  auto offline = fetch();
  ASSERT_TRUE(offline) << offline.error().text();
  EXPECT_EQ(run.err.text(), "offline (no API client); using the cached module\n");
}

TEST_F(FetchPluginModule, RefusalsAreAskedOnceMoreAndReportedFromTheSecondAnswer) {
  api->answer(404, R"({"title":"Not Found","detail":"no module vrl for 9.9","code":"not_found"})");
  auto missing = fetch();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "404 no module vrl for 9.9 (not_found)");
  ASSERT_EQ(api->sent.size(), 2u);
  EXPECT_EQ(api->sent[1].path, kPath);

  api->answers.clear();
  api->answer(500, "{}");
  api->answer(200, kModule);
  auto odd = fetch();
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error().text(), "HTTP 500");
  EXPECT_FALSE(fs::exists(pointer())) << "the second answer is dropped";
}

TEST_F(FetchPluginModule, AnEmptyBodyIsStoredUnderTheDigestOfNothing) {
  api->answer(200, "");
  ASSERT_EQ(fetch().value(), "");
  EXPECT_EQ(read_file(pointer()), sha256_hex("") + "\n");
  EXPECT_TRUE(fs::is_regular_file(wasm() / (sha256_hex("") + ".wasm")));
}

TEST_F(FetchPluginModule, VersionsInPathAndPointerName) {
  api->answer(200, kModule);
  ASSERT_TRUE(fetch("1.30/beta\\x", "telegraf", "parsers"));
  EXPECT_EQ(api->sent.back().path, "/api/v1/catalog/telegraf/1.30%2Fbeta%5Cx/wasm/parsers");
  EXPECT_TRUE(fs::is_regular_file(wasm() / "telegraf-1.30_beta_x-parsers.sha256"));
  ASSERT_TRUE(fetch(".."));
  EXPECT_EQ(api->sent.back().path, "/api/v1/catalog/vector/%2E%2E/wasm/vrl");
  EXPECT_TRUE(fs::is_regular_file(wasm() / "vector-..-vrl.sha256"));

  api->sent.clear();
  auto empty = fetch("");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().text(), "an empty name cannot be part of a request path");
  auto nul = fetch(std::string_view("1\0x", 3));
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().text(), "version \"1\\0x\" cannot name a cache file");
  EXPECT_TRUE(api->sent.empty());
}

TEST_F(FetchPluginModule, FileSystemFailuresEndTheDownloadWithTheirMessage) {
  write_file(run.output.cache_dir, "a file where the cache directory should be");
  auto no_dir = fetch();
  ASSERT_FALSE(no_dir);
  EXPECT_EQ(no_dir.error().text(), "Not a directory");
  EXPECT_TRUE(api->sent.empty());

  fs::remove(run.output.cache_dir);
  fs::create_directories(pointer());  // the pointer cannot be replaced
  api->answer(200, kModule);
  auto no_pointer = fetch();
  ASSERT_FALSE(no_pointer);
  EXPECT_EQ(read_file(wasm() / (kDigest + ".wasm")), kModule) << "the module file stays";
}

class MostCommonVersion : public ::testing::Test {
 protected:
  MostCommonVersion() {
    run.output.client = api;
    run.output.sleep = [](std::chrono::milliseconds) {};
  }
  core::Result<std::string> choose(const JsonValue& answer) {
    api->answers.clear();
    api->answer(200, answer.dump());
    return most_common_agent_version(run.output, "vector");
  }
  static JsonValue group(JsonValue version, JsonValue count) {
    return {{"key", {{"version", std::move(version)}}}, {"count", std::move(count)}};
  }
  kl::test_support::StringStreams run;
  std::shared_ptr<ScriptedTransport> api = std::make_shared<ScriptedTransport>();
};

TEST_F(MostCommonVersion, LargestCountThenGreatestTextInByteOrder) {
  struct Case {
    JsonValue groups;
    const char* version;
  };
  const Case cases[] = {
      {{group("1.9.0", 5), group("1.10.0", 5)}, "1.9.0"},
      {{group("1.30.0", 7), group("1.9.0", 7), group("1.2.0", 3)}, "1.9.0"},
      {{group("1.2.0", 3), group("1.1.0", 4)}, "1.1.0"},
      {{group("a", 2.5), group("b", -1)}, "a"},
      {{group("a", "9"), group("b", 0)}, "b"},
      {{group("a", 9223372036854775808u), group("b", 1)}, "b"},
      {{group(5, 100), group("", 100), JsonValue{{"count", 100}}, group("x", 1)}, "x"},
  };
  for (const Case& c : cases) {
    auto version = choose({{"groups", c.groups}});
    ASSERT_TRUE(version) << version.error().text();
    EXPECT_EQ(*version, c.version) << c.groups.dump();
  }
  EXPECT_EQ(api->sent.back().path, "/api/v1/agents/summary?kind=vector&group_by=version");
}

TEST_F(MostCommonVersion, NoUsableGroupAsksForTheVersion) {
  for (const JsonValue& answer : {JsonValue::object(), JsonValue{{"groups", "x"}}, JsonValue{{"groups", {group("", 3)}}}}) {
    auto version = choose(answer);
    ASSERT_FALSE(version);
    EXPECT_EQ(version.error().text(), "no vector agents to take the version from; give --version");
  }
  api->answers.clear();
  api->answer(403, R"({"title":"Forbidden","code":"forbidden"})");
  EXPECT_EQ(most_common_agent_version(run.output, "telegraf").error().text(), "403 Forbidden (forbidden)");
}

}  // namespace
}  // namespace kl::cmds::tools
