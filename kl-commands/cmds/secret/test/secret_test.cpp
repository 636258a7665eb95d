// The secret views: the list, the show block with its versions, the
// deliveries and the written line.
#include "kl-commands/cmds/secret/views.hpp"

#include <gtest/gtest.h>

#include "tests/support/streams.hpp"

namespace kl::cmds {
namespace {

using core::JsonValue;
using kl::test_support::StringStreams;

TEST(PrintSecret, BlockThenVersions) {
  StringStreams s;
  ASSERT_TRUE(print_secret(s.output, JsonValue::parse(R"({
      "name": "billing-db", "owner": "team-a", "description": "", "min_assurance": "attested",
      "grant": ["team-a", "team-b"], "current_version": 3,
      "referenced_by": {"spec_objects": ["Layer/db"], "agents": 12},
      "versions": [{"version": 3, "state": "current", "created_by": "ann", "created_at": "2025-01-02T03:04:05.678Z",
                    "comment": "rotate"},
                   {"version": 2, "state": "disabled", "created_by": "bob"}]})")));
  EXPECT_EQ(s.out.text(),
            "name:            billing-db\n"
            "owner:           team-a\n"
            "description:     -\n"
            "min assurance:   attested\n"
            "grant:           team-a,team-b\n"
            "current version: 3\n"
            "referenced by:   Layer/db\n"
            "agents:          12\n"
            "\n"
            "VERSION  STATE     BY   AT                    COMMENT\n"
            "3        current   ann  2025-01-02T03:04:05Z  rotate\n"
            "2        disabled  bob  -                     -\n");
  StringStreams bare;
  ASSERT_TRUE(print_secret(bare.output, JsonValue::parse(R"({"referenced_by": 5, "versions": null})")));
  EXPECT_EQ(bare.out.text(),
            "name:            -\nowner:           -\ndescription:     -\nmin assurance:   -\ngrant:           -\n"
            "current version: -\nreferenced by:   -\nagents:          -\n\nVERSION  STATE  BY  AT  COMMENT\n");
}

TEST(SecretListViews, ColumnsAndPointers) {
  StringStreams s;
  ASSERT_TRUE(print_secrets(s.output, JsonValue::parse(R"({"items": [
      {"name": "db", "owner": "team-a", "current_version": 2, "min_assurance": null,
       "referenced_by": {"spec_objects": ["Layer/a", "Layer/b"], "agents": 3}}, {"name": "api"}]})")));
  // The delivery time is shown in full: "ts" is no timestamp column.
  ASSERT_TRUE(print_secret_deliveries(s.output, JsonValue::parse(R"({"items": [
      {"ts": "2025-01-02T03:04:05.678Z", "version": 2, "host": "web-1", "agent_id": "a1", "channel": "push",
       "assurance": "attested"}]})")));
  EXPECT_EQ(s.out.text(),
            "NAME  OWNER   CURRENT  MIN ASSURANCE  SPEC REFS        AGENTS\n"
            "db    team-a  2        -              Layer/a,Layer/b  3\n"
            "api   -       -        -              -                -\n"
            "TIME                      VERSION  HOST   AGENT  CHANNEL  ASSURANCE\n"
            "2025-01-02T03:04:05.678Z  2        web-1  a1     push     attested\n");
}

TEST(PrintSecretWritten, NameAndVersionOrJson) {
  StringStreams s;
  ASSERT_TRUE(print_secret_written(s.output, JsonValue::parse(R"({"version": 3, "name": "other"})"), "billing-db"));
  ASSERT_TRUE(print_secret_written(s.output, JsonValue::parse("null"), "a b/c"));
  EXPECT_EQ(s.out.text(), "billing-db: version 3 written\na b/c: version - written\n");
  StringStreams j(true);
  ASSERT_TRUE(print_secret_written(j.output, JsonValue::parse(R"({"version": 3})"), "billing-db"));
  EXPECT_EQ(j.out.text(), "{\n  \"version\": 3\n}\n");
}

}  // namespace
}  // namespace kl::cmds
