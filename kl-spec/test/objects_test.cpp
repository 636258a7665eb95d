// Reading spec documents: header, metadata, the key-by-key bodies of Layer,
// Bundle and Route with their instances, and the typed reading of the other
// bodies, with the exact failure texts.

#include "kl-spec/objects.hpp"

#include <gtest/gtest.h>

#include "kl-spec/limits.hpp"

namespace {

using namespace kl::spec;

std::string head(const std::string& kind, const std::string& name = "x") {
  return "apiVersion = 'v1alpha1'\nkind = '" + kind + "'\n[metadata]\nname = '" + name + "'\nowner = 'team'\n";
}

// A document whose spec is the inline value `spec`.
std::string inline_spec(const std::string& kind, const std::string& spec, const std::string& name = "x") {
  return "apiVersion = 'v1alpha1'\nkind = '" + kind + "'\nspec = " + spec + "\n[metadata]\nname = '" + name +
         "'\nowner = 'team'\n";
}

// The failure text of reading a document, or "ok".
std::string read_text(const std::string& toml) {
  auto value = parse_spec_toml(toml);
  if (!value) return "parse: " + value.error().message;
  auto object = read_spec_document(*value);
  if (!object) return object.error().message();
  return "ok";
}

struct Case {
  std::string toml;
  std::string text;
};

void run(const std::vector<Case>& cases) {
  for (const auto& c : cases) EXPECT_EQ(read_text(c.toml), c.text) << c.toml;
}

const std::string layer = head("Layer") + "[spec]\nprecedence = 1\nagentKind = 'telegraf'\nselector = {}\n";

TEST(ReadSpecDocument, Header) {
  run({
      {"apiVersion = 'v1'\nkind = 'Layer'\nKind = 'Layer'\n", "unknown top-level key \"Kind\""},
      {"apiVersion = 'v1beta1'\nkind = 'Layer'\n", "unsupported apiVersion \"v1beta1\", expected \"v1alpha1\""},
      {"apiVersion = 1\nkind = 'Layer'\n", "missing apiVersion"},
      {"kind = 'Layer'\n", "missing apiVersion"},
      {"apiVersion = 'v1alpha1'\nkind = 'layer'\n", "unknown SpecKind \"layer\""},
      {"apiVersion = 'v1alpha1'\nkind = 7\n", "missing kind"},
      {"apiVersion = 'v1alpha1'\nkind = 'Layer'\nspec = 5\n", "missing [metadata]"},
      {"apiVersion = 'v1alpha1'\nkind = 'Lay'\nspec = 5\n", "unknown SpecKind \"Lay\""},
      {head("Bundle"), "spec: missing agentKind"},
      {head("Settings", "Telegraf") + "[spec]\nx = 1\n",
       "spec: unknown Settings object \"Telegraf\"; expected one of telegraf, elastic-agent, vector, journeys, "
       "retention, assistant"},
      {inline_spec("Secret", "'x'"), "spec: invalid type: string \"x\", expected struct Secret"},
      {head("RolloutPolicy") + "[spec]\nappliesTo = { agentKinds = [] }\nstages = [{ name = 'a', selector = {} }, { "
                               "name = 'b' }]\n",
       "spec: stages[1]: missing field `selector`"},
      {head("Layer") + "[spec]\nprecedence = 1\nagentKind = 'telegraf'\nselector = {}\nfoo = 1\n",
       "spec: unknown field \"foo\""},
      {head("Secret") + "[spec]\ngrant = {}\nfoo = 1\n",
       "spec: foo: unknown field `foo`, expected one of `minAssurance`, `grant`, `constraints`"},
  });
}

TEST(ReadSpecDocument, Metadata) {
  const std::string top = "apiVersion = 'v1alpha1'\nkind = 'Secret'\n[spec]\ngrant = {}\n";
  run({
      {top + "[metadata]\nname = 'a'\nowner = 'b'\nteam = 'c'\n",
       "metadata: unknown field `team`, expected one of `name`, `owner`, `description`, `labels`"},
      {top + "[metadata]\nname = 'a'\n", "metadata: missing field `owner`"},
      {top + "[metadata]\ndescription = 'a'\n", "metadata: missing field `name`"},
      {top + "[metadata]\nzzz = 'a'\n",
       "metadata: unknown field `zzz`, expected one of `name`, `owner`, `description`, `labels`"},
      {top + "[metadata]\nname = 'a'\nowner = 'b'\nlabels = { tier = 1 }\n",
       "metadata: invalid type: integer `1`, expected a string"},
      {top + "[metadata]\nname = 'a'\nowner = 'b'\nlabels = 'x'\n",
       "metadata: invalid type: string \"x\", expected a map"},
      {"apiVersion = 'v1alpha1'\nkind = 'Secret'\nmetadata = ['a']\nspec = { grant = {} }\n",
       "metadata: invalid length 1, expected struct Metadata with 4 elements"},
      {"apiVersion = 'v1alpha1'\nkind = 'Secret'\nmetadata = ['a', 'b']\nspec = { grant = {} }\n", "ok"},
  });
}

TEST(ReadLayerBody, Failures) {
  const std::string h = head("Layer") + "[spec]\n";
  run({
      {layer, "ok"},
      {h + "precedence = 1\nagentKind = 'telegraf'\n", "spec: missing selector (use selector = {} for every host)"},
      {h + "agentKind = 'x'\n", "spec: missing or non-integer precedence"},
      {h + "precedence = 10.0\nagentKind = 'telegraf'\nselector = {}\n", "spec: missing or non-integer precedence"},
      {h + "precedence = '10'\nagentKind = 'telegraf'\nselector = {}\n", "spec: missing or non-integer precedence"},
      {h + "precedence = -5\nagentKind = 'telegraf'\nselector = {}\n", "ok"},
      {h + "precedence = 1\nselector = {}\n", "spec: missing agentKind"},
      {h + "precedence = 1\nagentKind = 5\nselector = {}\n", "spec: missing agentKind"},
      {h + "precedence = 1\nagentKind = 'kelvane-agent'\nselector = {}\n",
       "spec: agentKind kelvane-agent is configured by Journey objects"},
      {h + "precedence = 1\nagentKind = 'Telegraf'\nselector = {}\n", "spec: unknown AgentKind \"Telegraf\""},
      {h + "precedence = 1\nagentKind = 'telegraf'\nselector = {}\nagentVersions = '>=1.30, <2'\n", "ok"},
      {h + "precedence = 1\nagentKind = 'telegraf'\nselector = {}\nagentVersions = 130\n",
       "spec: agentVersions must be a string"},
      {h + "precedence = 1\nagentKind = 'telegraf'\nselector = 'a=b'\n", "spec: selector: selector must be a table"},
      {h + "precedence = 1\nagentKind = 'telegraf'\nselector = {}\ntags = { team = 'core', tier = 1 }\n",
       "spec: tags.tier must be a string"},
      {h + "precedence = 1\nagentKind = 'telegraf'\nselector = {}\ntags = 1\n", "spec: tags must be a table"},
      {h + "precedence = 1\nagentKind = 'telegraf'\nselector = {}\nbundles = 'base'\n",
       "spec: bundles: invalid type: string \"base\", expected a sequence"},
      {h + "precedence = 1\nagentKind = 'telegraf'\nselector = {}\nbundles = ['base', 7]\n",
       "spec: bundles: [1]: invalid type: integer `7`, expected a string"},
      {h + "precedence = 1\nagentKind = 'telegraf'\nselector = {}\nroutes = [1]\n",
       "spec: routes: [0]: invalid type: integer `1`, expected a string"},
      {inline_spec("Layer", "3"), "spec: expected a table"},
  });
}

TEST(ReadLayerBody, VersionRequirements) {
  const std::string h = head("Layer") + "[spec]\nprecedence = 1\nagentKind = 'telegraf'\nselector = {}\n";
  std::string many;
  for (int i = 0; i < 33; ++i) many += (i ? ", " : "") + std::string("1.2.3");
  std::string max;
  for (int i = 0; i < 32; ++i) max += (i ? ", " : "") + std::string("1.2.3");
  run({
      {h + "agentVersions = '" + many + "'\n",
       "spec: agentVersions \"" + many + "\": excessive number of version comparators"},
      {h + "agentVersions = '" + max + "'\n", "ok"},
      {h + "agentVersions = '*'\n", "ok"},
      {h + "agentVersions = ' x '\n", "ok"},
      {h + "agentVersions = '1.x'\n", "ok"},
      {h + "agentVersions = '~1.2.3-beta.1+build'\n", "ok"},
      {h + "agentVersions = ''\n", "spec: agentVersions \"\": empty string, expected a semver version"},
      {h + "agentVersions = '*, 1'\n",
       "spec: agentVersions \"*, 1\": wildcard req (*) must be the only comparator in the version req"},
      {h + "agentVersions = '1, *'\n",
       "spec: agentVersions \"1, *\": wildcard req (*) must be the only comparator in the version req"},
      {h + "agentVersions = '>='\n",
       "spec: agentVersions \">=\": unexpected end of input while parsing major version number"},
      {h + "agentVersions = '>=a'\n",
       "spec: agentVersions \">=a\": unexpected character 'a' while parsing major version number"},
      {h + "agentVersions = '1.2 3'\n",
       "spec: agentVersions \"1.2 3\": expected comma after minor version number, found '3'"},
      {h + "agentVersions = '01'\n", "spec: agentVersions \"01\": invalid leading zero in major version number"},
      {h + "agentVersions = '1.2.3-'\n",
       "spec: agentVersions \"1.2.3-\": empty identifier segment in pre-release identifier"},
      {h + "agentVersions = '1.2.3-01'\n",
       "spec: agentVersions \"1.2.3-01\": invalid leading zero in pre-release identifier"},
      {h + "agentVersions = '1.*.3'\n",
       "spec: agentVersions \"1.*.3\": unexpected character after wildcard in version req"},
      {h + "agentVersions = '18446744073709551616'\n",
       "spec: agentVersions \"18446744073709551616\": value of major version number exceeds u64::MAX"},
      {h + "agentVersions = 'x.1'\n", "spec: agentVersions \"x.1\": unexpected character after wildcard in version req"},
  });
}

TEST(ReadRouteAndBundleBodies, Failures) {
  const std::string route = head("Route") + "[spec]\nagentKind = 'telegraf'\n";
  run({
      {route + "output = {}\n", "ok"},
      {route + "usableBy = { team = 'x' }\noutput = {}\n", "spec: unknown field \"team\""},
      {route + "usableBy = {}\noutput = {}\n", "ok"},
      {route + "usableBy = { teams = [1] }\noutput = {}\n",
       "spec: usableBy.teams: [0]: invalid type: integer `1`, expected a string"},
      {route + "output = 'stdout'\n", "spec: route needs an [spec.output] table"},
      {route, "spec: route needs an [spec.output] table"},
      {head("Route") + "[spec]\nagentKind = 'kelvane-agent'\noutput = {}\n",
       "spec: agentKind kelvane-agent is configured by Journey objects"},
      {head("Bundle") + "[spec]\nprecedence = 1\n", "spec: unknown field \"precedence\""},
      {head("Bundle") + "[spec]\nagentKind = 'vector'\n", "ok"},
  });
}

TEST(ReadInstances, Failures) {
  const std::string h = layer;
  run({
      {h + "[spec.instances.inputs.cpu]\noptions = { percpu = true }\n",
       "spec: instances.\"inputs\": unknown field \"cpu\"; instance keys are one quoted key: "
       "[spec.instances.\"inputs.cpu\"]"},
      {h + "[spec.instances.inputs.snmp.interfaces]\noptions = { a = 1 }\n",
       "spec: instances.\"inputs\": unknown field \"snmp\"; instance keys are one quoted key: "
       "[spec.instances.\"inputs.snmp.interfaces\"]"},
      {h + "[spec.instances.\"inputs.cpu\"]\noption = 1\n", "spec: instances.\"inputs.cpu\": unknown field \"option\""},
      {h + "[spec.instances]\nx = 1\n", "spec: instances.\"x\": expected a table"},
      {h + "[spec.instances.\"inputs.cpu\"]\nensure = 'Absent'\n",
       "spec: instances.\"inputs.cpu\".ensure must be \"present\" or \"absent\""},
      {h + "[spec.instances.\"inputs.cpu\"]\nensure = false\n",
       "spec: instances.\"inputs.cpu\".ensure must be \"present\" or \"absent\""},
      {h + "[spec.instances.\"inputs.cpu\"]\noptions = 1\n", "spec: instances.\"inputs.cpu\".options must be a table"},
      {h + "[spec.instances.\"inputs.cpu\"]\nmerge = 1\n", "spec: instances.\"inputs.cpu\".merge must be a table"},
      {h + "[spec.instances.\"inputs.cpu\"]\nmerge = { 'a' = 'merge' }\n",
       "spec: instances.\"inputs.cpu\".merge.\"a\": directive must be append, replace or remove"},
      {h + "[spec.instances.\"inputs.cpu\"]\nmerge = { 'a..b' = 'append' }\n",
       "spec: instances.\"inputs.cpu\".merge: empty segment in \"a..b\""},
      {h + "[spec.instances.\"inputs.cpu\"]\nraw = 1\n", "spec: instances.\"inputs.cpu\".raw must be a string"},
      {h + "[spec.instances.\"inputs.cpu\"]\nnotes = 1\n", "spec: instances.\"inputs.cpu\".notes must be a string"},
      {h + "instances = 1\n", "spec: instances must be a table"},
  });
}

TEST(MergePaths, ParseAndPrint) {
  const std::vector<std::pair<std::string, std::string>> failures = {
      {"", "empty segment in \"\""},
      {"a.", "empty segment in \"a.\""},
      {".a", "empty segment in \".a\""},
      {"a..b", "empty segment in \"a..b\""},
      {"\"a\"b", "unexpected 'b' after quoted segment in \"\\\"a\\\"b\""},
      {"\"a", "unterminated quote in \"\\\"a\""},
      {"\"a\\", "dangling escape"},
  };
  for (const auto& [text, message] : failures) {
    auto r = parse_merge_path(text);
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_EQ(r.error().message(), message);
  }
  EXPECT_EQ(parse_merge_path("options.tags").value(), (MergePath{"options", "tags"}));
  EXPECT_EQ(parse_merge_path("\"a.b\".c").value(), (MergePath{"a.b", "c"}));
  EXPECT_EQ(parse_merge_path("\"\"").value(), (MergePath{""}));
  EXPECT_EQ(parse_merge_path("a\"b").value(), (MergePath{"a\"b"}));
  EXPECT_EQ(merge_path_to_string({"options", "tags"}), "options.tags");
  EXPECT_EQ(merge_path_to_string({"a.b", "c"}), "\"a.b\".c");
  // Quotes and backslashes read back; a control character is written as its
  // escape, whose letter is what reads back.
  EXPECT_EQ(parse_merge_path(merge_path_to_string({"a\"b\\c"})).value(), (MergePath{"a\"b\\c"}));
  EXPECT_EQ(merge_path_to_string({"a\nb"}), "\"a\\nb\"");
  EXPECT_EQ(parse_merge_path(merge_path_to_string({"a\nb"})).value(), (MergePath{"anb"}));
}

TEST(Instances, ReadAndWriteBack) {
  auto value = parse_spec_toml(layer + "[spec.instances.a]\nraw = 'r'\n[spec.instances.b]\nensure = 'absent'\n"
                                       "merge = { 'options.tags' = 'append', '\"x.y\".z' = 'remove' }\n"
                                       "[spec.instances.c]\n");
  ASSERT_TRUE(value.has_value());
  auto object = read_spec_document(*value);
  ASSERT_TRUE(object.has_value()) << object.error().message();
  const auto& l = std::get<LayerSpec>(object->spec);
  EXPECT_EQ(l.instances.at("c").ensure, Ensure::Present);
  EXPECT_EQ(instances_to_value(l.instances).dump(),
            R"({"a":{"raw":"r"},"b":{"ensure":"absent","merge":{"\"x.y\".z":"remove","options.tags":"append"}},"c":{}})");
}

TEST(TypedReading, SecretAndJourney) {
  const std::string s = head("Secret") + "[spec]\n";
  const std::string j = head("Journey") + "[spec]\n";
  const std::string jok = j + "interval = '1m'\ntimeout = '30s'\nselector = {}\nscript = 'x'\n";
  run({
      {s + "grant = {}\n", "ok"},
      {s + "minAssurance = 'low'\n", "spec: missing field `grant`"},
      {s + "colour = 1\n", "spec: colour: unknown field `colour`, expected one of `minAssurance`, `grant`, `constraints`"},
      {s + "grant = {}\nconstraints = { charset = 'ascii' }\n",
       "spec: constraints.charset: unknown variant `ascii`, expected `any` or `printable`"},
      {s + "grant = {}\nconstraints = { charset = 3 }\n",
       "spec: constraints.charset: invalid type: integer `3`, expected string or map"},
      {s + "grant = {}\nconstraints = { charset = {} }\n",
       "spec: constraints.charset: invalid value: map, expected map with a single key"},
      {s + "grant = {}\nconstraints = { charset = { any = 1 } }\n",
       "spec: constraints.charset.any: invalid type: integer `1`, expected unit variant"},
      {s + "grant = {}\nconstraints = { charset = { ascii = 1 } }\n",
       "spec: constraints.charset: unknown variant `ascii`, expected `any` or `printable`"},
      {s + "grant = {}\nconstraints = { maxLength = -1 }\n",
       "spec: constraints.maxLength: invalid value: integer `-1`, expected u32"},
      {s + "grant = {}\nconstraints = { maxLength = 4294967296 }\n",
       "spec: constraints.maxLength: invalid value: integer `4294967296`, expected u32"},
      {s + "grant = {}\nconstraints = { maxLength = 4294967295 }\n", "ok"},
      {s + "grant = {}\nconstraints = { maxLength = 10.0 }\n",
       "spec: constraints.maxLength: invalid type: floating point `10.0`, expected u32"},
      {s + "grant = {}\nconstraints = { size = 1 }\n",
       "spec: constraints.size: unknown field `size`, expected `charset` or `maxLength`"},
      {s + "grant = {}\nminAssurance = 'High'\n",
       "spec: minAssurance: unknown variant `High`, expected `low` or `high`"},
      {s + "Zone = 1\n", "spec: Zone: unknown field `Zone`, expected one of `minAssurance`, `grant`, `constraints`"},
      {s + "grant = 'stage=prod'\n", "spec: grant: selector must be a table"},
      {s + "grant = { foo = 1 }\n", "spec: grant: unknown selector field \"foo\""},
      {s + "aaa = 1\n", "spec: aaa: unknown field `aaa`, expected one of `minAssurance`, `grant`, `constraints`"},
      {jok, "ok"},
      {j + "timeout = '1s'\nselector = {}\n", "spec: missing field `interval`"},
      {j + "selector = {}\n", "spec: missing field `interval`"},
      {j + "interval = '1m'\ntimeout = '30s'\nselector = {}\n", "spec: missing field `script`"},
      {j + "interval = 5\n", "spec: interval: invalid type: integer `5`, expected a string"},
      {"apiVersion = 'v1alpha1'\nkind = 'Journey'\nspec = ['1m', '1s', {}]\n[metadata]\nname = 'x'\nowner = 'y'\n",
       "spec: invalid length 6, expected struct Journey with 8 elements"},
      {jok + "evidence = 'yes'\n", "spec: evidence: invalid type: string \"yes\", expected a boolean"},
      {jok + "browser = 'chrome'\n", "spec: browser: invalid type: string \"chrome\", expected struct Browser"},
      {jok + "browser = { allowHosts = [] }\n", "spec: browser: missing field `startUrl`"},
      {jok + "browser = { startUrl = 'x', zoom = 1 }\n",
       "spec: browser.zoom: unknown field `zoom`, expected one of `startUrl`, `allowHosts`, `viewport`"},
      {jok + "browser = { startUrl = 'x', viewport = { width = -5, height = 1 } }\n",
       "spec: browser.viewport.width: invalid value: integer `-5`, expected u32"},
      {jok + "browser = { startUrl = 'x', viewport = [1280, 800.5] }\n",
       "spec: browser.viewport[1]: invalid type: floating point `800.5`, expected u32"},
      {jok + "browser = { startUrl = 'x', viewport = [1280] }\n",
       "spec: browser.viewport: invalid length 1, expected struct Viewport with 2 elements"},
      {jok + "browser = { startUrl = 'x', viewport = [1, 2, 3] }\n",
       "spec: browser.viewport: invalid length 3, expected fewer elements in array"},
      {jok + "browser = { startUrl = 'x', viewport = [1280, 800] }\n", "ok"},
      {jok + "secrets = { user = 'shop_user' }\n",
       "spec: secrets.user: invalid type: string \"shop_user\", expected struct SecretRef"},
      {jok + "secrets = { user = 7 }\n", "spec: secrets.user: invalid type: integer `7`, expected struct SecretRef"},
      {jok + "secrets = 7\n", "spec: secrets: invalid type: integer `7`, expected a map"},
      {jok + "desktop = []\n", "spec: desktop: invalid length 0, expected struct Desktop with 1 element"},
      {j + "interval = '1m'\ntimeout = '30s'\nscript = 'x'\nselector = 'stage=prod'\n",
       "spec: selector: selector must be a table"},
      {j + "'.' = 1\n",
       "spec: unknown field `.`, expected one of `interval`, `timeout`, `selector`, `browser`, `desktop`, `secrets`, "
       "`script`, `evidence`"},
  });
}

TEST(TypedReading, PoliciesAndPlacement) {
  const std::string r = head("RolloutPolicy") + "[spec]\n";
  const std::string rok = r + "appliesTo = { agentKinds = ['telegraf'] }\nstages = []\n";
  const std::string p = head("Placement") + "[spec]\n";
  run({
      {r, "spec: missing field `appliesTo`"},
      {r + "Zone = 1\nappliesTo = 1\n",
       "spec: Zone: unknown field `Zone`, expected one of `appliesTo`, `stages`, `guardrails`"},
      {rok, "ok"},
      {r + "appliesTo = { agentKinds = ['kelvane-agent'] }\nstages = []\n", "ok"},
      {r + "appliesTo = { agentKinds = ['telegraf', 'fluent'] }\nstages = []\n",
       "spec: appliesTo.agentKinds[1]: unknown variant `fluent`, expected one of `telegraf`, `elastic-agent`, "
       "`kelvane-agent`, `vector`"},
      {r + "appliesTo = { agentKinds = [{ telegraf = true }] }\nstages = []\n",
       "spec: appliesTo.agentKinds[0].telegraf: invalid type: boolean `true`, expected unit variant"},
      {r + "appliesTo = { agentKinds = [{}] }\nstages = []\n",
       "spec: appliesTo.agentKinds[0]: invalid value: map, expected map with a single key"},
      {r + "appliesTo = { agentKinds = [] }\nstages = [{ name = 'canary' }]\n",
       "spec: stages[0]: missing field `selector`"},
      {r + "appliesTo = { agentKinds = [] }\nstages = [{ name = 'a', selector = {} }, { name = 'b', selector = {}, "
           "bakeTime = 3600 }]\n",
       "spec: stages[1].bakeTime: invalid type: integer `3600`, expected a string"},
      {r + "appliesTo = { agentKinds = [] }\n[[spec.stages]]\nname = 'a'\nselector = {}\npause = 1\n",
       "spec: stages[0].pause: unknown field `pause`, expected one of `name`, `selector`, `bakeTime`"},
      {r + "appliesTo = { agentKinds = [] }\nstages = [['canary', { matchLabels = { ring = '0' } }]]\n", "ok"},
      {r + "appliesTo = { agentKinds = [] }\nstages = [['canary']]\n",
       "spec: stages[0]: invalid length 1, expected struct Stage with 3 elements"},
      {r + "appliesTo = { agentKinds = [] }\nstages = [['canary', {}, '1m', 4]]\n",
       "spec: stages[0]: invalid length 4, expected fewer elements in array"},
      {r + "appliesTo = { agentKinds = [] }\nstages = [5]\n",
       "spec: stages[0]: invalid type: integer `5`, expected struct Stage"},
      {rok + "guardrails = { minInSyncRatio = true }\n",
       "spec: guardrails.minInSyncRatio: invalid type: boolean `true`, expected f64"},
      {rok + "guardrails = { minInSyncRatio = 'high' }\n",
       "spec: guardrails.minInSyncRatio: invalid type: string \"high\", expected f64"},
      {rok + "guardrails = [0.5]\n", "ok"},
      {head("ApprovalPolicy") + "[spec]\nanyHost = {}\n", "ok"},
      {head("ApprovalPolicy") + "[spec]\nanyHost = 'all'\n", "spec: anyHost: selector must be a table"},
      {head("ApprovalPolicy") + "[spec]\nx = 1\n", "spec: x: unknown field `x`, expected `anyHost`"},
      {p, "spec: missing field `among`"},
      {p + "among = {}\ncount = 1\n", "spec: missing field `label`"},
      {p + "among = {}\ncount = 4294967296\nlabel = {}\n",
       "spec: count: invalid value: integer `4294967296`, expected u32"},
      {p + "among = {}\ncount = -1\nlabel = {}\n", "spec: count: invalid value: integer `-1`, expected u32"},
      {p + "among = {}\ncount = 2.5\nlabel = {}\n", "spec: count: invalid type: floating point `2.5`, expected u32"},
      {p + "among = {}\ncount = 0\nlabel = { zone = 3 }\n",
       "spec: label.zone: invalid type: integer `3`, expected a string"},
      {inline_spec("Placement", "[{}, 1]"), "spec: invalid length 3, expected struct Placement with 5 elements"},
  });
}

TEST(TypedReading, Settings) {
  const auto settings = [](const std::string& name) { return head("Settings", name) + "[spec]\n"; };
  run({
      {settings("telegraf"), "ok"},
      {head("Settings", "retention"), "ok"},
      {settings("telegraf") + "renderLevel = 4294967295\n", "ok"},
      {settings("telegraf") + "renderLevel = -1\n", "spec: renderLevel: invalid value: integer `-1`, expected u32"},
      {settings("telegraf") + "renderLevel = '2'\n", "spec: renderLevel: invalid type: string \"2\", expected u32"},
      {settings("telegraf") + "renderLevel = 2.0\n",
       "spec: renderLevel: invalid type: floating point `2.0`, expected u32"},
      {settings("elastic-agent") + "pollTimeout = 30\n",
       "spec: pollTimeout: invalid type: integer `30`, expected a string"},
      {settings("elastic-agent") + "pollTimeout = ''\n", "ok"},
      {settings("elastic-agent") + "pollInterval = '10s'\n",
       "spec: pollInterval: unknown field `pollInterval`, expected `renderLevel` or `pollTimeout`"},
      {settings("telegraf") + "status = { level = 'warn' }\n",
       "spec: status.level: unknown field `level`, expected `fail` or `warn`"},
      {settings("telegraf") + "status = 'warn'\n",
       "spec: status: invalid type: string \"warn\", expected struct HeartbeatStatus"},
      {settings("telegraf") + "heartbeat = { logLimit = -5 }\n",
       "spec: heartbeat.logLimit: invalid value: integer `-5`, expected u32"},
      {settings("telegraf") + "watchInterval = 5\nheartbeat = 'x'\n",
       "spec: heartbeat: invalid type: string \"x\", expected struct Heartbeat"},
      {settings("journeys") + "metricLabels = ['host', 1]\n",
       "spec: metricLabels[1]: invalid type: integer `1`, expected a string"},
      {settings("journeys") + "x = 1\n",
       "spec: x: unknown field `x`, expected one of `renderLevel`, `metricLabels`, `failedRunsKept`, `passedRunsKept`"},
      {settings("retention") + "x = 1\n",
       "spec: x: unknown field `x`, expected one of `statusEvents`, `agentLogs`, `secretDeliveries`, "
       "`artifactsUnreferenced`, `silentAgents`"},
      {settings("assistant") + "x = 1\n", "spec: x: unknown field `x`, expected `defaultModel` or `promptAddendum`"},
      {settings("vector") + "x = 1\n",
       "spec: x: unknown field `x`, expected one of `renderLevel`, `pollInterval`, `heartbeat`"},
      {inline_spec("Settings", "[2, '30s']", "elastic-agent"), "ok"},
      {inline_spec("Settings", "[2, '30s', 1]", "elastic-agent"),
       "spec: invalid length 3, expected fewer elements in array"},
  });
}

}  // namespace
