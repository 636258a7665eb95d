#include "kl-vector/telegraf.hpp"

#include <gtest/gtest.h>

#include "kl-spec/file.hpp"

namespace kl::importer {
namespace {

using core::JsonValue;
using Strings = std::vector<std::string>;

ImportedLayer convert(std::string_view source, std::string_view text, const ImportOptions& options = {}) {
  auto layer = telegraf_file_to_layer(source, text, options);
  EXPECT_TRUE(layer) << layer.error().text();
  return layer ? *layer : ImportedLayer{};
}

std::string error_of(std::string_view source, std::string_view text) {
  auto layer = telegraf_file_to_layer(source, text, ImportOptions{});
  EXPECT_FALSE(layer) << text;
  return layer ? std::string() : layer.error().text();
}

TEST(TelegrafFileToLayer, PluginsAliasesTagsAndWarnings) {
  const char* text = R"(
foo = 5
outputs = 6
[agent]
interval = "10s"
[global_tags]
dc = 3
list = [1, "a"]
on = true
name = "x"
[[inputs.cpu]]
percpu = true
[[inputs.cpu]]
percpu = false
[[inputs.mysql]]
alias = "db"
servers = ["a"]
[[inputs.mysql]]
alias = "db"
[[inputs.mysql]]
alias = 7
[[inputs.http]]
alias = "Web_Server #1"
[[inputs.exec]]
alias = "!!"
[[inputs.exec]]
alias = "##"
[[inputs.exec]]
alias = " "
[[processors.Foo]]
[processors.bad]
x = 1
[aggregators]
minmax = 4
merge = [1, 2]
)";
  const ImportedLayer layer = convert("telegraf.conf", text);
  EXPECT_EQ(layer.source, "telegraf.conf");
  EXPECT_EQ(layer.path, "layers/imported/telegraf.toml");
  EXPECT_EQ(layer.instances, (Strings{"inputs.cpu", "inputs.cpu.2", "inputs.exec", "inputs.exec.-2", "inputs.exec.-3",
                                      "inputs.http.web_server-1", "inputs.mysql", "inputs.mysql.db",
                                      "inputs.mysql.db-2", "processors.bad", "settings.agent"}));
  EXPECT_EQ(layer.warnings, (Strings{"aggregators.minmax is not a table; skipped",
                                     "top-level foo is not imported",
                                     "inputs.mysql.db-2: alias db was taken; renamed",
                                     "top-level outputs is not imported",
                                     "processors.Foo: plugin name not supported; skipped"}));
  auto read = spec::validate_spec_file(layer.path, layer.text);
  ASSERT_TRUE(read) << layer.text;
  EXPECT_EQ(read->canonical, layer.text);
  const auto& body = std::get<spec::LayerSpec>(read->object.spec);
  EXPECT_EQ(body.tags, (std::map<std::string, std::string>{{"dc", "3"}, {"list", "[1, \"a\"]"}, {"name", "x"}, {"on", "true"}}));
  EXPECT_EQ(body.instances.at("inputs.mysql.db").options, JsonValue::parse(R"({"servers": ["a"]})"));
  EXPECT_EQ(body.instances.at("inputs.mysql").options, JsonValue::object());
  EXPECT_EQ(body.instances.at("settings.agent").options, JsonValue::parse(R"({"interval": "10s"})"));
  EXPECT_EQ(body.precedence, 400);
}

TEST(TelegrafFileToLayer, DocumentText) {
  ImportOptions options;
  options.owner = "ops";
  options.precedence = -3;
  options.selector = JsonValue::parse(R"({"matchLabels": {"stage": "prod"}})");
  const ImportedLayer layer = convert("telegraf.d/imported-x.conf", "[agent]\n", options);
  EXPECT_EQ(layer.path, "layers/imported/x.toml");
  EXPECT_EQ(layer.instances, Strings{"settings.agent"});
  EXPECT_EQ(layer.warnings, Strings{});
  EXPECT_EQ(layer.text,
            "apiVersion = \"v1alpha1\"\nkind = \"Layer\"\n\n[metadata]\nname = \"imported-imported-x\"\n"
            "owner = \"ops\"\ndescription = \"Imported from telegraf.d/imported-x.conf\"\n\n[spec]\n"
            "precedence = -3\nagentKind = \"telegraf\"\nselector = { matchLabels = { stage = \"prod\" } }\n\n"
            "[spec.instances]\n\"settings.agent\" = {}\n");
  // Tags alone are enough for a layer.
  EXPECT_EQ(convert("t.conf", "[global_tags]\ndc = \"x\"\n").instances, Strings{});
  // A section that is not a table is not imported.
  EXPECT_EQ(convert("t.conf", "inputs = 5\n[agent]\n").warnings, Strings{"top-level inputs is not imported"});
}

TEST(TelegrafFileToLayer, InvalidLayerIsKeptRawWithDiagnostics) {
  // A date-time stays one, which a spec file cannot hold.
  const ImportedLayer layer = convert("!!.conf", "[[inputs.file]]\nat = 1979-05-27T07:32:00Z\n");
  EXPECT_EQ(layer.path, "layers/imported/.toml");
  EXPECT_EQ(layer.warnings, Strings{": invalid spec path \"layers/imported/.toml\""});
  EXPECT_NE(layer.text.find("instances.\"inputs.file\".options = { at = 1979-05-27T07:32:00Z }\n"), std::string::npos);
  const ImportedLayer dated = convert("d.conf", "[[inputs.file]]\nat = 1979-05-27T07:32:00Z\n");
  EXPECT_EQ(dated.warnings, Strings{": datetime 1979-05-27T07:32:00Z is not supported; quote it as a string"});
}

TEST(TelegrafFileToLayer, Errors) {
  EXPECT_EQ(error_of("a.conf", "[global_tags]\n"), "a.conf: no plugins, [agent] or [global_tags]");
  EXPECT_EQ(error_of("a.conf", "inputs = 1\n[inputs2.cpu]\n"), "a.conf: no plugins, [agent] or [global_tags]");
  EXPECT_EQ(error_of("a.conf", "[[inputs.cpu]]\n[[inputs.cpu]]\nx = "),
            "a.conf: not valid TOML: line 3: expected a value");
  EXPECT_EQ(error_of("a.conf", "a = " + std::string(600, '[') + std::string(600, ']')),
            "a.conf: not valid TOML: nested more than 512 levels deep");
}

TEST(TelegrafFileToLayer, CredentialsAreNamed) {
  const ImportedLayer layer =
      convert("o.conf", "[[outputs.influxdb_v2]]\ntoken = \"abc\"\n[[outputs.http]]\nurl = \"https://u:p@h/\"\n"
                        "[[outputs.kafka]]\nsasl_password = \"$PW\"\n");
  EXPECT_EQ(layer.credentials, (Strings{"outputs.http.url", "outputs.influxdb_v2.token"}));
}

}  // namespace
}  // namespace kl::importer
