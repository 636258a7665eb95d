// The command catalog: paths in command-tree order, their effects, the
// assistant's set, and the argument entries of the JSON document.

#include <gtest/gtest.h>

#include <set>

#include "kl-commands/grammar/registry/catalog.hpp"

namespace kl::grammar {
namespace {

const CommandEntry* find(std::string_view name) {
  for (const auto& e : command_entries()) {
    if (e.name == name) return &e;
  }
  return nullptr;
}

TEST(Catalog, EveryRunnablePathHasOneEffectRowInTreeOrder) {
  const auto& entries = command_entries();
  ASSERT_EQ(entries.size(), EFFECTS.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].name, EFFECTS[i].path);
    EXPECT_EQ(entries[i].effect, EFFECTS[i].effect) << entries[i].name;
  }
  std::set<std::string_view> names;
  for (const auto& row : EFFECTS) EXPECT_TRUE(names.insert(row.path).second) << row.path;
}

TEST(Catalog, PathsFollowTheCommandTree) {
  const auto& entries = command_entries();
  std::vector<std::string> first;
  for (std::size_t i = 0; i < 12; ++i) first.push_back(entries[i].name);
  EXPECT_EQ(first, (std::vector<std::string>{"login", "context list", "context show", "context use",
                                              "context remove", "commands", "spec pull", "status",
                                              "diff", "log", "restore", "rebase"}));
  EXPECT_EQ(entries.back().name, "platform audit");
  // A command that runs alone comes before its subcommands.
  auto agents = find("agents");
  ASSERT_TRUE(agents);
  EXPECT_EQ((agents + 1)->name, "agents summary");
  // Grouping commands and the parser's own help subcommands are no entries.
  for (const char* name : {"rollout", "journey explore", "team member", "secret help", "import help"}) {
    EXPECT_FALSE(find(name)) << name;
  }
}

TEST(Catalog, EffectsOfGivenAndChosenRows) {
  const std::vector<std::pair<const char*, Effect>> rows = {
      {"status", Effect::LocalRead},           {"commands", Effect::LocalRead},
      {"context show", Effect::LocalRead},     {"login", Effect::LocalStage},
      {"context use", Effect::LocalStage},     {"spec pull", Effect::LocalStage},
      {"log", Effect::RemoteRead},             {"agents summary", Effect::RemoteRead},
      {"changeset submit", Effect::RemoteStage}, {"changeset revert", Effect::RemoteStage},
      {"changeset validate", Effect::RemoteRun}, {"changeset merge", Effect::RemoteWrite},
      {"agent enroll", Effect::RemoteWrite},   {"journey explore pair", Effect::RemoteWrite},
      {"journey import-chrome", Effect::LocalStage}, {"telegraf-parse", Effect::LocalRead},
      {"journey try", Effect::RemoteRun},      {"platform audit", Effect::RemoteRead},
  };
  for (const auto& [name, effect] : rows) {
    auto entry = find(name);
    ASSERT_TRUE(entry) << name;
    EXPECT_EQ(entry->effect, effect) << name;
  }
}

TEST(Catalog, AssistantSetLooksAndStagesButNeverTouchesCredentials) {
  auto assistant = assistant_command_entries();
  std::set<std::string> names;
  for (const auto& e : assistant) {
    names.insert(e.name);
    EXPECT_TRUE(e.assistant);
    EXPECT_TRUE(e.effect == Effect::LocalRead || e.effect == Effect::LocalStage ||
                e.effect == Effect::RemoteRead || e.effect == Effect::RemoteStage)
        << e.name;
  }
  for (const char* name : {"login", "context list", "context use", "changeset validate",
                           "agent enroll", "rollout start"}) {
    EXPECT_FALSE(names.contains(name)) << name;
  }
  for (const char* name : {"spec pull", "status", "changeset submit", "hosts", "mib", "commands"}) {
    EXPECT_TRUE(names.contains(name)) << name;
  }
  std::size_t flagged = 0;
  for (const auto& e : command_entries()) flagged += e.assistant ? 1 : 0;
  EXPECT_EQ(flagged, assistant.size());
}

const core::JsonValue* arg_of(const core::JsonValue& doc, std::string_view command,
                              std::string_view id) {
  for (const auto& c : doc["commands"]) {
    if (c["name"] != command) continue;
    for (const auto& a : c["args"]) {
      if (a["name"] == id) return &a;
    }
  }
  return nullptr;
}

TEST(Catalog, JsonDocument) {
  auto doc = command_catalog_json(false);
  EXPECT_EQ(doc["program"], "kelvactl");
  EXPECT_EQ(doc["version"], "1.0.0-rc.3 (561c047a4220)");
  ASSERT_EQ(doc["commands"].size(), command_entries().size());
  EXPECT_EQ(doc["commands"][0]["name"], "login");
  EXPECT_EQ(doc["commands"][0]["assistant"], false);
  EXPECT_EQ(doc["commands"][0]["effect"], "local-stage");

  const auto& globals = doc["global_args"];
  ASSERT_EQ(globals.size(), 3u);
  EXPECT_EQ(globals[0], core::JsonValue::parse(R"({"name": "output", "long": "output",
      "short": "o", "positional": false, "required": false, "takes_value": true,
      "repeats": false, "values": ["table", "json"], "default": "table",
      "help": "Output format"})"));
  EXPECT_EQ(globals[1]["name"], "no_wait");
  EXPECT_EQ(globals[1]["takes_value"], false);
  EXPECT_EQ(globals[2]["name"], "context");

  // Ids are the record field names, not what help shows.
  auto objects = arg_of(doc, "mib", "objects");
  ASSERT_TRUE(objects);
  EXPECT_EQ((*objects)["long"], "object");
  EXPECT_EQ((*objects)["repeats"], true);
  auto files = arg_of(doc, "mib", "files");
  ASSERT_TRUE(files);
  EXPECT_EQ(*files, core::JsonValue::parse(R"({"name": "files", "long": null, "short": null,
      "positional": true, "required": true, "takes_value": true, "repeats": true,
      "values": null, "default": null,
      "help": "MIB files; names resolve across them and the SNMPv2-SMI roots"})"));
  EXPECT_EQ((*arg_of(doc, "mib", "instance"))["default"], "inputs.snmp");
  EXPECT_EQ((*arg_of(doc, "import telegraf", "precedence"))["default"], "400");
  EXPECT_EQ((*arg_of(doc, "import telegraf", "precedence"))["help"], nullptr);
  auto kind = arg_of(doc, "catalog search", "kind");
  EXPECT_EQ((*kind)["default"], "telegraf");
  EXPECT_EQ((*kind)["values"], core::JsonValue::parse(
                                   R"(["telegraf", "elastic-agent", "kelvane-agent", "vector"])"));
  EXPECT_EQ((*arg_of(doc, "changeset review", "decision"))["values"],
            core::JsonValue::parse(R"(["approve", "reject", "comment"])"));
  EXPECT_EQ((*arg_of(doc, "agent enroll", "agent"))["values"],
            core::JsonValue::parse(R"(["telegraf", "vector", "helper"])"));
  EXPECT_EQ((*arg_of(doc, "token create", "roles"))["long"], "role");
  EXPECT_EQ((*arg_of(doc, "secret set", "message"))["short"], "m");
  EXPECT_EQ((*arg_of(doc, "role-binding create", "user"))["required"], true);
  EXPECT_EQ((*arg_of(doc, "role-binding create", "team"))["required"], true);
  EXPECT_EQ((*arg_of(doc, "role-binding create", "tenant"))["takes_value"], false);
  // The --version option of a command takes a value and has an entry; the
  // root's version and help flags have none.
  EXPECT_EQ((*arg_of(doc, "telegraf-parse", "version"))["takes_value"], true);
  for (const auto& c : doc["commands"]) {
    for (const auto& a : c["args"]) EXPECT_NE(a["name"], "help") << c["name"];
  }
}

TEST(Catalog, AssistantJsonHoldsTheAssistantEntriesOnly) {
  auto doc = command_catalog_json(true);
  ASSERT_EQ(doc["commands"].size(), assistant_command_entries().size());
  for (const auto& c : doc["commands"]) EXPECT_EQ(c["assistant"], true) << c["name"];
  EXPECT_EQ(doc["global_args"].size(), 3u);
}

}  // namespace
}  // namespace kl::grammar

namespace kl::grammar {
namespace {

TEST(Readers, FailWithTheParserErrorsOnMatchesOfAnotherTree) {
  const CommandSpec& root = command_tree();
  auto missing = commands_from_matches(*root.find_subcommand("rollout")->find_subcommand("start"),
                                       std::vector<Matches>(2));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is_usage());
  EXPECT_EQ(missing.error().message(), "the following required argument was not provided: kind");
  auto group = commands_from_matches(*root.find_subcommand("rollout"), std::vector<Matches>(2));
  ASSERT_FALSE(group);
  EXPECT_EQ(group.error().message(), "a subcommand is required but one was not provided");
  std::vector<Matches> import(3);
  import[2].values["dir"] = {"conf.d"};
  auto defaults_missing = commands_from_matches(
      *root.find_subcommand("import")->find_subcommand("telegraf"), import);
  ASSERT_FALSE(defaults_missing);
  EXPECT_EQ(defaults_missing.error().message(),
            "the following required argument was not provided: owner");
}

}  // namespace
}  // namespace kl::grammar
