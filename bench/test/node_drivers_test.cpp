// The Node drivers of the benchmarks run a WASI module under node:wasi. They
// must run on Debian 12's Node 18, which lacks WASI.getImportObject (Node
// 19.8 on): the newer Node here runs them with a preload that removes it.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "tests/e2e/child.hpp"
#include "tests/support/files.hpp"

namespace {

namespace fs = std::filesystem;
using kl::test_support::read_file;
using kl::test_support::TempDir;
using kl::test_support::write_file;

constexpr const char* kNode = "/usr/bin/node";
const fs::path kPlugins = KL_TEST_PLUGIN_DIR;
const fs::path kBench = KL_BENCH_SOURCE_DIR;

class NodeDrivers : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kNode)) GTEST_SKIP() << "no Node at " << kNode;
    write_file(preload, "delete require('node:wasi').WASI.prototype.getImportObject;\n");
  }

  // Node as Debian 12 has it, as far as node:wasi goes.
  kl::e2e::ChildResult node_18(std::vector<std::string> args) {
    args.insert(args.begin(), {"--no-warnings", "--require", preload.string()});
    const std::map<std::string, std::string> env = {{"PATH", "/usr/bin:/bin"}, {"HOME", tmp.path().string()}};
    return kl::e2e::run_child(kNode, args, env, "", tmp.path().string());
  }

  TempDir tmp;
  fs::path preload = tmp.path() / "node18.cjs";
};

TEST_F(NodeDrivers, ThePreloadTakesGetImportObjectAway) {
  auto r = node_18({"--input-type=module", "-e",
                    "import { WASI } from 'node:wasi';\n"
                    "new WASI({ version: 'preview1' }).getImportObject();\n"});
  EXPECT_NE(r.exit_code, 0);
  EXPECT_NE(r.err.find("getImportObject is not a function"), std::string::npos) << r.err;
}

TEST_F(NodeDrivers, ThePluginDriverWritesThePluginsAnswer) {
  const fs::path request = tmp.path() / "request.json";
  const fs::path answer = tmp.path() / "answer.json";
  write_file(request, R"({"program":".a = 1\n","events":[{"n":1},7]})");
  auto r = node_18({(kBench / "plugin/node_vrl.mjs").string(), (kPlugins / "vrl_answer.wasm").string(),
                    request.string(), answer.string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string text = read_file(answer);
  EXPECT_NE(text.find(R"("compiled":true)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("output":{"processed":true,"n":1})"), std::string::npos) << text;
  EXPECT_NE(text.find(R"({"event":7,"output":7,)"), std::string::npos) << text;
}

TEST_F(NodeDrivers, TheEngineDriverPrintsTheModulesOutputThenTheFigure) {
  const fs::path input = tmp.path() / "input.txt";
  write_file(input, "hello from standard input\n");
  auto r = node_18({(kBench / "wasm/node_run.mjs").string(), (kPlugins / "echo.wasm").string(), "2",
                    input.string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  ASSERT_TRUE(r.out.starts_with("hello from standard input\n")) << r.out;
  const std::string figure = r.out.substr(std::string("hello from standard input\n").size());
  EXPECT_TRUE(std::regex_match(figure, std::regex("[0-9]+\\.[0-9]{3}\n"))) << figure;
}

}  // namespace
