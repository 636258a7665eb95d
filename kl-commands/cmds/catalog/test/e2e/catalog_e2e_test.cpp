// The catalog commands end to end: the bundle version they choose, the
// paths and query they send, the refusals before any request, the views.
#include "kl-commands/cmds/changeset/test/e2e/e2e_support.hpp"

namespace kl::e2e {
namespace {

using Catalog = CommandE2e;

JsonValue bundles(const std::vector<std::pair<std::string, JsonValue>>& kinds_and_versions) {
  JsonValue items = JsonValue::array();
  for (const auto& [kind, version] : kinds_and_versions) items.push_back({{"agent_kind", kind}, {"version", version}});
  return {{"items", items}};
}

const JsonValue kFound = JsonValue::parse(R"({"items": [{"section": "inputs", "plugin": "cpu", "since": "0.1.0",
                                                          "deprecated": false, "description": "CPU usage"}]})");

TEST_F(Catalog, SearchTakesTheLatestBundleOfTheKind) {
  server.on("GET", "/api/v1/catalog/bundles",
            Reply::json(200, bundles({{"telegraf", "1.9.0"}, {"telegraf", "1.10.0"}, {"telegraf", "1.10.0-rc.1"},
                                      {"vector", "9.9.9"}, {"telegraf", 2}, {"telegraf", "1.10.0-rc.2"}})));
  server.on("GET", "/api/v1/catalog/telegraf/1.10.0/plugins", Reply::json(200, kFound));
  auto r = run({"catalog", "search", "cpu usage"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "SECTION  PLUGIN  SINCE  DEPRECATED  DESCRIPTION\n"
            "inputs   cpu     0.1.0  no          CPU usage\n");
  EXPECT_EQ(sent(), (std::vector<std::string>{req("GET /api/v1/catalog/bundles"),
                                              req("GET /api/v1/catalog/telegraf/1.10.0/plugins?q=cpu+usage")}));

  // Semantic versions mixed with other texts end with one of them, not a crash.
  server.clear_requests();
  server.on("GET", "/api/v1/catalog/bundles",
            Reply::json(200, bundles({{"vector", "1.5"}, {"vector", "1.10.0"}, {"vector", "1.9.0"},
                                      {"vector", "nightly"}, {"vector", "0.40.0"}})));
  server.on("GET", "/api/v1/catalog/vector/nightly/plugins", Reply::json(200, kFound));
  auto mixed = run({"-o", "json", "catalog", "search", "", "--kind", "vector"});
  ASSERT_EQ(mixed.exit_code, 0) << mixed.err;
  EXPECT_EQ(mixed.out, kFound.dump(2) + "\n");
  EXPECT_EQ(sent().back(), req("GET /api/v1/catalog/vector/nightly/plugins?q="));
}

TEST_F(Catalog, NoBundleOfTheKind) {
  server.on("GET", "/api/v1/catalog/bundles", Reply::json(200, bundles({{"vector", "0.40.0"}})));
  for (const std::vector<std::string>& args : {std::vector<std::string>{"catalog", "search", "cpu"},
                                               std::vector<std::string>{"catalog", "show", "telegraf", "inputs.cpu"}}) {
    auto r = run(args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "error: no catalog bundle for telegraf\n");
  }
  server.on("GET", "/api/v1/catalog/bundles", Reply::json(200, {{"items", {{"agent_kind", "telegraf"}}}}));
  EXPECT_EQ(run({"catalog", "search", "cpu"}).err, "error: no catalog bundle for telegraf\n");
  EXPECT_EQ(sent(), std::vector<std::string>(3, req("GET /api/v1/catalog/bundles")));
}

TEST_F(Catalog, GivenVersionSkipsTheBundlesAndIsEncoded) {
  server.on("GET", "/api/v1/catalog/elastic-agent/1.2%20beta/plugins", Reply::json(200, kFound));
  server.on("GET", "/api/v1/catalog/telegraf/%2E%2E/plugins/inputs/cpu.extra", Reply::json(200, {{"plugin", "x"}}));
  server.on("GET", "/api/v1/catalog/vector/1.0/plugins/a%20b/c%2Fd", Reply::json(200, {{"plugin", "y"}}));
  EXPECT_EQ(run({"catalog", "search", "a&b=c", "--kind", "elastic-agent", "--version", "1.2 beta"}).exit_code, 0);
  EXPECT_EQ(run({"catalog", "show", "telegraf", "inputs.cpu.extra", "--version", ".."}).exit_code, 0);
  EXPECT_EQ(run({"catalog", "show", "vector", "a b.c/d", "--version", "1.0"}).exit_code, 0);
  EXPECT_EQ(sent(), (std::vector<std::string>{
                        req("GET /api/v1/catalog/elastic-agent/1.2%20beta/plugins?q=a%26b%3Dc"),
                        req("GET /api/v1/catalog/telegraf/%2E%2E/plugins/inputs/cpu.extra"),
                        req("GET /api/v1/catalog/vector/1.0/plugins/a%20b/c%2Fd"),
                    }));
  server.clear_requests();
  auto empty = run({"catalog", "search", "cpu", "--version", ""});
  EXPECT_EQ(empty.exit_code, 1);
  EXPECT_EQ(empty.err, "error: an empty name cannot be part of a request path\n");
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(Catalog, ShowNeedsSectionAndPluginBeforeAnyRequest) {
  server.on("GET", "/api/v1/catalog/bundles", Reply::json(200, bundles({{"telegraf", "1.30.0"}})));
  for (const char* plugin : {"cpu", ".cpu", "inputs.", ".", ""}) {
    auto r = run({"catalog", "show", "telegraf", plugin});
    EXPECT_EQ(r.exit_code, 1) << plugin;
    EXPECT_EQ(r.err, "error: expected SECTION.PLUGIN, e.g. inputs.cpu\n") << plugin;
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(Catalog, ShowPrintsThePluginWithTheVersionUsed) {
  server.on("GET", "/api/v1/catalog/bundles", Reply::json(200, bundles({{"telegraf", "1.30.0"}, {"telegraf", "1.29.1"}})));
  const JsonValue plugin = JsonValue::parse(R"({"section": "inputs", "plugin": "cpu", "description": "Read CPU metrics",
      "since": "0.1.0", "deprecated": false,
      "schema": {"required": ["percpu"], "properties": {
        "percpu": {"type": "boolean", "default": false},
        "totalcpu": {"type": "boolean", "description": "Report the total\nCPU usage"}}},
      "sample": "[[inputs.cpu]]\n"})");
  server.on("GET", "/api/v1/catalog/telegraf/1.30.0/plugins/inputs/cpu", Reply::json(200, plugin));
  auto r = run({"catalog", "show", "telegraf", "inputs.cpu"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "plugin:      inputs.cpu (telegraf 1.30.0)\n"
            "description: Read CPU metrics\n"
            "since:       0.1.0\n"
            "deprecated:  no\n"
            "\noptions:\n"
            "  OPTION    TYPE     REQUIRED  DEFAULT  DESCRIPTION\n"
            "  percpu    boolean  yes       false\n"
            "  totalcpu  boolean  -         -        Report the total\n"
            "\nsample:\n[[inputs.cpu]]\n");
  auto json = run({"-o", "json", "catalog", "show", "telegraf", "inputs.cpu"});
  EXPECT_EQ(json.out, plugin.dump(2) + "\n");
}

}  // namespace
}  // namespace kl::e2e
