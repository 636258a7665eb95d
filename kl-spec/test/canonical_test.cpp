// The canonical TOML form: value texts, layout rules, comments kept, and
// canonical(canonical(x)) == canonical(x) over documents of every kind.

#include "kl-spec/canonical.hpp"

#include <gtest/gtest.h>

#include "kl-spec/comments.hpp"
#include "kl-spec/file.hpp"

namespace {

using namespace kl::spec;
using kl::core::JsonValue;
using kl::core::SpecKind;

std::string canonical(const std::string& path, const std::string& text) {
  auto r = canonicalize_spec_file(path, text);
  if (!r) {
    std::string all = "refused:";
    for (const auto& d : r.error()) all += " [" + d.code + "] " + d.message;
    return all;
  }
  return *r;
}

TEST(WriteTomlValue, Scalars) {
  const std::vector<std::pair<JsonValue, std::string>> cases = {
      {JsonValue(nullptr), "\"\""},
      {JsonValue(true), "true"},
      {JsonValue(100), "100"},
      {JsonValue(-5), "-5"},
      {JsonValue(100.0), "100.0"},
      {JsonValue(2.0), "2.0"},
      {JsonValue(0.5), "0.5"},
      {JsonValue(-0.0), "-0.0"},
      {JsonValue(1e21), "1000000000000000000000.0"},
      {JsonValue(1e-7), "0.0000001"},
      {JsonValue(0.1), "0.1"},
      {JsonValue(123.456), "123.456"},
      {JsonValue(std::string("a\"b\\c\td")), "\"a\\\"b\\\\c\\td\""},
      {JsonValue(std::string("\x1B\x7F\xC2\x85\xC3\xA9")), "\"\\u001B\\u007F\\u0085\xC3\xA9\""},
      {JsonValue(std::string("\b\f\r")), "\"\\b\\f\\r\""},
      {JsonValue(std::string("one\ntwo")), "'''\none\ntwo'''"},
      {JsonValue(std::string("one\ntwo\n")), "'''\none\ntwo\n'''"},
      {JsonValue(std::string("tab\there\nx")), "'''\ntab\there\nx'''"},
      {JsonValue(std::string("one\r\ntwo")), "\"one\\r\\ntwo\""},
      {JsonValue(std::string("one\ntwo'")), "\"one\\ntwo'\""},
      {JsonValue(std::string("a'''b\nc")), "\"a'''b\\nc\""},
      {JsonValue::array(), "[]"},
      {JsonValue::object(), "{}"},
      {JsonValue::parse(R"([1, "a", [true]])"), "[1, \"a\", [true]]"},
      {JsonValue::parse(R"({"b": 1, "a b": {"c": []}})"), "{ \"a b\" = { c = [] }, b = 1 }"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(write_toml_value(value), text) << value.dump();
}

TEST(WriteTomlValue, DateTimesAreWrittenBare) {
  JsonValue table = {{"at", toml_date_time_value("1979-05-27T07:32:00Z")}, {"other", JsonValue::binary({1, 2})}};
  EXPECT_EQ(write_toml_value(table), "{ at = 1979-05-27T07:32:00Z, other = \"\" }");
  EXPECT_EQ(toml_date_time_text(table["at"]), "1979-05-27T07:32:00Z");
  EXPECT_EQ(toml_date_time_text(table["other"]), std::nullopt);
  EXPECT_EQ(toml_date_time_text(JsonValue("1979-05-27")), std::nullopt);
}

TEST(WriteTomlValue, DeepValuesNeedNoStack) {
  JsonValue deep = JsonValue::array();
  JsonValue* at = &deep;
  for (int i = 0; i < 100000; ++i) {
    at->push_back(JsonValue::object());
    at = &(*at)[0];
    (*at)["k"] = JsonValue::array();
    at = &(*at)["k"];
  }
  const std::string text = write_toml_value(deep);
  EXPECT_TRUE(text.starts_with("[{ k = [{ k = "));
  EXPECT_NE(text.find("[{ k = [] }]"), std::string::npos);
  EXPECT_TRUE(text.ends_with("] }] }]"));
}

TEST(TomlKeyText, BareOrQuoted) {
  EXPECT_EQ(toml_key_text("min-version_2"), "min-version_2");
  EXPECT_EQ(toml_key_text("a.b"), "\"a.b\"");
  EXPECT_EQ(toml_key_text("a b"), "\"a b\"");
  EXPECT_EQ(toml_key_text("\xC3\xA9"), "\"\xC3\xA9\"");
  EXPECT_EQ(toml_key_text(""), "\"\"");
  EXPECT_EQ(write_inline_entry("a b", JsonValue(1)), "\"a b\" = 1");
  EXPECT_EQ(toml_key_texts({"a", "a", "b c"}), (std::vector<std::string>{"a", "a", "\"b c\""}));
}

TEST(KeysOutsideOrder, KeepsKeyOrder) {
  const JsonValue t = JsonValue::parse(R"({"pollInterval": 1, "heartbeat": 2, "renderLevel": 3})");
  EXPECT_EQ(keys_outside_order(t, {}), (std::vector<std::string>{"heartbeat", "pollInterval", "renderLevel"}));
  EXPECT_EQ(keys_outside_order(t, {"renderLevel"}), (std::vector<std::string>{"heartbeat", "pollInterval"}));
  EXPECT_TRUE(keys_outside_order(t, {"renderLevel", "heartbeat", "pollInterval"}).empty());
}

TEST(IsInlineTable, FreeFormRules) {
  const auto obj = [](const char* s) { return JsonValue::parse(s); };
  EXPECT_TRUE(is_inline_table("selector", obj(R"({"a": {"b": 1}})"), false));
  EXPECT_TRUE(is_inline_table("x", obj(R"({"secretRef": "s", "more": {"a": 1}})"), false));
  EXPECT_TRUE(is_inline_table("x", obj("{}"), false));
  EXPECT_FALSE(is_inline_table("x", obj(R"({"a": 1})"), false));
  EXPECT_TRUE(is_inline_table("x", obj(R"({"a": 1, "b": 2, "c": 3, "d": 4})"), true));
  EXPECT_FALSE(is_inline_table("x", obj(R"({"a": 1, "b": 2, "c": 3, "d": 4, "e": 5})"), true));
  EXPECT_FALSE(is_inline_table("x", obj(R"({"a": {"b": 1}})"), true));
  EXPECT_FALSE(is_inline_table("x", obj(R"({"a": {}})"), true));
  EXPECT_TRUE(is_inline_table("x", obj(R"({"a": {"secretRef": "s"}})"), true));
  EXPECT_FALSE(is_inline_table("x", obj(R"({"a": [{"b": 1}]})"), true));
  EXPECT_TRUE(is_inline_table("x", obj(R"({"a": []})"), true));
  // { a = "…" } is 10 bytes around the text: 70 bytes of text make 80.
  EXPECT_TRUE(is_inline_table("x", JsonValue{{"a", std::string(70, 'z')}}, true));
  EXPECT_FALSE(is_inline_table("x", JsonValue{{"a", std::string(71, 'z')}}, true));
}

const char* const example_layer = R"(apiVersion = "v1alpha1"
kind = "Layer"

[metadata]
name = "cpu-base"
owner = "platform"
labels = { tier = "base" }

[spec]
precedence = 10
agentKind = "telegraf"
bundles = ["core"]
selector = { matchLabels = { stage = "prod" } }

[spec.tags]
dc = "fra1"

[spec.instances."inputs.cpu"]
notes = '''
first line
second line'''

[spec.instances."inputs.cpu".options]
percpu = true
totalcpu = true
)";

TEST(CanonicalSpec, LayerExample) {
  const std::string messy =
      "kind='Layer'\napiVersion   =\"v1alpha1\"\n[spec]\nagentKind='telegraf'\ntags={dc='fra1'}\n"
      "selector.matchLabels.stage = 'prod'\nbundles=[ 'core', ]\nprecedence=10\n"
      "instances.'inputs.cpu'.options = { totalcpu = true, percpu = true }\n"
      "instances.'inputs.cpu'.notes = \"first line\\nsecond line\"\n"
      "[metadata]\nowner='platform'\nlabels.tier='base'\nname='cpu-base'\n";
  EXPECT_EQ(canonical("layers/cpu.toml", messy), example_layer);
  EXPECT_EQ(canonical("layers/cpu.toml", example_layer), example_layer);
}

TEST(CanonicalSpec, EmptyTablesAndHeaderDecision) {
  JsonValue doc = JsonValue::parse(R"({"apiVersion": "v1alpha1", "kind": "RolloutPolicy", "metadata": {},
    "spec": {"stages": [{"bakeTime": "1h", "selector": {}, "name": "a"}, {"name": "b", "selector": {}}],
             "guardrails": {"maxNotReporting": 0.5}}})");
  CommentMap comments;
  comments.leading[{"spec"}] = {"# policy"};
  comments.leading[{"spec", "stages", "1"}] = {"# second"};
  comments.trailing[{"spec", "stages", "1", "name"}] = "# b";
  EXPECT_EQ(write_canonical_spec(doc, SpecKind::RolloutPolicy, comments),
            "apiVersion = \"v1alpha1\"\nkind = \"RolloutPolicy\"\n\n[metadata]\n\n# policy\n\n"
            "[[spec.stages]]\nname = \"a\"\nselector = {}\nbakeTime = \"1h\"\n\n"
            "# second\n[[spec.stages]]\nname = \"b\"  # b\nselector = {}\n\n[spec.guardrails]\nmaxNotReporting = 0.5\n");
  doc["spec"]["guardrails"] = JsonValue::object();
  EXPECT_NE(write_canonical_spec(doc, SpecKind::RolloutPolicy, {}).find("[spec]\nguardrails = {}\n\n[[spec.stages]]"),
            std::string::npos);
  doc["spec"] = JsonValue::object();
  EXPECT_EQ(write_canonical_spec(doc, SpecKind::RolloutPolicy, {}),
            "apiVersion = \"v1alpha1\"\nkind = \"RolloutPolicy\"\n\n[metadata]\n\n[spec]\n");
}

TEST(CanonicalSpec, FreeFormTables) {
  JsonValue doc = JsonValue::parse(R"({"apiVersion": "v1alpha1", "kind": "Route", "metadata": {"name": "r", "owner": "o"},
    "spec": {"agentKind": "telegraf", "output": {"plugin": "outputs.file", "options": {
      "small": {"a": 1, "b": "x"}, "big": {"a": 1, "b": 2, "c": 3, "d": 4, "e": 5},
      "nest": {"inner": {}}, "token": {"secretRef": "tok"}, "list": [{"secretRef": "a"}], "files": ["stdout"]}}}})");
  EXPECT_EQ(write_canonical_spec(doc, SpecKind::Route, {}),
            "apiVersion = \"v1alpha1\"\nkind = \"Route\"\n\n[metadata]\nname = \"r\"\nowner = \"o\"\n\n"
            "[spec]\nagentKind = \"telegraf\"\n\n[spec.output]\nplugin = \"outputs.file\"\n\n"
            "[spec.output.options]\nfiles = [\"stdout\"]\nlist = [{ secretRef = \"a\" }]\n"
            "small = { a = 1, b = \"x\" }\ntoken = { secretRef = \"tok\" }\n\n"
            "[spec.output.options.big]\na = 1\nb = 2\nc = 3\nd = 4\ne = 5\n\n"
            "[spec.output.options.nest]\ninner = {}\n");
}

TEST(CanonicalSpec, CommentsComeBack) {
  const std::string text =
      "# top of file\napiVersion = 'v1alpha1'   # the version\nkind = 'Secret'\n\n"
      "# about metadata\n\n   # second line, indented   \n[metadata]\nname = 'db_password'\n"
      "  # the owner\nowner = 'platform'\n[spec]\ngrant = { matchLabels = { a = 'b' } } # inside\n"
      "constraints = {\n  # lost inside an inline table\n  charset = 'printable',\n}\n"
      "# at the end\n#  last  \n";
  EXPECT_EQ(canonical("secrets/db.toml", text),
            "# top of file\napiVersion = \"v1alpha1\"  # the version\nkind = \"Secret\"\n\n"
            "# about metadata\n# second line, indented\n[metadata]\nname = \"db_password\"\n# the owner\n"
            "owner = \"platform\"\n\n[spec]\nminAssurance = \"low\"\ngrant = { matchLabels = { a = \"b\" } }  # inside\n"
            "constraints = { charset = \"printable\" }\n\n# at the end\n#  last\n");
}

TEST(CollectSpecComments, Places) {
  const CommentMap m = collect_spec_comments(
      "# a\nx = 1 # tx\n[t]\n# inner\ny.z = 2\n# before header\n[[arr]]\nk = 1\n# second\n[[arr]]\nk = 2   \n"
      "v = [\n # in array\n 1]\n# closing\n");
  EXPECT_EQ(m.leading.at({"x"}), (std::vector<std::string>{"# a"}));
  EXPECT_EQ(m.trailing.at({"x"}), "# tx");
  EXPECT_EQ(m.leading.at({"t", "y", "z"}), (std::vector<std::string>{"# inner"}));
  EXPECT_EQ(m.leading.at({"arr", "0"}), (std::vector<std::string>{"# before header"}));
  EXPECT_EQ(m.leading.at({"arr", "1"}), (std::vector<std::string>{"# second"}));
  EXPECT_FALSE(m.trailing.contains({"arr", "1", "k"}));
  EXPECT_EQ(m.closing, (std::vector<std::string>{"# closing"}));
  EXPECT_EQ(m.leading.size(), 4u);
  EXPECT_TRUE(collect_spec_comments("a = \n# x\n").leading.empty());
}

// One valid document of every kind, with comments in the places people put them.
const std::vector<std::pair<std::string, std::string>> documents = {
    {"layers/base.toml",
     "# Base layer\napiVersion = 'v1alpha1'\nkind = 'Layer'\n[metadata]\nname = 'base'\nowner = 'platform'\n"
     "description = 'the base'\n[spec]\nprecedence = -5  # lowest\nagentKind = 'telegraf'\n"
     "agentVersions = '>=1.30, <2'\nroutes = ['main']\nselector = { matchExpressions = [{ key = 'stage', "
     "operator = 'In', values = ['prod'] }] }\n# cpu\n[spec.instances.'inputs.cpu']\nnotes = 'n'\noptions = { percpu = true }\n"
     "merge = { 'options.tags' = 'append' }\n[spec.instances.'outputs.file.main']\nensure = 'absent'\n"
     "raw = '''\n[[outputs.file]]\n  files = [\"stdout\"]\n'''\n"},
    {"bundles/core.toml",
     "apiVersion = 'v1alpha1'\nkind = 'Bundle'\n[metadata]\nname = 'core'\nowner = 'platform'\n[spec]\n"
     "agentKind = 'vector'\n[spec.instances.'sources.host']\n# every 10s\noptions.scrape_interval_secs = 10\n"},
    {"routes/main.toml",
     "apiVersion = 'v1alpha1'\nkind = 'Route'\n[metadata]\nname = 'main'\nowner = 'platform'\n[spec]\n"
     "agentKind = 'telegraf'\nusableBy = { teams = ['web', 'db'] }\n[spec.output]\nplugin = 'outputs.influxdb'\n"
     "# where to\n[spec.output.options]\nurls = ['http://db:8086']\ntoken = { secretRef = 'influx' }\n"},
    {"secrets/db_password.toml",
     "apiVersion = 'v1alpha1'\nkind = 'Secret'\n[metadata]\nname = 'db_password'\nowner = 'platform'\n"
     "[spec]\ngrant = {}\nminAssurance = 'high'\nconstraints = { maxLength = 64 }\n# done\n"},
    {"journeys/checkout.toml",
     "apiVersion = 'v1alpha1'\nkind = 'Journey'\n[metadata]\nname = 'checkout'\nowner = 'web'\n[spec]\n"
     "interval = '5m'\ntimeout = '30s'\nselector = { matchLabels = { role = 'runner' } }\n"
     "script = '''\nawait page.goto(url);\n'''\nsecrets = { user = { secretRef = 'shop_user' } }\n"
     "# the site\n[spec.browser]\nstartUrl = 'https://shop.example'\nviewport = [1280, 800]\n"},
    {"policies/rollout/default.toml",
     "apiVersion = 'v1alpha1'\nkind = 'RolloutPolicy'\n[metadata]\nname = 'default'\nowner = 'platform'\n"
     "[spec]\nappliesTo = { agentKinds = ['telegraf', 'vector'] }\n# canary first\n[[spec.stages]]\n"
     "name = 'canary'\nselector = { matchLabels = { ring = '0' } }\nbakeTime = '1h'\n# then all\n[[spec.stages]]\n"
     "name = 'all'\nselector = {}\n[spec.guardrails]\nminInSyncRatio = 0.9\nmaxNotReporting = 1\n"},
    {"policies/approval/any.toml",
     "apiVersion = 'v1alpha1'\nkind = 'ApprovalPolicy'\n[metadata]\nname = 'any'\nowner = 'platform'\n"
     "[spec]\nanyHost = { matchLabels = { env = 'dev' } }\n"},
    {"settings/telegraf.toml",
     "apiVersion = 'v1alpha1'\nkind = 'Settings'\n[metadata]\nname = 'telegraf'\nowner = 'platform'\n[spec]\n"
     "status = { warn = '5m', fail = '10m' }\nrenderLevel = 2\n[spec.heartbeat]\ninterval = '1m'\n"},
    {"settings/vector.toml",
     "apiVersion = 'v1alpha1'\nkind = 'Settings'\n[metadata]\nname = 'vector'\nowner = 'platform'\n[spec]\n"
     "pollInterval = '10s'\nrenderLevel = 1\nheartbeat = { logLimit = 100 }\n"},
    {"settings/retention.toml",
     "apiVersion = 'v1alpha1'\nkind = 'Settings'\n[metadata]\nname = 'retention'\nowner = 'platform'\n[spec]\n"
     "silentAgents = '7d'\nagentLogs = '30d'\n"},
    {"placements/zone.toml",
     "apiVersion = 'v1alpha1'\nkind = 'Placement'\n[metadata]\nname = 'zone'\nowner = 'platform'\n"
     "labels = { tier = 'edge' }\n[spec]\nlabel = { 'zone-leader' = 'yes' }\ncount = 2\nspread = 'zone'\n"
     "among = {}\ngrace = '10m'\n"},
};

TEST(CanonicalSpec, EveryKindIsStable) {
  for (const auto& [path, text] : documents) {
    const std::string once = canonical(path, text);
    ASSERT_FALSE(once.starts_with("refused")) << path << ": " << once;
    EXPECT_EQ(canonical(path, once), once) << path;
  }
}

TEST(CanonicalSpec, EveryKindWritesItsOrder) {
  EXPECT_EQ(canonical(documents[5].first, documents[5].second),
            "apiVersion = \"v1alpha1\"\nkind = \"RolloutPolicy\"\n\n[metadata]\nname = \"default\"\n"
            "owner = \"platform\"\n\n[spec]\nappliesTo = { agentKinds = [\"telegraf\", \"vector\"] }\n\n"
            "# canary first\n[[spec.stages]]\nname = \"canary\"\nselector = { matchLabels = { ring = \"0\" } }\n"
            "bakeTime = \"1h\"\n\n# then all\n[[spec.stages]]\nname = \"all\"\nselector = {}\n\n"
            "[spec.guardrails]\nmaxNotReporting = 1.0\nminInSyncRatio = 0.9\n");
  EXPECT_EQ(canonical(documents[4].first, documents[4].second),
            "apiVersion = \"v1alpha1\"\nkind = \"Journey\"\n\n[metadata]\nname = \"checkout\"\nowner = \"web\"\n\n"
            "[spec]\ninterval = \"5m\"\ntimeout = \"30s\"\nselector = { matchLabels = { role = \"runner\" } }\n"
            "# the site\nbrowser = { allowHosts = [], startUrl = \"https://shop.example\", viewport = { height = 800, "
            "width = 1280 } }\nevidence = true\nscript = '''\nawait page.goto(url);\n'''\n\n"
            "[spec.secrets]\nuser = { secretRef = \"shop_user\" }\n");
  EXPECT_EQ(canonical(documents[9].first, documents[9].second),
            "apiVersion = \"v1alpha1\"\nkind = \"Settings\"\n\n[metadata]\nname = \"retention\"\n"
            "owner = \"platform\"\n\n[spec]\nagentLogs = \"30d\"\nsilentAgents = \"7d\"\n");
  EXPECT_EQ(canonical(documents[10].first, documents[10].second),
            "apiVersion = \"v1alpha1\"\nkind = \"Placement\"\n\n[metadata]\nname = \"zone\"\nowner = \"platform\"\n"
            "labels = { tier = \"edge\" }\n\n[spec]\namong = {}\ncount = 2\nspread = \"zone\"\n"
            "label = { zone-leader = \"yes\" }\ngrace = \"10m\"\n");
  EXPECT_EQ(canonical(documents[8].first, documents[8].second),
            "apiVersion = \"v1alpha1\"\nkind = \"Settings\"\n\n[metadata]\nname = \"vector\"\nowner = \"platform\"\n\n"
            "[spec]\nrenderLevel = 1\nheartbeat = { logLimit = 100 }\npollInterval = \"10s\"\n");
}

// A comment above a table that is written without a header line is written
// above its first sub-table without a blank line; read again, it belongs to
// that sub-table and moves below the blank line.
TEST(CanonicalSpec, CommentAboveHeaderlessTableMovesOnSecondPass) {
  const std::string text =
      "apiVersion = 'v1alpha1'\nkind = 'Bundle'\n[metadata]\nname = 'b'\nowner = 'o'\n[spec]\n"
      "agentKind = 'telegraf'\n# all instances\n[spec.instances]\n[spec.instances.'inputs.cpu'.options]\npercpu = true\n";
  const std::string once = canonical("bundles/b.toml", text);
  EXPECT_EQ(once,
            "apiVersion = \"v1alpha1\"\nkind = \"Bundle\"\n\n[metadata]\nname = \"b\"\nowner = \"o\"\n\n[spec]\n"
            "agentKind = \"telegraf\"\n# all instances\n\n[spec.instances.\"inputs.cpu\".options]\npercpu = true\n");
  EXPECT_EQ(canonical("bundles/b.toml", once),
            "apiVersion = \"v1alpha1\"\nkind = \"Bundle\"\n\n[metadata]\nname = \"b\"\nowner = \"o\"\n\n[spec]\n"
            "agentKind = \"telegraf\"\n\n# all instances\n[spec.instances.\"inputs.cpu\".options]\npercpu = true\n");
}

TEST(CanonicalSpec, LayoutOnlyEditsGiveTheSameText) {
  const std::string a =
      "apiVersion = 'v1alpha1'\nkind = 'Bundle'\n[metadata]\nname = 'b'\nowner = 'o'\n[spec]\nagentKind = 'telegraf'\n"
      "[spec.instances.\"inputs.cpu\".options]\npercpu = true\n";
  const std::string b =
      "[spec]\ninstances = { 'inputs.cpu' = { options = { percpu = true } } }\n\"agentKind\"    = \"telegraf\"\n"
      "[metadata]\nowner = \"o\"\nname = \"b\"\n";
  const std::string c = "apiVersion = \"v1alpha1\"\nkind = \"Bundle\"\n" + b;
  EXPECT_EQ(canonical("bundles/b.toml", a), canonical("bundles/b.toml", c));
}

}  // namespace
