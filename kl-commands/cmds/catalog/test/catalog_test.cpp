// The choice of the latest catalog version and the catalog views.
#include "kl-commands/cmds/catalog/catalog.hpp"
#include "kl-commands/cmds/catalog/views.hpp"

#include <gtest/gtest.h>

#include "tests/support/streams.hpp"

namespace kl::cmds::catalog {
namespace {

using core::AgentKind;
using core::JsonValue;
using kl::test_support::StringStreams;

TEST(LatestVersionOf, PrecedenceBuildAndBytes) {
  struct Case {
    std::vector<std::string> versions;
    std::optional<std::string> latest;
  };
  const Case cases[] = {
      {{"1.9.0", "1.10.0", "1.10.0-rc.1"}, "1.10.0"},
      {{"1.9.0", "1.10.0"}, "1.10.0"},
      {{"1.10.0-rc.2", "1.10.0-rc.10", "1.10.0-beta"}, "1.10.0-rc.10"},
      {{"2.0.0-alpha", "1.99.99"}, "2.0.0-alpha"},
      // Build texts after precedence: none below any, then by bytes.
      {{"1.0.0+b", "1.0.0"}, "1.0.0+b"},
      {{"1.0.0+b", "1.0.0+a"}, "1.0.0+b"},
      {{"1.0.0+b.10", "1.0.0+b.9"}, "1.0.0+b.9"},
      // Other texts by their bytes.
      {{"2024-02", "2024-10", "2024-01"}, "2024-10"},
      {{"v1.10.0", "v1.9.0"}, "v1.9.0"},
      // Mixed texts are no order; the one pass still gives one answer:
      // 1.10.0 ranks below 1.5 by bytes, 1.9.0 above it.
      {{"1.5", "1.10.0", "1.9.0"}, "1.9.0"},
      {{"1.9.0", "1.5", "1.10.0"}, "1.10.0"},
      {{"x"}, "x"},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(latest_version_of(c.versions), c.latest) << c.versions.size();
}

TEST(BundleVersionForKind, ExactKindAndTextVersion) {
  auto item = [](const char* text) { return JsonValue::parse(text); };
  EXPECT_EQ(bundle_version_for_kind(AgentKind::Telegraf, item(R"({"agent_kind": "telegraf", "version": "1.2.3"})")),
            "1.2.3");
  EXPECT_EQ(bundle_version_for_kind(AgentKind::ElasticAgent, item(R"({"agent_kind": "elastic-agent", "version": ""})")),
            "");
  for (const char* other : {R"({"agent_kind": "vector", "version": "1.0.0"})",
                            R"({"agent_kind": "telegraf", "version": 1})",
                            R"({"agent_kind": "Telegraf", "version": "1.0.0"})",
                            R"({"agent_kind": "telegraf "})", R"(["telegraf", "1.0.0"])"}) {
    EXPECT_EQ(bundle_version_for_kind(AgentKind::Telegraf, item(other)), std::nullopt) << other;
  }
}

std::string plugin_text(const char* answer, bool terminal = false) {
  StringStreams s;
  s.output.stdout_is_terminal = terminal;
  EXPECT_TRUE(print_catalog_plugin(s.output, JsonValue::parse(answer), AgentKind::Telegraf, "1.30.0"));
  return s.out.text();
}

const char* const kBlock =
    "plugin:      inputs.cpu (telegraf 1.30.0)\n"
    "description: Read CPU metrics\n"
    "since:       0.1.0\n"
    "deprecated:  no\n";

TEST(PrintCatalogPlugin, OptionsInKeyOrderAndSample) {
  EXPECT_EQ(plugin_text(R"({"section": "inputs", "plugin": "cpu", "description": "Read CPU metrics", "since": "0.1.0",
                            "deprecated": false,
                            "schema": {"required": [3, "percpu"], "properties": {
                              "totalcpu": {"type": "boolean", "description": "Report the total\r\nand more"},
                              "percpu": {"type": "boolean", "default": false, "description": "Per CPU"},
                              "fieldpass": {"type": ["array", "null"], "default": ["usage_*", "time"]},
                              "interval": {"type": "", "default": "10s"},
                              "weird": 5}},
                            "sample": "[[inputs.cpu]]\n  percpu = true"})"),
            std::string(kBlock) +
                "\noptions:\n"
                "  OPTION     TYPE        REQUIRED  DEFAULT             DESCRIPTION\n"
                "  fieldpass  array,null  -         [\"usage_*\",\"time\"]\n"
                "  interval               -         10s\n"
                "  percpu     boolean     yes       false               Per CPU\n"
                "  totalcpu   boolean     -         -                   Report the total\n"
                "  weird      -           -         -\n"
                "\nsample:\n[[inputs.cpu]]\n  percpu = true\n");
}

TEST(PrintCatalogPlugin, SectionsLeftOut) {
  const char* head = R"("section": "inputs", "plugin": "cpu", "description": "Read CPU metrics", "since": "0.1.0",
                        "deprecated": false)";
  auto with = [&](const std::string& rest) { return plugin_text(("{" + std::string(head) + rest + "}").c_str()); };
  EXPECT_EQ(with(""), kBlock);
  EXPECT_EQ(with(R"(, "schema": {"properties": []}, "sample": "")"), kBlock);
  EXPECT_EQ(with(R"(, "schema": {"properties": {}})"),
            std::string(kBlock) + "\noptions:\n  OPTION  TYPE  REQUIRED  DEFAULT  DESCRIPTION\n");
  EXPECT_EQ(with(R"(, "sample": "a = 1\n")"), std::string(kBlock) + "\nsample:\na = 1\n");
  EXPECT_EQ(plugin_text("{}"), "plugin:      -.- (telegraf 1.30.0)\ndescription: -\nsince:       -\ndeprecated:  -\n");
}

TEST(PrintCatalogPlugin, ServerTextEscapedOnTerminalOnly) {
  const char* answer = R"({"section": "in\u001bputs", "schema": {"properties": {"a\u0007": {}}},
                           "sample": "x\u202e\n\ty\n"})";
  std::string shown = plugin_text(answer, true);
  EXPECT_NE(shown.find("in\\u{1b}puts.- (telegraf"), std::string::npos) << shown;
  EXPECT_NE(shown.find("  a\\u{7}  -"), std::string::npos) << shown;
  EXPECT_NE(shown.find("\nsample:\nx\\u{202e}\n\ty\n"), std::string::npos) << shown;
  EXPECT_NE(plugin_text(answer).find("\nsample:\nx\u202e\n\ty\n"), std::string::npos);
}

TEST(PrintCatalogSearch, TableOrJson) {
  const char* answer = R"({"items": [{"section": "inputs", "plugin": "cpu", "since": "0.1.0", "deprecated": true,
                                      "description": "CPU"}, {"plugin": "mem"}]})";
  StringStreams s;
  ASSERT_TRUE(print_catalog_search(s.output, JsonValue::parse(answer)));
  ASSERT_TRUE(print_catalog_search(s.output, JsonValue::parse(R"({"items": {}})")));
  EXPECT_EQ(s.out.text(),
            "SECTION  PLUGIN  SINCE  DEPRECATED  DESCRIPTION\n"
            "inputs   cpu     0.1.0  yes         CPU\n"
            "-        mem     -      -           -\n"
            "SECTION  PLUGIN  SINCE  DEPRECATED  DESCRIPTION\n");
  StringStreams j(true);
  ASSERT_TRUE(print_catalog_search(j.output, JsonValue::parse(answer)));
  EXPECT_EQ(j.out.text(), JsonValue::parse(answer).dump(2) + "\n");
}

}  // namespace
}  // namespace kl::cmds::catalog
