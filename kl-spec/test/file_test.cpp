// Local validation of spec files: path rules, the three early failures, the
// common checks, the checks of each kind, and the order of the diagnostics.

#include "kl-spec/file.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using namespace kl::spec;
using kl::core::AgentKind;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

std::string doc(const std::string& kind, const std::string& name, const std::string& spec,
                const std::string& metadata_extra = "") {
  return "apiVersion = 'v1alpha1'\nkind = '" + kind + "'\n[metadata]\nname = '" + name + "'\nowner = 'platform'\n" +
         metadata_extra + "[spec]\n" + spec;
}

// Each diagnostic as "code|message|path", in the order given.
std::vector<std::string> findings(const std::string& path, const std::string& text) {
  auto r = validate_spec_file(path, text);
  if (r) return {};
  std::vector<std::string> out;
  for (const auto& d : r.error()) {
    EXPECT_EQ(d.file, path);
    EXPECT_EQ(d.level, kl::core::Level::Syntax);
    EXPECT_EQ(d.severity, kl::core::Severity::Error);
    if (d.code != "spec.syntax") {
      EXPECT_FALSE(d.line.has_value()) << d.message;
    }
    out.push_back(d.code + "|" + d.message + "|" + d.path.value_or("-"));
  }
  return out;
}

const std::string layer_spec = "precedence = 1\nagentKind = 'telegraf'\nselector = {}\n";

TEST(IsValidSpecPath, Rules) {
  EXPECT_TRUE(is_valid_spec_path("layers/a.toml"));
  EXPECT_TRUE(is_valid_spec_path("Layers/My File.toml"));
  EXPECT_TRUE(is_valid_spec_path("x.toml"));
  EXPECT_TRUE(is_valid_spec_path(std::string(1019, 'a') + ".toml"));
  for (const std::string bad : {".toml", "layers/.hidden.toml", "/layers/a.toml", "layers//a.toml", "layers\\a.toml",
                                "a.tom", "layers/./a.toml", "layers/../a.toml", "a\tb.toml", "a\x7f.toml",
                                "a\xc2\x85.toml", "a\xff.toml", "toml"}) {
    EXPECT_FALSE(is_valid_spec_path(bad)) << bad;
  }
  EXPECT_FALSE(is_valid_spec_path(std::string(1020, 'a') + ".toml"));
}

TEST(ValidateSpecFile, EarlyFailuresGiveOneDiagnostic) {
  EXPECT_THAT(findings("layers/.a.toml", "x = ]"), ElementsAre("spec.invalid_path|invalid spec path \"layers/.a.toml\"|-"));
  EXPECT_THAT(findings("misc/a.toml", std::string(1048577, '#')),
              ElementsAre("spec.syntax|file is 1048577 bytes, the limit is 1048576|-"));
  const auto r = validate_spec_file("layers/a.toml", "a = 1\nb = 2\nc = ]\n");
  ASSERT_FALSE(r.has_value());
  ASSERT_EQ(r.error().size(), 1u);
  EXPECT_EQ(r.error()[0].code, "spec.syntax");
  EXPECT_EQ(r.error()[0].line, 3u);
  EXPECT_FALSE(r.error()[0].path.has_value());
  EXPECT_THAT(findings("layers/a.toml", "x = nan\n"), ElementsAre("spec.syntax|nan and inf are not allowed|-"));
  EXPECT_THAT(findings("layers/a.toml", doc("Bundle", "a", "")), ElementsAre("spec.schema|spec: missing agentKind|-"));
}

TEST(ValidateSpecFile, CommonChecksSortByMessage) {
  EXPECT_THAT(findings("misc/web.toml",
                       "apiVersion = 'v1alpha1'\nkind = 'Layer'\n[metadata]\nname = 'Web'\nowner = 'Team A'\n"
                       "labels = { Tier = 'x' }\n[spec]\n" +
                           layer_spec),
              ElementsAre("spec.wrong_directory|a Layer must live under layers/|-",
                          "spec.invalid_name|invalid Layer name \"Web\"|metadata.name",
                          "spec.invalid_label|invalid label \"Tier\"|metadata.labels",
                          "spec.invalid_owner|owner \"Team A\" is not a team slug|metadata.owner"));
  EXPECT_THAT(findings("misc/x.toml", doc("Layer", "X", layer_spec, "labels = { k = \"v\\u0001\" }\n")),
              ElementsAre("spec.wrong_directory|a Layer must live under layers/|-",
                          "spec.invalid_name|invalid Layer name \"X\"|metadata.name",
                          "spec.invalid_label|invalid label \"k\"|metadata.labels"));
  EXPECT_THAT(findings("layers/a.toml", doc("Layer", "a", layer_spec, "labels = { b = 'x', a = 'y', B = 'z\\n' }\n")),
              ElementsAre("spec.invalid_label|invalid label \"B\"|metadata.labels"));
  EXPECT_THAT(findings("misc/a.toml", doc("ApprovalPolicy", "a", "anyHost = {}\n")),
              ElementsAre("spec.wrong_directory|a ApprovalPolicy must live under policies/approval/|-"));
  EXPECT_THAT(findings("Layers/a.toml", doc("Layer", "a", layer_spec)),
              ElementsAre("spec.wrong_directory|a Layer must live under layers/|-"));
  EXPECT_TRUE(findings("layers/team/a.toml", doc("Layer", "a", layer_spec)).empty());
  EXPECT_TRUE(findings("secrets/db_password.toml", doc("Secret", "db_password", "grant = {}\n")).empty());
}

TEST(CheckInstanceKey, Messages) {
  const std::string telegraf_sections =
      ": section must be one of inputs, outputs, processors, aggregators, secretstores, settings";
  const std::vector<std::tuple<AgentKind, std::string, std::string>> cases = {
      {AgentKind::Telegraf, "inputs.cpu", ""},
      {AgentKind::Telegraf, "inputs.cpu.main", ""},
      {AgentKind::Telegraf, "inputs.cpu.main-1", ""},
      {AgentKind::Telegraf, "inputs", "instance key \"inputs\" must be <section>.<plugin>[.<name>]"},
      {AgentKind::Telegraf, "inputs.cpu-x", "instance key \"inputs.cpu-x\" must be <section>.<plugin>[.<name>]"},
      {AgentKind::Telegraf, "inputs.cpu.a.b", "instance key \"inputs.cpu.a.b\" must be <section>.<plugin>[.<name>]"},
      {AgentKind::Telegraf, "inputs..cpu", "instance key \"inputs..cpu\" must be <section>.<plugin>[.<name>]"},
      {AgentKind::Telegraf, "inputs.Cpu", "instance key \"inputs.Cpu\" must be <section>.<plugin>[.<name>]"},
      {AgentKind::Telegraf, "Inputs.cpu", "instance key \"Inputs.cpu\"" + telegraf_sections},
      {AgentKind::Telegraf, "settings.agent", ""},
      {AgentKind::Telegraf, "settings.agent.flush_interval", ""},
      {AgentKind::Telegraf, "settings", "instance key \"settings\": settings keys are settings.agent[.<part>]"},
      {AgentKind::Telegraf, "settings.global", "instance key \"settings.global\": settings keys are settings.agent[.<part>]"},
      {AgentKind::Telegraf, "settings.agent.", "instance key \"settings.agent.\": settings keys are settings.agent[.<part>]"},
      {AgentKind::Telegraf, "settings.agent.Flush",
       "instance key \"settings.agent.Flush\": settings keys are settings.agent[.<part>]"},
      {AgentKind::Vector, "settings.global", ""},
      {AgentKind::Vector, "settings.agent", "instance key \"settings.agent\": settings keys are settings.global[.<part>]"},
      {AgentKind::Vector, "sinks.out.main", ""},
      {AgentKind::ElasticAgent, "inputs.system-metrics", ""},
      {AgentKind::ElasticAgent, "inputs.a.b", "instance key \"inputs.a.b\": elastic-agent inputs are inputs.<id>"},
      {AgentKind::ElasticAgent, "outputs.es", "instance key \"outputs.es\": section must be one of inputs, settings"},
      {AgentKind::KelvaneAgent, "inputs.cpu", "instance key \"inputs.cpu\": section must be one of "},
  };
  for (const auto& [kind, key, message] : cases) {
    const auto r = check_instance_key(kind, key);
    EXPECT_EQ(r ? std::string() : r.error().message(), message) << key;
  }
}

TEST(ValidKeySegments, Rules) {
  EXPECT_TRUE(valid_key_segments({}));
  EXPECT_TRUE(valid_key_segments({"inputs", "cpu"}));
  EXPECT_FALSE(valid_key_segments({"inputs", ""}));
  EXPECT_FALSE(valid_key_segments({"inputs", "CPU"}));
  EXPECT_FALSE(valid_key_segments({"a-b"}));
}

TEST(ValidateSpecFile, InstanceChecks) {
  EXPECT_THAT(findings("layers/a.toml", doc("Layer", "a", layer_spec + "tags = { '' = 'x' }\n"
                                                                      "[spec.instances.'settings.agent']\nraw = 'x'\n"
                                                                      "[spec.instances.'inputs.cpu']\nraw = 'x'\n"
                                                                      "[spec.instances.'bad']\n")),
              ElementsAre("spec.invalid_tag|empty tag key|spec.tags",
                          "spec.instance_key|instance key \"bad\": section must be one of inputs, outputs, processors, "
                          "aggregators, secretstores, settings|spec.instances.\"bad\"",
                          "spec.raw_settings|settings instances cannot be raw|spec.instances.\"settings.agent\""));
  const std::string elastic = "agentKind = 'elastic-agent'\n";
  EXPECT_THAT(findings("bundles/b.toml", doc("Bundle", "b", elastic + "[spec.instances.'inputs.x']\noptions = { type = 5 }\n"
                                                                      "[spec.instances.'inputs.y']\nensure = 'absent'\n"
                                                                      "options = { type = 5 }\n[spec.instances.'inputs.z']\n")),
              ElementsAre("elastic.input_type|options.type must be a string|spec.instances.\"inputs.x\""));
}

TEST(ValidateSpecFile, RouteChecks) {
  const auto route = [](const std::string& kind, const std::string& output) {
    return findings("routes/r.toml", doc("Route", "r", "agentKind = '" + kind + "'\noutput = " + output + "\n"));
  };
  const std::string telegraf_shape =
      "spec.invalid_route|a telegraf route's output is { plugin = \"outputs.<plugin>\", options = { \u2026 } "
      "}|spec.output";
  EXPECT_TRUE(route("telegraf", "{ plugin = 'outputs.influxdb', options = { a = 1 } }").empty());
  EXPECT_TRUE(route("vector", "{ plugin = 'sinks.file' }").empty());
  for (const std::string bad : {"{ plugin = 'outputs.influx-db' }", "{ plugin = 'outputs.' }", "{ plugin = 'sinks.file' }",
                                "{ plugin = 'outputs.file', extra = 1 }", "{ options = {} }", "{}"}) {
    EXPECT_THAT(route("telegraf", bad), ElementsAre(telegraf_shape)) << bad;
  }
  EXPECT_THAT(route("vector", "{}"),
              ElementsAre("spec.invalid_route|a vector route's output is { plugin = \"sinks.<plugin>\", options = { "
                          "\u2026 } }|spec.output"));
  EXPECT_THAT(route("elastic-agent", "{ type = 5 }"),
              ElementsAre("spec.invalid_route|an elastic-agent route's output needs a type|spec.output"));
  EXPECT_TRUE(route("elastic-agent", "{ type = 'elasticsearch' }").empty());
}

TEST(ValidateSpecFile, JourneyChecks) {
  const auto journey = [](const std::string& timeout, const std::string& rest) {
    return findings("journeys/j.toml", doc("Journey", "j", "interval = '1m'\ntimeout = '" + timeout +
                                                               "'\nselector = {}\nscript = 'x'\n" + rest));
  };
  const std::string browser = "browser = { startUrl = 'https://x' }\n";
  for (const std::string ok : {"60s", "1m", "60.9s"}) EXPECT_TRUE(journey(ok, browser).empty()) << ok;
  for (const std::string bad : {"61s", "1m1s"}) {
    EXPECT_THAT(journey(bad, browser), ElementsAre("journey.timeout|timeout is at most 60s|spec.timeout")) << bad;
  }
  EXPECT_THAT(journey("soon", browser), ElementsAre("spec.invalid_duration|invalid duration \"soon\"|spec.timeout"));
  EXPECT_THAT(journey("1s", ""), ElementsAre("journey.target|a journey has either browser or desktop|spec"));
  EXPECT_THAT(journey("1s", browser + "desktop = { app = 'x' }\n"),
              ElementsAre("journey.target|a journey has either browser or desktop|spec"));
  EXPECT_THAT(journey("1s", "desktop = { app = \" \\t\" }\n"),
              ElementsAre("journey.app|desktop.app names the app to start|spec.desktop.app"));
  EXPECT_THAT(journey("1s", "browser = { startUrl = 'HTTPS://x' }\n"),
              ElementsAre("journey.start_url|startUrl must be an http(s) URL|spec.browser.startUrl"));
  EXPECT_TRUE(journey("1s", "browser = { startUrl = 'http://' }\n").empty());
  EXPECT_THAT(journey("1s", browser + "secrets = { 'a-b' = { secretRef = 'c d' } }\n"),
              ElementsAre("journey.secret_name|secret name \"a-b\" must match [A-Za-z0-9_]+|spec.secrets.a-b",
                          "journey.secret_name|secretRef \"c d\" is not a Secret name|spec.secrets.a-b"));
  EXPECT_THAT(journey("1s", browser + "secrets = { ok = { secretRef = '' } }\n"),
              ElementsAre("journey.secret_name|secretRef \"\" is not a Secret name|spec.secrets.ok"));
  // A script over 262144 bytes is refused by the string limit before the
  // journey check could see it; one of exactly 262144 bytes passes both.
  const std::string big(262144, 'x');
  EXPECT_TRUE(findings("journeys/j.toml", doc("Journey", "j", "interval = '1m'\ntimeout = '1s'\nselector = {}\n" +
                                                                  browser + "script = '" + big + "'\n"))
                  .empty());
}

TEST(ValidateSpecFile, RolloutSettingsAndPlacementChecks) {
  const std::string applies = "appliesTo = { agentKinds = ['telegraf'] }\n";
  EXPECT_THAT(findings("policies/rollout/r.toml", doc("RolloutPolicy", "r", applies + "stages = []\n")),
              ElementsAre("rollout.no_stages|a RolloutPolicy needs at least one stage|spec.stages"));
  EXPECT_THAT(findings("policies/rollout/r.toml",
                       doc("RolloutPolicy", "r",
                           applies + "stages = [{ name = 'a', selector = {}, bakeTime = 'soon' }]\n"
                                     "guardrails = { minInSyncRatio = 1.01, maxHealthRegression = -0.1, "
                                     "maxNotReporting = 0.5 }\n")),
              ElementsAre("rollout.guardrail_range|guardrails are ratios between 0 and 1|spec.guardrails",
                          "rollout.guardrail_range|guardrails are ratios between 0 and 1|spec.guardrails",
                          "spec.invalid_duration|invalid bakeTime \"soon\"|-"));
  EXPECT_TRUE(findings("policies/rollout/r.toml",
                       doc("RolloutPolicy", "r",
                           applies + "stages = [{ name = 'a', selector = {} }]\nguardrails = [0, 1, 0.5]\n"))
                  .empty());
  EXPECT_THAT(findings("settings/t.toml", doc("Settings", "telegraf", "renderLevel = 0\nwatchInterval = 'x'\n"
                                                                      "heartbeat = { interval = 'y' }\n")),
              ElementsAre("spec.invalid_duration|invalid duration \"x\"|spec.watchInterval",
                          "spec.invalid_duration|invalid duration \"y\"|spec.heartbeat.interval",
                          "settings.render_level|renderLevel starts at 1|spec.renderLevel"));
  EXPECT_THAT(findings("settings/r.toml", doc("Settings", "retention", "silentAgents = '23h59m59s'\n")),
              ElementsAre("settings.silent_agents|silentAgents \"23h59m59s\" is shorter than 1d|spec.silentAgents"));
  EXPECT_THAT(findings("settings/r.toml", doc("Settings", "retention", "silentAgents = '86399.9s'\n")),
              ElementsAre("settings.silent_agents|silentAgents \"86399.9s\" is shorter than 1d|spec.silentAgents"));
  EXPECT_THAT(findings("settings/r.toml", doc("Settings", "retention", "silentAgents = 'never'\n")),
              ElementsAre("spec.invalid_duration|invalid duration \"never\"|spec.silentAgents"));
  EXPECT_TRUE(findings("settings/r.toml", doc("Settings", "retention", "silentAgents = '1d'\n")).empty());
  EXPECT_THAT(findings("settings/e.toml", doc("Settings", "elastic-agent", "pollTimeout = ''\n")),
              ElementsAre("spec.invalid_duration|invalid duration \"\"|spec.pollTimeout"));
  const std::string p = "among = {}\ncount = 1\n";
  EXPECT_THAT(findings("placements/p.toml", doc("Placement", "p", p + "label = { A = 'x', B = 'y' }\n")),
              ElementsAre("placement.label|invalid label \"A\"|spec.label", "placement.label|invalid label \"B\"|spec.label",
                          "placement.label|label sets exactly one key|spec.label"));
  EXPECT_THAT(findings("placements/p.toml",
                       doc("Placement", "p", p + "label = { a = 'x' }\ngrace = 'later'\nspread = 'Zone'\n")),
              ElementsAre("spec.invalid_duration|invalid grace \"later\"|spec.grace",
                          "placement.spread|invalid spread key \"Zone\"|spec.spread"));
}

TEST(ValidateSpecFile, AcceptedFileKeepsItsComments) {
  auto r = validate_spec_file("layers/a.toml", "# about\n" + doc("Layer", "a", layer_spec));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->path, "layers/a.toml");
  EXPECT_EQ(r->object.kind, kl::core::SpecKind::Layer);
  EXPECT_TRUE(r->canonical.starts_with("# about\napiVersion = \"v1alpha1\"\n"));
  EXPECT_FALSE(canonicalize_spec_file("misc/a.toml", doc("Layer", "a", layer_spec)).has_value());
}

}  // namespace
