#include "kl-commands/cmds/workcopy/base_info.hpp"

#include <gtest/gtest.h>

namespace kl::cmds {
namespace {

struct ReadCase {
  const char* name;
  const char* text;
  const char* error;  // empty: reads
  std::int64_t revision;
};

class BaseInfoRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(BaseInfoRead, ReadsOrFailsAtPosition) {
  const ReadCase& c = GetParam();
  auto info = read_base_info(c.text);
  if (std::string(c.error).empty()) {
    ASSERT_TRUE(info) << info.error().text();
    EXPECT_EQ(info->revision, c.revision);
  } else {
    ASSERT_FALSE(info);
    EXPECT_EQ(info.error().text(), c.error);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BaseInfoRead,
    ::testing::Values(
        ReadCase{"plain", "{\n  \"revision\": 3\n}\n", "", 3},
        ReadCase{"unknown_key_with_array", "{\"x\": [1, {\"a\": null}], \"revision\": 3}", "", 3},
        ReadCase{"null_change_set", "{\"revision\": 3, \"change_set\": null}", "", 3},
        ReadCase{"array_form", " [7] ", "", 7},
        ReadCase{"array_form_with_ref", "[7, [\"id\", 2]]", "", 7},
        ReadCase{"negative", "{\"revision\": -4}", "", -4},
        ReadCase{"duplicate_revision", "{\"revision\":1,\"revision\":2}",
                 "duplicate field `revision` at line 1 column 24", 0},
        ReadCase{"duplicate_id", "{\"revision\":1,\"change_set\":{\"id\":\"a\",\"number\":1,\"id\":\"b\"}}",
                 "duplicate field `id` at line 1 column 52", 0},
        ReadCase{"missing_revision", "{\n  \"other\": 1\n}", "missing field `revision` at line 3 column 1",
                 0},
        ReadCase{"missing_number", "{\"revision\":1,\"change_set\":{\"id\":\"a\"}}",
                 "missing field `number` at line 1 column 37", 0},
        ReadCase{"fraction", "{\"revision\": 3.5}",
                 "invalid type: floating point `3.5`, expected i64 at line 1 column 16", 0},
        ReadCase{"exponent", "{\"revision\": 1e3}",
                 "invalid type: floating point `1000.0`, expected i64 at line 1 column 16", 0},
        ReadCase{"above_i64", "{\"revision\": 9223372036854775808}",
                 "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 32", 0},
        ReadCase{"string_revision", "{\"revision\": \"3\"}",
                 "invalid type: string \"3\", expected i64 at line 1 column 16", 0},
        ReadCase{"empty_array", "[]", "invalid length 0, expected struct BaseInfo with 2 elements at line 1 column 2",
                 0},
        ReadCase{"short_ref", "[1, [\"id\"]]",
                 "invalid length 1, expected struct ChangeSetRef with 3 elements at line 1 column 10", 0},
        ReadCase{"too_many", "[3, null, 5]", "trailing characters at line 1 column 11", 0},
        ReadCase{"trailing", "{\"revision\":1} x", "trailing characters at line 1 column 16", 0},
        ReadCase{"not_a_record", "\"x\"", "invalid type: string \"x\", expected struct BaseInfo at line 1 column 3",
                 0},
        ReadCase{"ref_not_a_record", "{\"revision\":1,\"change_set\":5}",
                 "invalid type: integer `5`, expected struct ChangeSetRef at line 1 column 28", 0},
        ReadCase{"empty", "", "EOF while parsing a value at line 1 column 0", 0},
        ReadCase{"truncated", "{\"revision\": 1", "EOF while parsing an object at line 1 column 14", 0},
        ReadCase{"trailing_comma", "{\"revision\": 1,}", "trailing comma at line 1 column 16", 0},
        ReadCase{"missing_comma_in_object", "{\"revision\": 1 \"x\": 2}", "expected `,` or `}` at line 1 column 16",
                 0},
        ReadCase{"missing_comma_in_list", "[1, [ \"a\", 2 3]]", "expected `,` or `]` at line 1 column 14", 0},
        ReadCase{"key_not_a_string", "{\"revision\": 1, 5: 2}", "key must be a string at line 1 column 17", 0},
        ReadCase{"truncated_list", "{\"x\": [1, 2", "EOF while parsing a list at line 1 column 11", 0}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return info.param.name; });

TEST(BaseInfo, ChangeSetWithoutStateReadsAndWritesBack) {
  auto info = read_base_info("{\"revision\": 2, \"change_set\": {\"id\": \"u-1\", \"number\": 12}}");
  ASSERT_TRUE(info);
  ASSERT_TRUE(info->change_set);
  EXPECT_EQ(info->change_set->id, "u-1");
  EXPECT_EQ(info->change_set->number, 12);
  EXPECT_FALSE(info->change_set->state);
  EXPECT_EQ(base_info_text(*info),
            "{\n  \"revision\": 2,\n  \"change_set\": {\n    \"id\": \"u-1\",\n    \"number\": 12\n  }\n}\n");
}

TEST(BaseInfo, WrittenForms) {
  EXPECT_EQ(base_info_text(BaseInfo{7, std::nullopt}), "{\n  \"revision\": 7\n}\n");
  BaseInfo bound{-1, ChangeSetRef{"a\"b", 3, "open"}};
  std::string text = base_info_text(bound);
  EXPECT_EQ(text,
            "{\n  \"revision\": -1,\n  \"change_set\": {\n    \"id\": \"a\\\"b\",\n    \"number\": 3,\n    "
            "\"state\": \"open\"\n  }\n}\n");
  EXPECT_EQ(read_base_info(text).value(), bound);
}

TEST(BaseInfo, OptionalChangeSetRef) {
  EXPECT_EQ(read_optional_change_set_ref(" null\n").value(), std::nullopt);
  EXPECT_FALSE(read_optional_change_set_ref("nope"));
  auto ref = read_optional_change_set_ref("{\"id\":\"x\",\"number\":1,\"state\":null}");
  ASSERT_TRUE(ref);
  EXPECT_EQ(ref->value(), (ChangeSetRef{"x", 1, std::nullopt}));
  EXPECT_EQ(change_set_ref_to_json(ChangeSetRef{"x", 1, std::nullopt}).dump(), R"({"id":"x","number":1})");
}

}  // namespace
}  // namespace kl::cmds
