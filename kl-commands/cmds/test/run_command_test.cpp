#include "kl-commands/cmds/run_command.hpp"

#include <gtest/gtest.h>

#include "kl-commands/grammar/registry/catalog.hpp"
#include "tests/support/streams.hpp"

namespace kl::cmds {
namespace {

struct Dispatch : kl::test_support::StringStreams {
  using StringStreams::StringStreams;
  record::CommandResult operator()(const grammar::CliCommand& command) {
    return run_command(command, output);
  }
};

TEST(RunCommand, CommandsPrintsTheCatalogTable) {
  Dispatch run;
  auto result = run(grammar::CommandsArgs{});
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(*result, 0);
  const std::string& text = run.out.text();
  EXPECT_TRUE(text.starts_with("COMMAND  "));
  EXPECT_NE(text.find("EFFECT"), std::string::npos);
  EXPECT_NE(text.find("PURPOSE\n"), std::string::npos);
  // One line per catalog entry after the header.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'),
            static_cast<long>(grammar::command_entries().size() + 1));
  EXPECT_NE(text.find("\nlogin "), std::string::npos);
  EXPECT_NE(text.find("\nrollout wait "), std::string::npos);
  EXPECT_TRUE(run.err.text().empty());
}

TEST(RunCommand, CommandsTableIgnoresJsonOutput) {
  Dispatch run(/*json=*/true);
  ASSERT_TRUE(run(grammar::CommandsArgs{}));
  EXPECT_TRUE(run.out.text().starts_with("COMMAND  "));
}

TEST(RunCommand, CommandsAssistantTableListsOnlyAssistantEntries) {
  Dispatch run;
  ASSERT_TRUE(run(grammar::CommandsArgs{false, true}));
  const std::string& text = run.out.text();
  EXPECT_EQ(text.find("\nlogin "), std::string::npos);
  EXPECT_EQ(text.find("\ncontext "), std::string::npos);
  EXPECT_EQ(text.find("remote-write"), std::string::npos);
  EXPECT_EQ(text.find("remote-run"), std::string::npos);
  EXPECT_NE(text.find("\nchangeset submit "), std::string::npos);
}

TEST(RunCommand, CommandsJsonPrintsTheCatalogDocument) {
  for (bool assistant : {false, true}) {
    Dispatch run;
    ASSERT_TRUE(run(grammar::CommandsArgs{true, assistant}));
    auto doc = core::JsonValue::parse(run.out.text());
    EXPECT_EQ(doc, grammar::command_catalog_json(assistant));
    EXPECT_EQ(doc["program"], "kelvactl");
    EXPECT_TRUE(run.out.text().ends_with("}\n"));
  }
}

TEST(RunCommand, LoginAndContextAreRefused) {
  Dispatch run;
  for (const grammar::CliCommand& command :
       {grammar::CliCommand(grammar::LoginArgs{"https://x", {}, {}}),
        grammar::CliCommand(grammar::ContextCommand(grammar::ContextList{}))}) {
    auto result = run(command);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), "login and context are commands of kelvactl itself");
    EXPECT_FALSE(result.error().is_usage());
  }
  EXPECT_TRUE(run.out.text().empty());
}

}  // namespace
}  // namespace kl::cmds
