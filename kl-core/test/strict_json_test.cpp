#include "kl-core/strict_json.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kl::core {
namespace {

// A record {a: u32, b: list of u64 (defaulted), c: JSON value (optional)}.
struct Probe {
  std::uint32_t a = 0;
  std::vector<std::uint64_t> b;
  std::optional<JsonValue> c;
};

constexpr RecordField kProbeFields[] = {{"a", true, false}, {"b", false, true}, {"c", false, true}};
constexpr RecordShape kProbeShape{"struct Probe", "struct Probe with 3 elements", kProbeFields};

Result<Probe> read_probe(StrictReader& r) {
  Probe p;
  auto read = read_record(r, kProbeShape, [&](std::size_t field) -> Result<void> {
    if (field == 0) {
      auto v = r.read_u32();
      if (!v) return fail(v.error());
      p.a = *v;
      return {};
    }
    if (field == 1) {
      return r.read_seq([&]() -> Result<void> {
        auto v = r.read_u64();
        if (!v) return fail(v.error());
        p.b.push_back(*v);
        return {};
      });
    }
    auto v = r.read_optional([&] { return r.read_value(); });
    if (!v) return fail(v.error());
    p.c = std::move(*v);
    return {};
  });
  if (!read) return fail(read.error());
  return p;
}

std::string outcome(std::string_view text) {
  auto p = read_strict_document(text, read_probe);
  if (!p) return p.error().text();
  return "a=" + std::to_string(p->a) + " b=" + std::to_string(p->b.size()) +
         " c=" + (p->c ? p->c->dump() : std::string("none"));
}

struct Case {
  const char* text;
  const char* outcome;
};

class StrictRecord : public ::testing::TestWithParam<Case> {};

TEST_P(StrictRecord, ReadsOrFailsAtPosition) { EXPECT_EQ(outcome(GetParam().text), GetParam().outcome); }

INSTANTIATE_TEST_SUITE_P(
    Cases, StrictRecord,
    ::testing::Values(
        Case{R"({"a": 4294967295})", "a=4294967295 b=0 c=none"},
        Case{R"({"a": 4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 16"},
        Case{R"({"a": -1})", "invalid value: integer `-1`, expected u32 at line 1 column 8"},
        Case{R"({"a": 1.0})", "invalid type: floating point `1.0`, expected u32 at line 1 column 9"},
        Case{R"({"a": 1e0})", "invalid type: floating point `1.0`, expected u32 at line 1 column 9"},
        Case{R"({"a": "1"})", "invalid type: string \"1\", expected u32 at line 1 column 9"},
        Case{R"({"a": null})", "invalid type: null, expected u32 at line 1 column 10"},
        Case{R"({"a": 1, "b": [18446744073709551615]})", "a=1 b=1 c=none"},
        Case{R"({"a": 1, "b": [18446744073709551616]})",
             "invalid type: floating point `18446744073709552000.0`, expected u64 at line 1 column 35"},
        Case{R"({"a": 1, "b": null})", "invalid type: null, expected a sequence at line 1 column 18"},
        Case{R"({"a": 1, "b": {}})", "invalid type: map, expected a sequence at line 1 column 14"},
        Case{R"({"a": 1, "c": null})", "a=1 b=0 c=none"},
        Case{R"({"a": 1, "c": {"k": 1, "k": 2.5, "j": [-3, 1e400]}})",
             "number out of range at line 1 column 48"},
        Case{R"({"a": 1, "c": {"k": 1, "k": 2.5, "j": [-3, 1e-400, -0]}})",
             R"(a=1 b=0 c={"j":[-3,0.0,0],"k":2.5})"},
        Case{R"({"c": 1, "a": 2, "c": 3})", "duplicate field `c` at line 1 column 20"},
        Case{R"({"b": []})", "missing field `a` at line 1 column 9"},
        Case{R"({"a": 1, "x": {"y": [1, "z", {"w": null}]}})", "a=1 b=0 c=none"},
        Case{R"({"a": 1, "x": [1 2]})", "expected `,` or `]` at line 1 column 18"},
        Case{R"({"a": 1, "x": {"y" 1}})", "expected `:` at line 1 column 20"},
        Case{R"({"a": 1, "x": [tru]})", "expected ident at line 1 column 19"},
        Case{"[7]", "a=7 b=0 c=none"},
        Case{"[7, [1, 2], true]", "a=7 b=2 c=true"},
        Case{"[]", "invalid length 0, expected struct Probe with 3 elements at line 1 column 2"},
        Case{"[1, [], null, 4]", "trailing characters at line 1 column 15"},
        Case{"5", "invalid type: integer `5`, expected struct Probe at line 1 column 1"},
        Case{"{\"a\": 1}\r\n\t ", "a=1 b=0 c=none"},
        Case{"{\"a\": 1}\n{}", "trailing characters at line 2 column 1"},
        Case{" ", "EOF while parsing a value at line 1 column 1"},
        Case{"{\"a\": 1, \"c\": \"\\ud83d\\ude00\"}", "a=1 b=0 c=\"\xF0\x9F\x98\x80\""},
        Case{"{\"a\": 1, \"c\": \"\\udc00\"}", "lone leading surrogate in hex escape at line 1 column 21"},
        Case{"{\"a\": 1, \"c\": \"\xff\"}", "invalid unicode code point at line 1 column 17"},
        Case{"{\"a\": 1, \"c\": \"\t\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 "
                                           "column 16"}));

std::string nested(std::size_t levels, std::string_view inner = "1") {
  return std::string(levels, '[') + std::string(inner) + std::string(levels, ']');
}

TEST(StrictRecord, ValuesNest127LevelsFromTheTopLevelRecord) {
  // The record is the first level, its member's value the second.
  EXPECT_EQ(outcome("{\"a\":1,\"c\":" + nested(126) + "}").substr(0, 14), "a=1 b=0 c=[[[[");
  EXPECT_EQ(outcome("{\"a\":1,\"c\":" + nested(127) + "}"),
            "recursion limit exceeded at line 1 column 138");
}

TEST(StrictRecord, SkippedMembersNestWithoutLimit) {
  const std::string deep = nested(100000, "{\"k\": [null, {}]}");
  EXPECT_EQ(outcome("{\"x\":" + deep + ",\"a\":3}"), "a=3 b=0 c=none");
  EXPECT_EQ(outcome("{\"x\":" + std::string(100000, '[') + "}"), "expected value at line 1 column 100006");
}

}  // namespace
}  // namespace kl::core
