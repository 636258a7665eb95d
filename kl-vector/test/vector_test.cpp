#include "kl-vector/vector.hpp"

#include <gtest/gtest.h>

#include "kl-spec/file.hpp"

namespace kl::importer {
namespace {

using core::JsonValue;
using Strings = std::vector<std::string>;

JsonValue config(std::string_view name, std::string_view text) {
  auto c = read_vector_config_file(name, text);
  EXPECT_TRUE(c) << name << ": " << c.error().text();
  return c ? *c : JsonValue();
}

std::string read_error(std::string_view name, std::string_view text) {
  auto c = read_vector_config_file(name, text);
  EXPECT_FALSE(c) << name;
  return c ? std::string() : c.error().text();
}

ImportedLayer convert(std::string_view source, const JsonValue& cfg, const ImportOptions& options = {}) {
  auto layer = vector_config_to_layer(source, cfg, options);
  EXPECT_TRUE(layer) << layer.error().text();
  return layer ? *layer : ImportedLayer{};
}

JsonValue options_of(const ImportedLayer& layer, const std::string& instance) {
  auto read = spec::validate_spec_file(layer.path, layer.text);
  if (!read) return "invalid";
  return std::get<spec::LayerSpec>(read->object.spec).instances.at(instance).options;
}

TEST(VectorConfigToLayer, WorkedExample) {
  const JsonValue cfg = config("vector.yaml", R"(
data_dir: /var/lib/vector
api:
  enabled: true
sources:
  My Logs:
    type: file
    include: [/var/log/*.log]
transforms:
  parse:
    type: remap
    inputs: My Logs
    source: . = parse_json!(.message)
sinks:
  out:
    type: console
    inputs: [parse]
)");
  const ImportedLayer layer = convert("vector.yaml", cfg);
  EXPECT_EQ(layer.source, "vector.yaml");
  EXPECT_EQ(layer.path, "layers/imported/vector.toml");
  EXPECT_EQ(layer.instances,
            (Strings{"settings.global", "sinks.console.out", "sources.file.my-logs", "transforms.remap.parse"}));
  EXPECT_EQ(layer.warnings,
            (Strings{"top-level \"api\" is not imported",
                     "sources.My Logs: renamed to \"my-logs\" (component ids are [a-z0-9_-]; kelvane* is reserved)"}));
  EXPECT_EQ(options_of(layer, "transforms.remap.parse"),
            JsonValue::parse(R"j({"inputs": ["my-logs"], "source": ". = parse_json!(.message)"})j"));
  EXPECT_EQ(options_of(layer, "settings.global"), JsonValue::parse(R"({"data_dir": "/var/lib/vector"})"));
  auto read = spec::validate_spec_file(layer.path, layer.text);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->object.metadata.name, "imported-vector");
}

TEST(VectorConfigToLayer, IdsTypesAndInputs) {
  const JsonValue cfg = JsonValue::parse(R"({
    "sources": {
      "My Source!": {"type": "file"},
      "a__b": {"type": "aws_s3"}, "a--b": {"type": "file"}, "Logs": {"type": "file"},
      "kelvane_logs": {"type": "file"}, "--": {"type": "file"},
      "A": {"type": "demo", "n": 1}, "a": {"type": "demo", "n": 2},
      "dash": {"type": "demo-logs"}, "upper": {"type": "Kafka"}, "empty": {"type": ""},
      "untyped": {"x": 1}, "numbered": {"type": 5}, "scalar": 5
    },
    "transforms": {
      "t": {"type": "remap", "inputs": ["My Source!", "My Source!.errors", "other.errors", "a--b", 3]},
      "one": {"type": "remap", "inputs": "in1"}
    },
    "sinks": 7
  })");
  const ImportedLayer layer = convert("v.json", cfg);
  EXPECT_EQ(layer.instances, (Strings{"sources..empty", "sources.aws_s3.a__b", "sources.demo.a", "sources.file.a-b",
                                      "sources.file.c_", "sources.file.c_kelvane_logs", "sources.file.logs",
                                      "sources.file.my-source", "transforms.remap.one", "transforms.remap.t"}));
  const std::string why = " (component ids are [a-z0-9_-]; kelvane* is reserved)";
  EXPECT_EQ(layer.warnings, (Strings{
                                "sinks is not a table; skipped",
                                "sources.--: renamed to \"c_\"" + why,
                                "sources.A: renamed to \"a\"" + why,
                                "sources.Logs: renamed to \"logs\"" + why,
                                "sources.My Source!: renamed to \"my-source\"" + why,
                                "sources.a--b: renamed to \"a-b\"" + why,
                                "sources.kelvane_logs: renamed to \"c_kelvane_logs\"" + why,
                                "sources.scalar is not a table; skipped",
                                "sources.dash: type \"demo-logs\" not supported; skipped",
                                "sources.numbered has no type; skipped",
                                "sources.untyped has no type; skipped",
                                "sources.upper: type \"Kafka\" not supported; skipped",
                                "spec.instances.\"sources..empty\": instance key \"sources..empty\" must be "
                                "<section>.<plugin>[.<name>]",
                            })) << layer.text;
  // The raw text still reads back (the empty type is what fails).
  auto doc = read_vector_config_file("raw.toml", layer.text);
  ASSERT_TRUE(doc) << doc.error().text();
  const JsonValue& instances = (*doc)["spec"]["instances"];
  EXPECT_EQ(instances["transforms.remap.t"]["options"]["inputs"],
            JsonValue::parse(R"(["my-source", "my-source.errors", "other.errors", "a-b", 3])"));
  EXPECT_EQ(instances["transforms.remap.one"]["options"]["inputs"], JsonValue::parse(R"(["in1"])"));
  // 'A' and 'a' both become 'a'; the later in byte order wins.
  EXPECT_EQ(instances["sources.demo.a"]["options"], JsonValue::parse(R"({"n": 2})"));
}

TEST(VectorConfigToLayer, NullsGlobalsAndRefusals) {
  const ImportedLayer nulls = convert("n.yaml", config("n.yaml", "global: ~\nsources:\n  s:\n    type: file\n    gone:\n"
                                                                 "    list: [1, ~, 2]\n  t:\n    type: file\n    x: ~\n"));
  EXPECT_EQ(nulls.instances, (Strings{"settings.global", "sources.file.s", "sources.file.t"}));
  EXPECT_EQ(options_of(nulls, "sources.file.s"), JsonValue::parse(R"({"list": [1, 2]})"));
  EXPECT_EQ(options_of(nulls, "sources.file.t"), JsonValue::object());
  EXPECT_EQ(options_of(nulls, "settings.global"), JsonValue::object());

  EXPECT_EQ(convert("d.toml", config("d.toml", "data_dir = \"/d\"")).instances, Strings{"settings.global"});

  auto only_api = vector_config_to_layer("a.yaml", config("a.yaml", "api: {enabled: true}"), ImportOptions{});
  ASSERT_FALSE(only_api);
  EXPECT_EQ(only_api.error().text(), "a.yaml: no components or global options");
  for (const auto& [name, text] : std::vector<std::pair<std::string, std::string>>{{"e.toml", ""}, {"n.yaml", "~"}}) {
    auto empty = vector_config_to_layer(name, config(name, text), ImportOptions{});
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().text(), name + ": no components or global options");
  }

  auto big = vector_config_to_layer("b.json", JsonValue::parse(R"({"n": 18446744073709551615})"), ImportOptions{});
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().text(), "not representable as TOML: integer 18446744073709551615 is out of the signed 64-bit range");

  // nan is written; validation refuses it and the raw text stays.
  const ImportedLayer nan = convert("nan.yaml", config("nan.yaml", "ratio: .nan\n"));
  EXPECT_EQ(nan.warnings, Strings{": nan and inf are not allowed"});
  EXPECT_NE(nan.text.find("ratio = nan"), std::string::npos);
}

TEST(ReadVectorConfigFile, FormatsAndTopLevel) {
  EXPECT_EQ(config("x.toml", "at = 1979-05-27T07:32:00Z\n"), JsonValue::parse(R"({"at": "1979-05-27T07:32:00Z"})"));
  EXPECT_EQ(config("c.YAML", "a: 1"), JsonValue::parse(R"({"a": 1})"));
  EXPECT_EQ(config("dir/vector.conf", "a: 1"), JsonValue::parse(R"({"a": 1})"));
  EXPECT_EQ(config("x.TOML", "a = 1"), JsonValue::parse(R"({"a": 1})"));
  EXPECT_EQ(config("noext", "a: 1"), JsonValue::parse(R"({"a": 1})"));
  EXPECT_EQ(config("x.json", "null"), JsonValue::object());
  EXPECT_EQ(config("x.yaml", "---\n"), JsonValue::object());
  EXPECT_EQ(read_error("x.yaml", ""), "x.yaml: not valid YAML: the text holds no YAML document");
  EXPECT_EQ(read_error("x.yml", "- a\n"), "x.yml: the top level is not a table");
  EXPECT_EQ(read_error("x.json", "[]"), "x.json: the top level is not a table");
  EXPECT_TRUE(read_error("x.json", "a = 1").starts_with("x.json: not valid JSON: [json.exception.parse_error.101]"));
  EXPECT_TRUE(read_error("sources/x.toml", "a = ").starts_with("sources/x.toml: not valid TOML: line 1: "));
  EXPECT_EQ(read_error("x.yaml", "a: 1\n---\nb: 1\n"),
            "x.yaml: not valid YAML: line 2, column 1: a second document begins; the file must hold one");
}

TEST(IsVectorConfigName, Cases) {
  for (const char* yes : {"a.toml", "a.yaml", "a.yml", "a.json", "..json"}) EXPECT_TRUE(is_vector_config_name(yes)) << yes;
  for (const char* no : {"a.TOML", "c.YAML", "notes.txt", ".toml", "toml", "a.conf", "a.json.bak"}) {
    EXPECT_FALSE(is_vector_config_name(no)) << no;
  }
}

}  // namespace
}  // namespace kl::importer
