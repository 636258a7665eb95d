#include <gtest/gtest.h>

#include "kl-core/kinds.hpp"
#include "kl-core/names.hpp"
#include "kl-core/uuid.hpp"
#include "kl-core/vector_env.hpp"

namespace kl::core {
namespace {

TEST(Kinds, TextsInOrderAndRoundTrip) {
  std::vector<std::string_view> agents;
  for (AgentKind k : all_agent_kinds) {
    agents.push_back(agent_kind_as_str(k));
    EXPECT_EQ(agent_kind_from_str(agent_kind_as_str(k)).value(), k);
  }
  EXPECT_EQ(agents, (std::vector<std::string_view>{"telegraf", "elastic-agent", "kelvane-agent",
                                                   "vector"}));
  std::vector<std::string_view> specs;
  for (SpecKind k : all_spec_kinds) {
    specs.push_back(spec_kind_as_str(k));
    EXPECT_EQ(spec_kind_from_str(spec_kind_as_str(k)).value(), k);
  }
  EXPECT_EQ(specs, (std::vector<std::string_view>{"Layer", "Bundle", "Route", "Secret", "Journey",
                                                  "RolloutPolicy", "ApprovalPolicy", "Settings",
                                                  "Placement"}));
}

TEST(Kinds, UnknownTextsAreQuoted) {
  EXPECT_EQ(agent_kind_from_str("Telegraf").error().text(), R"(unknown AgentKind "Telegraf")");
  EXPECT_EQ(agent_kind_from_str("a\"b").error().text(), R"(unknown AgentKind "a\"b")");
  EXPECT_EQ(spec_kind_from_str("layer").error().text(), R"(unknown SpecKind "layer")");
  EXPECT_EQ(spec_kind_from_str("").error().text(), R"(unknown SpecKind "")");
}

TEST(Names, LabelKey) {
  const std::pair<std::string, bool> cases[] = {
      {"a", true},        {"stage", true},          {"kelvane.io/zone", true},
      {"a_b-c.d/e", true}, {"9", true},             {std::string(128, 'a'), true},
      {std::string(129, 'a'), false}, {"", false},  {"-a", false},
      {"a-", false},      {"a/", false},            {"A", false},
      {"a b", false},     {"a:b", false},           {".a", false},
  };
  for (const auto& [key, ok] : cases) EXPECT_EQ(check_label_key(key).has_value(), ok) << key;
  EXPECT_EQ(check_label_key("Bad").error().text(), R"(invalid label key "Bad")");
}

TEST(Names, LabelValue) {
  std::string two_fifty_six_e_acute;
  for (int i = 0; i < 256; ++i) two_fifty_six_e_acute += "\xc3\xa9";
  const std::pair<std::string, bool> cases[] = {
      {"", true},          {"prod", true},           {"with space", true},
      {std::string(256, 'x'), true}, {std::string(257, 'x'), false},
      {two_fifty_six_e_acute, true},  // 512 bytes, 256 characters
      {two_fifty_six_e_acute + "x", false},
      {"a\x1f", false},    {"a\x7f", false},         {"\xc2\x9f", false},
      {"\xc2\xa0", true},  {"tab\t", false},         {"\xff", false},
  };
  for (const auto& [value, ok] : cases) EXPECT_EQ(check_label_value(value), ok) << value;
}

TEST(Names, ObjectName) {
  struct Case {
    SpecKind kind;
    std::string name;
    bool ok;
  };
  const Case cases[] = {
      {SpecKind::Layer, "base", true},         {SpecKind::Layer, "a.b-c9", true},
      {SpecKind::Layer, std::string(253, 'a'), true},
      {SpecKind::Layer, std::string(254, 'a'), false},
      {SpecKind::Layer, "", false},            {SpecKind::Layer, "-a", false},
      {SpecKind::Layer, "a.", false},          {SpecKind::Layer, "A", false},
      {SpecKind::Layer, "a_b", false},         {SpecKind::Journey, "x", true},
      {SpecKind::Secret, "DB_Password9", true}, {SpecKind::Secret, "_", true},
      {SpecKind::Secret, "", false},           {SpecKind::Secret, "a-b", false},
      {SpecKind::Secret, "a.b", false},        {SpecKind::Secret, std::string(400, 'A'), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check_object_name(c.kind, c.name), c.ok) << spec_kind_as_str(c.kind) << " " << c.name;
  }
}

TEST(Names, OwnerSlug) {
  const std::pair<std::string, bool> cases[] = {
      {"admins", true}, {"team-1", true}, {"a-", true},  // the last is not tested
      {"9", true},      {std::string(63, 'a'), true},    {std::string(64, 'a'), false},
      {"", false},      {"-a", false},    {"Team", false}, {"a.b", false}, {"a_b", false},
  };
  for (const auto& [slug, ok] : cases) EXPECT_EQ(check_owner_slug(slug), ok) << slug;
}

TEST(Uuid, AcceptsTheFourTextForms) {
  const std::pair<std::string_view, bool> cases[] = {
      {"67e5504410b1426f9247bb680e5fe0c8", true},
      {"67e55044-10b1-426f-9247-bb680e5fe0c8", true},
      {"67E55044-10B1-426F-9247-BB680E5FE0C8", true},
      {"{67e55044-10b1-426f-9247-bb680e5fe0c8}", true},
      {"urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8", true},
      {"URN:UUID:67e55044-10b1-426f-9247-bb680e5fe0c8", true},
      {"", false},
      {"67e55044-10b1-426f-9247-bb680e5fe0c", false},
      {"67e5504410b1426f9247bb680e5fe0cg", false},
      {"67e55044_10b1-426f-9247-bb680e5fe0c8", false},
      {"{67e55044-10b1-426f-9247-bb680e5fe0c8", false},
      {"(67e55044-10b1-426f-9247-bb680e5fe0c8)", false},
      {"urn:uuid:67e5504410b1426f9247bb680e5fe0c8", false},
      {"67e55044-10b1426f-9247-bb680e5fe0c8a", false},
      {"platform-team", false},
  };
  for (const auto& [text, ok] : cases) EXPECT_EQ(is_uuid(text), ok) << text;
}

TEST(VectorEnv, Line) {
  EXPECT_EQ(vector_config_env_line("/etc/vector/kelvane.toml"),
            "VECTOR_CONFIG=/etc/vector/kelvane.toml\n");
}

}  // namespace
}  // namespace kl::core
