// The TOML reader against the toml-test conformance suite (the cases listed
// for TOML 1.1.0) and against the decorations that comment keeping reads.

#include "kl-spec/toml.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/files.hpp"
#include "tests/support/fixtures.hpp"

namespace {

namespace toml = kl::spec::toml;
using nlohmann::json;

std::filesystem::path fixtures_dir() { return std::filesystem::path(KL_FIXTURES_DIR) / "toml-test"; }

using kl::test_support::read_file;

std::vector<std::string> listed_cases(const std::string& prefix, const std::string& ext) {
  std::vector<std::string> out;
  std::istringstream list(read_file(fixtures_dir() / "files-toml-1.1.0"));
  std::string line;
  while (std::getline(list, line)) {
    if (line.starts_with(prefix) && line.ends_with(ext)) out.push_back(line);
  }
  return out;
}

const char* date_time_tag(toml::DateTimeKind k) {
  switch (k) {
    case toml::DateTimeKind::OffsetDateTime: return "datetime";
    case toml::DateTimeKind::LocalDateTime: return "datetime-local";
    case toml::DateTimeKind::LocalDate: return "date-local";
    case toml::DateTimeKind::LocalTime: return "time-local";
  }
  return "";
}

// The tagged JSON of toml-test, with numbers kept as numbers for comparison by value.
json tagged(const toml::Document& doc, toml::NodeId id) {
  const toml::Node& n = doc.node(id);
  switch (n.kind) {
    case toml::NodeKind::Table: {
      json o = json::object();
      for (const auto& e : doc.table(id).entries) o[e.key] = tagged(doc, e.node);
      return o;
    }
    case toml::NodeKind::Array: {
      json a = json::array();
      for (const auto item : doc.array(id).items) a.push_back(tagged(doc, item));
      return a;
    }
    case toml::NodeKind::String: return {{"type", "string"}, {"value", doc.string(id)}};
    case toml::NodeKind::Integer: return {{"type", "integer"}, {"value", n.integer}};
    case toml::NodeKind::Float: return {{"type", "float"}, {"value", n.number}};
    case toml::NodeKind::Boolean: return {{"type", "bool"}, {"value", n.boolean ? "true" : "false"}};
    case toml::NodeKind::DateTime:
      return {{"type", date_time_tag(n.date_time_kind)}, {"value", doc.string(id)}};
  }
  return nullptr;
}

// Fractional seconds are kept as written; the suite writes them padded to
// milliseconds, so both sides drop trailing zeros of the fraction.
std::string drop_fraction_zeros(std::string t) {
  const auto dot = t.find('.');
  if (dot == std::string::npos) return t;
  auto end = dot + 1;
  while (end < t.size() && t[end] >= '0' && t[end] <= '9') ++end;
  auto last = end;
  while (last > dot + 1 && t[last - 1] == '0') --last;
  if (last == dot + 1) last = dot;
  return t.erase(last, end - last);
}

// The expected date-time text in the reader's normal form.
std::string normal_date_time(const std::string& text) {
  auto doc = toml::parse("x = " + text);
  if (!doc) return "unreadable: " + text;
  return drop_fraction_zeros(doc->string(doc->table(toml::Document::root).entries[0].node));
}

bool same(const json& expected, const json& got, std::string& why) {
  if (expected.is_array()) {
    if (!got.is_array() || got.size() != expected.size()) {
      why = "array " + expected.dump() + " vs " + got.dump();
      return false;
    }
    for (std::size_t i = 0; i < expected.size(); ++i) {
      if (!same(expected[i], got[i], why)) return false;
    }
    return true;
  }
  if (!expected.is_object() || !got.is_object()) {
    why = "kind " + expected.dump() + " vs " + got.dump();
    return false;
  }
  const bool value = expected.size() == 2 && expected.contains("type") && expected.contains("value") &&
                     expected["type"].is_string() && expected["value"].is_string();
  if (!value) {
    if (got.size() != expected.size()) {
      why = "keys " + expected.dump() + " vs " + got.dump();
      return false;
    }
    for (const auto& [k, v] : expected.items()) {
      if (!got.contains(k)) {
        why = "missing key " + k;
        return false;
      }
      if (!same(v, got[k], why)) return false;
    }
    return true;
  }
  const std::string type = expected["type"];
  const std::string text = expected["value"];
  if (!got.contains("type") || got["type"] != type) {
    why = "type " + expected.dump() + " vs " + got.dump();
    return false;
  }
  bool ok = true;
  if (type == "integer") {
    ok = got["value"].get<std::int64_t>() == std::stoll(text);
  } else if (type == "float") {
    const double want = text.find("nan") != std::string::npos ? std::nan("")
                        : text == "inf" || text == "+inf" ? INFINITY
                        : text == "-inf"                 ? -INFINITY
                                                         : std::stod(text);
    const double have = got["value"].get<double>();
    ok = std::isnan(want) ? std::isnan(have) : want == have;
  } else if (type == "string" || type == "bool") {
    ok = got["value"] == text;
  } else {
    ok = drop_fraction_zeros(got["value"]) == normal_date_time(text);
  }
  if (!ok) why = "value " + expected.dump() + " vs " + got.dump();
  return ok;
}

TEST(TomlConformance, ValidCasesDecodeToTheirTaggedJson) {
  KL_REQUIRE_FIXTURES();
  const auto cases = listed_cases("valid/", ".toml");
  ASSERT_GT(cases.size(), 200u);
  for (const auto& c : cases) {
    const auto path = fixtures_dir() / c;
    auto doc = toml::parse(read_file(path));
    if (!doc) {
      ADD_FAILURE() << c << ": refused: " << doc.error().message << " at " << doc.error().offset;
      continue;
    }
    auto json_path = path;
    json_path.replace_extension(".json");
    const json expected = json::parse(read_file(json_path));
    std::string why;
    if (!same(expected, tagged(*doc, toml::Document::root), why)) ADD_FAILURE() << c << ": " << why;
  }
}

TEST(TomlConformance, InvalidCasesAreRefused) {
  KL_REQUIRE_FIXTURES();
  const auto cases = listed_cases("invalid/", ".toml");
  ASSERT_GT(cases.size(), 200u);
  for (const auto& c : cases) {
    const std::string text = read_file(fixtures_dir() / c);
    auto doc = toml::parse(text);
    if (doc) {
      ADD_FAILURE() << c << ": accepted";
      continue;
    }
    EXPECT_LE(doc.error().offset, text.size()) << c;
  }
}

TEST(TomlDecorations, EntriesKeepFileOrderAndRawText) {
  const std::string text =
      "# top\nb = 1   # after b\n\n  # above a\na.x = 2\n# above t\n[t]\nz = 'z'\n# end of t\n[[arr]]\n"
      "[[arr]]\nk = { i = 1 }\n# closing\n\n";
  auto doc = toml::parse(text);
  ASSERT_TRUE(doc.has_value()) << doc.error().message;
  const auto& root = doc->table(toml::Document::root);
  ASSERT_EQ(root.entries.size(), 4u);
  EXPECT_EQ(root.entries[0].key, "b");
  EXPECT_EQ(root.entries[1].key, "a");
  EXPECT_EQ(root.entries[2].key, "t");
  EXPECT_EQ(root.entries[3].key, "arr");
  EXPECT_EQ(doc->raw(root.entries[0].leading), "# top\n");
  EXPECT_EQ(doc->raw(root.entries[0].trailing), "   # after b");
  // A dotted key's text belongs to its last part.
  EXPECT_EQ(doc->raw(root.entries[1].leading), "");
  const auto& a = doc->table(root.entries[1].node);
  EXPECT_EQ(a.origin, toml::TableOrigin::Dotted);
  EXPECT_EQ(doc->raw(a.entries[0].leading), "\n  # above a\n");
  const auto& t = doc->table(root.entries[2].node);
  EXPECT_EQ(doc->raw(t.header_leading), "# above t\n");
  const auto& arr = doc->array(root.entries[3].node);
  ASSERT_EQ(arr.items.size(), 2u);
  EXPECT_EQ(doc->raw(doc->table(arr.items[0]).header_leading), "# end of t\n");
  EXPECT_EQ(doc->raw(doc->table(arr.items[1]).header_leading), "");
  EXPECT_EQ(doc->raw(doc->closing), "# closing\n\n");
}

TEST(TomlReader, ErrorOffsetsPointAtTheFault) {
  const std::vector<std::pair<std::string, std::size_t>> cases = {
      {"a = 1\na = 2\n", 6},       {"a = \"x\\q\"\n", 6}, {"a = [1 2]\n", 7},
      {"[a]\n[a]\n", 5},           {"a = 01\n", 4},       {"a = 1979-13-01\n", 4},
      {"a = 1\nb = \xff\n", 10}, {"x = {a = 1\n", 11},
  };
  for (const auto& [text, offset] : cases) {
    auto doc = toml::parse(text);
    ASSERT_FALSE(doc.has_value()) << text;
    EXPECT_EQ(doc.error().offset, offset) << text << ": " << doc.error().message;
  }
}

TEST(TomlReader, DeepNestingNeedsNoStack) {
  const std::size_t depth = 300000;
  const std::string arrays = "x = " + std::string(depth, '[') + std::string(depth, ']') + "\n";
  EXPECT_TRUE(toml::parse(arrays).has_value());
  std::string tables = "x = ";
  for (std::size_t i = 0; i < depth / 4; ++i) tables += "{a=";
  tables += "1" + std::string(depth / 4, '}') + "\n";
  EXPECT_TRUE(toml::parse(tables).has_value());
  std::string dotted = "a";
  for (std::size_t i = 0; i < depth / 2; ++i) dotted += ".a";
  EXPECT_TRUE(toml::parse(dotted + " = 1\n").has_value());
  EXPECT_TRUE(toml::parse("[" + dotted + "]\n").has_value());
}

TEST(TomlReader, MultiLineStringsReadLineEndsAsLf) {
  auto doc = toml::parse("a = \"\"\"\r\none\r\ntwo\"\"\"\nb = '''\r\nx\r\n'''\n");
  ASSERT_TRUE(doc.has_value());
  const auto& root = doc->table(toml::Document::root);
  EXPECT_EQ(doc->string(root.entries[0].node), "one\ntwo");
  EXPECT_EQ(doc->string(root.entries[1].node), "x\n");
}

}  // namespace
