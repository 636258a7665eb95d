#include "kl-commands/output/table.hpp"

#include <gtest/gtest.h>

namespace kl::output {
namespace {

core::JsonValue J(std::string_view text) { return core::JsonValue::parse(text); }

TEST(Table, LayoutAndPadding) {
  EXPECT_EQ(render_table({"NAME", "STATE"}, {{"a", "ok"}, {"longer-name", "failed"}}),
            "NAME         STATE\n"
            "a            ok\n"
            "longer-name  failed\n");
  EXPECT_EQ(render_table({"NAME", "STATE"}, {}), "NAME  STATE\n");
  // Empty and blank last cells leave no trailing white space.
  EXPECT_EQ(render_table({"A", "B", "C"}, {{"x", "y", ""}, {"x", "", ""}, {"x", "y", "z  "}}),
            "A  B  C\nx  y\nx\nx  y  z\n");
  // Unicode white space at the end goes too (NBSP, ideographic space).
  EXPECT_EQ(render_table({"A", "B"}, {{"x", "y\xc2\xa0\xe3\x80\x80"}}), "A  B\nx  y\n");
  // Fewer cells than headers.
  EXPECT_EQ(render_table({"A", "B", "C"}, {{"long"}}), "A     B  C\nlong\n");
  // One cell more than the headers: laid out, never padded.
  EXPECT_EQ(render_table({"A"}, {{"x", "extra"}}), "A\nx  extra\n");
}

TEST(Table, WidthsCountCharacters) {
  // "café!" is five characters, six bytes; a wide ideograph counts one.
  EXPECT_EQ(render_table({"NAME", "X"}, {{"caf\xc3\xa9!", "1"}, {"\xe6\x97\xa5", "2"}}),
            "NAME   X\n"
            "caf\xc3\xa9!  1\n"
            "\xe6\x97\xa5      2\n");
  EXPECT_EQ(header_widths({"ID", "\xc3\xa9t\xc3\xa9"}), (std::vector<std::size_t>{2, 3}));
}

constexpr Column role_binding_columns[] = {
    {"ID", "id"},         {"SUBJECT", "subject_kind"}, {"SUBJECT ID", "subject_id"},
    {"ROLE", "role"},     {"SCOPE", "scope"},          {"CREATED", "created_at"},
};

TEST(Table, ItemsTable) {
  const std::string header = "ID  SUBJECT  SUBJECT ID  ROLE  SCOPE  CREATED\n";
  for (const char* not_array : {"null", "{}", "[]", "\"x\""}) {
    EXPECT_EQ(render_items_table(J(not_array), role_binding_columns), header) << not_array;
  }
  EXPECT_EQ(render_items_table(J(R"([{"id": "rb1", "subject_kind": "team", "subject_id": "t1",
      "role": "viewer", "scope": {"owner": "web"}, "created_at": "2024-05-01T10:00:00.123456Z"},
      {"id": 7, "role": null}])"),
                               role_binding_columns),
            "ID   SUBJECT  SUBJECT ID  ROLE    SCOPE      CREATED\n"
            "rb1  team     t1          viewer  owner=web  2024-05-01T10:00:00Z\n"
            "7    -        -           -       -          -\n");
}

TEST(Table, FieldCellsAndPointers) {
  const auto item = J(R"({"spec": {"name": "web", "a/b": 1, "m~n": 2}, "items": [10, 20],
                          "referenced_by": {"agents": ["x", "y"]}})");
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/spec/name", "web"},       {"/items/0", "10"},          {"/items/1", "20"},
      {"/items/2", "-"},           {"/items/01", "-"},          {"/items/-", "-"},
      {"/spec/a~1b", "1"},         {"/spec/m~0n", "2"},         {"/spec/m~2n", "-"},
      {"/nothing/here", "-"},      {"/spec/name/x", "-"},       {"/referenced_by/agents", "x,y"},
      {"missing", "-"},            {"spec", "a/b=1,m~n=2,name=web"},
  };
  for (const auto& [key, cell] : cases) EXPECT_EQ(field_cell(item, key), cell) << key;
  EXPECT_EQ(field_cell(J("[1]"), "id"), "-");
  EXPECT_EQ(field_cell(J("[1]"), "/0"), "1");
  EXPECT_EQ(field_cell(J(R"({"": 5})"), "/"), "5");
}

TEST(Table, TimestampCells) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"("2024-05-01T10:00:00.123456Z")", "2024-05-01T10:00:00Z"},
      {R"("2025-03-04T05:06:07.123456+02:00")", "2025-03-04T05:06:07Z"},
      {R"("2024-05-01T10:00:00Z")", "2024-05-01T10:00:00Z"},  // 20 bytes, cut and "Z" again
      {R"("2024-05-01T10:00:00")", "2024-05-01T10:00:00"},    // 19 bytes stay
      {R"("2024-05-01 10:00:00.5Z")", "2024-05-01 10:00:00.5Z"},
      {R"("2025-03-04")", "2025-03-04"},
      {"12345", "12345"},
      {R"("")", "-"},
      {R"("2024-05-01T10:00:0\u00e9x")", "2024-05-01T10:00:0Z"},  // no cut inside a character
  };
  for (const auto& [value, cell] : cases) {
    core::JsonValue item = core::JsonValue::object();
    item["t_at"] = J(value);
    EXPECT_EQ(timestamp_cell(item, "t_at"), cell) << value;
  }
  EXPECT_EQ(timestamp_cell(J("{}"), "t_at"), "-");
}

TEST(Table, JsonCellText) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"null", "-"},
      {"true", "yes"},
      {"false", "no"},
      {"42", "42"},
      {"-7", "-7"},
      {"18446744073709551615", "18446744073709551615"},
      {"0.25", "0.25"},
      {"1.0", "1.0"},
      {"0.0", "0.0"},
      {"1e16", "1e+16"},
      {"1e-7", "1e-07"},
      {R"("")", "-"},
      {R"("a b")", "a b"},
      {"[]", "-"},
      {"[[1,2],[3]]", "1,2,3"},
      {"[[],1]", "-,1"},
      {"[null,true]", "-,yes"},
      {"{}", "-"},
      {R"({"b": 2, "a": true})", "a=yes,b=2"},
      {R"({"display_name": "", "x": 1})", ""},
      {R"({"display_name": 5})", "display_name=5"},
      {R"({"team": {"display_name": "Ops"}})", "team=Ops"},
      {R"({"a": {"b": 1}})", "a=b=1"},
      {R"({"a": "", "b": null})", "a=-,b=-"},
      {R"([{"display_name": "x"}, "y"])", "x,y"},
      {R"([{"display_name": ""}, 1, {"display_name": ""}])", ",1,"},
  };
  for (const auto& [value, cell] : cases) EXPECT_EQ(json_cell_text(J(value)), cell) << value;
  EXPECT_EQ(object_entry_texts(J(R"({"b": 2, "a": true})")),
            (std::vector<std::string>{"a=yes", "b=2"}));
  EXPECT_TRUE(object_entry_texts(J("{}")).empty());
}

TEST(Table, Details) {
  const DetailLine lines[] = {{"id", "7"}, {"state", "open"}};
  EXPECT_EQ(render_details(lines), "id:    7\nstate: open\n");
  EXPECT_EQ(render_details(std::span<const DetailLine>{}), "");
  const DetailLine multi[] = {{"team", "a\nb"}, {"external id", ""}};
  EXPECT_EQ(render_details(multi), "team:        a\nb\nexternal id: \n");
}

TEST(Table, TakeChars) {
  EXPECT_EQ(take_chars("0123456789abcdef", 12), "0123456789ab");
  EXPECT_EQ(take_chars("abc", 12), "abc");
  EXPECT_EQ(take_chars("abc", 0), "");
  EXPECT_EQ(take_chars("\xc3\xa9t\xc3\xa9", 2), "\xc3\xa9t");
}

}  // namespace
}  // namespace kl::output
