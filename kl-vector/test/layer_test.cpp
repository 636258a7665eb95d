#include "kl-vector/layer.hpp"

#include <gtest/gtest.h>

#include "kl-spec/canonical.hpp"
#include "kl-spec/toml.hpp"

namespace kl::importer {
namespace {

using core::JsonValue;

TEST(SlugifyName, Cases) {
  struct Case {
    std::string text;
    char extra;
    std::string slug;
  };
  const std::vector<Case> cases{
      {"Web_Server #1", '_', "web_server-1"},
      {"My Logs", '_', "my-logs"},
      {"My Source!", '_', "my-source"},
      {"a__b", '_', "a__b"},
      {"a--b", '_', "a-b"},
      {"--", '_', ""},
      {"", '.', ""},
      {"#!?", '.', ""},
      {"v1.2", '.', "v1.2"},
      {"v1.2", '_', "v1-2"},
      {"..", '.', ".."},
      {"  lead and trail  ", '.', "lead-and-trail"},
      // Full lower-case mapping: the Kelvin sign becomes "k", the dotted
      // capital I becomes "i" and a combining dot.
      {"\u212A9", '.', "k9"},
      {"\u0130x", '.', "i-x"},
      {"Stra\u00DFe", '.', "stra-e"},
      {"\xFF" "abc", '.', "abc"},
  };
  for (const auto& c : cases) EXPECT_EQ(slugify_name(c.text, c.extra), c.slug) << c.text;
}

TEST(SplitFileName, Cases) {
  struct Case {
    std::string name;
    std::string stem;
    std::optional<std::string> extension;
  };
  const std::vector<Case> cases{
      {"telegraf.conf", "telegraf", "conf"}, {".conf", ".conf", std::nullopt}, {"noext", "noext", std::nullopt},
      {"x.tar.gz", "x.tar", "gz"},           {"a.", "a", ""},                  {"..", "..", std::nullopt},
      {"...", "..", ""},                     {"..conf", ".", "conf"},          {"", "", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto parts = split_file_name(c.name);
    EXPECT_EQ(parts.stem, c.stem) << c.name;
    EXPECT_EQ(parts.extension, c.extension) << c.name;
  }
}

TEST(LayerNameAndPath, Cases) {
  struct Case {
    std::string source;
    std::string prefix;
    std::string name;
    std::string path;
  };
  const std::vector<Case> cases{
      {"telegraf.conf", "layers/imported", "imported-telegraf", "layers/imported/telegraf.toml"},
      {"telegraf.d/inputs.conf", "layers/imported", "imported-inputs", "layers/imported/inputs.toml"},
      {"Web Server.conf", "layers/imported///", "imported-web-server", "layers/imported/web-server.toml"},
      {"imported-x.conf", "l", "imported-imported-x", "l/x.toml"},
      {"!!!.conf", "l", "imported-", "l/.toml"},
      {"etc.d", "l", "imported-etc", "l/etc.toml"},
      {".d", "l", "imported-.d", "l/.d.toml"},
      {"v1.2.yaml", "l", "imported-v1.2", "l/v1.2.toml"},
      {"", "l", "imported-vector", "l/vector.toml"},
      {"dir/", "l", "imported-vector", "l/vector.toml"},
  };
  for (const auto& c : cases) {
    const std::string name = layer_name(c.source, "vector");
    EXPECT_EQ(name, c.name) << c.source;
    EXPECT_EQ(layer_path(c.prefix, name), c.path) << c.source;
  }
}

TEST(MakeLayerPathsUnique, SuffixesTheLastComponent) {
  const auto unique = [](std::vector<std::string> paths) {
    std::vector<ImportedLayer> layers;
    for (auto& p : paths) {
      layers.emplace_back();
      layers.back().path = p;
    }
    make_layer_paths_unique(layers);
    std::vector<std::string> out;
    for (const auto& l : layers) out.push_back(l.path);
    return out;
  };
  EXPECT_EQ(unique({"l/p.toml", "l/p.toml", "l/p.toml"}), (std::vector<std::string>{"l/p.toml", "l/p-2.toml", "l/p-2-2.toml"}));
  EXPECT_EQ(unique({"l/p.toml", "l/q.toml", "l/p-2.toml", "l/p.toml"}),
            (std::vector<std::string>{"l/p.toml", "l/q.toml", "l/p-2.toml", "l/p-2-2.toml"}));
  // A prefix holding ".toml" stays as it is.
  EXPECT_EQ(unique({"conf.toml.d/a.toml", "conf.toml.d/a.toml"}),
            (std::vector<std::string>{"conf.toml.d/a.toml", "conf.toml.d/a-2.toml"}));
}

TEST(JsonToTomlValue, DropsNullsAndWidensBigIntegers) {
  EXPECT_EQ(json_to_toml_value(nullptr), std::nullopt);
  EXPECT_EQ(json_to_toml_value(JsonValue::parse(R"({"a": null, "b": [1, null, -2], "c": {"d": null}, "e": "x"})")),
            JsonValue::parse(R"({"b": [1, -2], "c": {}, "e": "x"})"));
  const auto big = json_to_toml_value(JsonValue(18446744073709551615ull));
  ASSERT_TRUE(big && big->is_number_float());
  EXPECT_EQ(big->get<double>(), 18446744073709551615.0);
  EXPECT_TRUE(json_to_toml_value(JsonValue(9223372036854775807ull))->is_number_unsigned());
  JsonValue kept = JsonValue::parse(R"([null, {"a": null, "b": [null]}, 18446744073709551615])");
  drop_json_nulls(kept);
  EXPECT_EQ(kept, JsonValue::parse(R"([{"b": []}, 18446744073709551615])"));
}

TEST(WriteLayerToml, KeysInOrderAndReadsBack) {
  const JsonValue document = layer_document(
      "imported-x", "x.conf", ImportOptions{}, "telegraf", JsonValue{{"selector", JsonValue::object()}},
      JsonValue{{"inputs.cpu", {{"options", {{"percpu", true}, {"tagpass", {{"cpu", {"cpu0"}}}}}}}},
                {"inputs.mem", {{"options", JsonValue::object()}}},
                {"settings.agent", {{"options", {{"at", spec::toml_date_time_value("1979-05-27T07:32:00Z")}}}}}});
  auto text = write_layer_toml(document);
  ASSERT_TRUE(text) << text.error().text();
  EXPECT_EQ(*text,
            "apiVersion = \"v1alpha1\"\n"
            "kind = \"Layer\"\n"
            "\n"
            "[metadata]\n"
            "description = \"Imported from x.conf\"\n"
            "name = \"imported-x\"\n"
            "owner = \"admins\"\n"
            "\n"
            "[spec]\n"
            "agentKind = \"telegraf\"\n"
            "instances.\"inputs.cpu\".options = { percpu = true, tagpass = { cpu = [\"cpu0\"] } }\n"
            "instances.\"inputs.mem\" = { options = {} }\n"
            "instances.\"settings.agent\".options = { at = 1979-05-27T07:32:00Z }\n"
            "precedence = 400\n"
            "selector = {}\n");
  EXPECT_TRUE(spec::toml::parse(*text).has_value());

  auto refused = write_layer_toml(JsonValue{{"spec", {{"n", 18446744073709551615ull}}}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "integer 18446744073709551615 is out of the signed 64-bit range");
}

TEST(FinishLayer, CanonicalTextOrRawWithDiagnostics) {
  ImportOptions options;
  const auto document = [&](std::string name, JsonValue instances) {
    return layer_document(name, "s", options, "telegraf", JsonValue{{"selector", JsonValue::object()}},
                          std::move(instances));
  };
  auto valid = finish_layer("s", document("imported-s", {{"inputs.cpu", {{"options", {{"percpu", true}}}}}}), options,
                            {"own"});
  ASSERT_TRUE(valid) << valid.error().text();
  EXPECT_EQ(valid->path, "layers/imported/s.toml");
  EXPECT_EQ(valid->instances, std::vector<std::string>{"inputs.cpu"});
  EXPECT_EQ(valid->warnings, std::vector<std::string>{"own"});
  EXPECT_EQ(valid->text,
            "apiVersion = \"v1alpha1\"\nkind = \"Layer\"\n\n[metadata]\nname = \"imported-s\"\nowner = \"admins\"\n"
            "description = \"Imported from s\"\n\n[spec]\nprecedence = 400\nagentKind = \"telegraf\"\nselector = {}\n\n"
            "[spec.instances.\"inputs.cpu\".options]\npercpu = true\n");

  // An empty slug: the path is refused, and so is the instance key.
  auto invalid = finish_layer("s", document("imported-", {{"inputs.Cpu", {{"options", JsonValue::object()}}}}),
                              options, {"own"});
  ASSERT_TRUE(invalid) << invalid.error().text();
  EXPECT_EQ(invalid->path, "layers/imported/.toml");
  EXPECT_EQ(invalid->warnings, (std::vector<std::string>{"own", ": invalid spec path \"layers/imported/.toml\""}));
  EXPECT_TRUE(invalid->text.starts_with("apiVersion = \"v1alpha1\"\n"));
}

TEST(CredentialKeys, Cases) {
  struct Case {
    std::string options;
    std::vector<std::string> keys;
  };
  const std::vector<Case> cases{
      {R"({"token": "abc", "password": "", "username": "u"})", {"i.token"}},
      {R"({"Api_Key": "k", "api_token": "$TOKEN", "secret": "@{store:key}", "auth": "SECRET[v.x]"})", {"i.Api_Key"}},
      {R"({"headers": {"Authorization": "Bearer x", "Accept": "json"}})", {"i.headers.Authorization"}},
      {R"({"auth": {"user": "u", "list": ["a", "b"]}})", {"i.auth.list", "i.auth.user"}},
      {R"({"urls": ["http://localhost:8086", "https://user:pw@host:1/x", "http://user@host"]})", {"i.urls"}},
      {R"({"dsn": "postgres://a:b@db/x?sslmode=disable", "port": 5432, "private_key": 7})", {"i.dsn"}},
      {R"({"password": {"secretRef": "db"}, "credentials_file": "/etc/c"})", {"i.credentials_file"}},
  };
  for (const auto& c : cases) {
    const JsonValue instances{{"i", {{"options", JsonValue::parse(c.options)}}}};
    EXPECT_EQ(credential_keys(instances), c.keys) << c.options;
  }
}

}  // namespace
}  // namespace kl::importer
