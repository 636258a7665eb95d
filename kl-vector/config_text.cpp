#include "kl-vector/config_text.hpp"

#include <fmt/format.h>

#include "kl-spec/canonical.hpp"
#include "kl-spec/limits.hpp"
#include "kl-spec/toml.hpp"
#include "kl-vector/layer.hpp"

namespace kl::importer {

namespace {

using core::JsonValue;
namespace toml = spec::toml;

struct TooDeep {};

// `depth` counts the tables and arrays around the value, the root table
// being 1; the check comes before the children, so the recursion stays
// within kMaxConfigDepth frames.
JsonValue toml_value(const toml::Document& doc, toml::NodeId id, std::size_t depth, TomlDateTimes date_times) {
  const toml::Node& n = doc.node(id);
  switch (n.kind) {
    case toml::NodeKind::String: return doc.string(id);
    case toml::NodeKind::Integer:
      if (n.integer >= 0) return static_cast<std::uint64_t>(n.integer);
      return n.integer;
    case toml::NodeKind::Float: return n.number;
    case toml::NodeKind::Boolean: return n.boolean;
    case toml::NodeKind::DateTime:
      if (date_times == TomlDateTimes::keep) return spec::toml_date_time_value(doc.string(id));
      return doc.string(id);
    case toml::NodeKind::Array: {
      if (depth > kMaxConfigDepth) throw TooDeep{};
      JsonValue out = JsonValue::array();
      for (const auto item : doc.array(id).items) out.push_back(toml_value(doc, item, depth + 1, date_times));
      return out;
    }
    case toml::NodeKind::Table: {
      if (depth > kMaxConfigDepth) throw TooDeep{};
      const toml::Table& table = doc.table(id);
      JsonValue out = JsonValue::object();
      for (const auto& [key, at] : table.index) out[key] = toml_value(doc, table.entries[at].node, depth + 1, date_times);
      return out;
    }
  }
  return nullptr;
}

}  // namespace

core::Result<JsonValue> read_toml_config(std::string_view text, TomlDateTimes date_times) {
  auto doc = toml::parse(text);
  if (!doc) return core::failf("line {}: {}", spec::line_of_offset(text, doc.error().offset), doc.error().message);
  try {
    return toml_value(*doc, toml::Document::root, 1, date_times);
  } catch (const TooDeep&) {
    return core::fail(std::string(kTooDeep));
  }
}

core::Result<JsonValue> read_json_config(std::string_view text) {
  // nlohmann's parser keeps its own stack; the callback only stops it at the
  // container one level too deep (depth counts the containers around one).
  const auto limit_depth = [](int depth, JsonValue::parse_event_t event, JsonValue&) {
    if ((event == JsonValue::parse_event_t::object_start || event == JsonValue::parse_event_t::array_start) &&
        depth >= static_cast<int>(kMaxConfigDepth)) {
      throw TooDeep{};
    }
    return true;
  };
  try {
    return JsonValue::parse(text, limit_depth);
  } catch (const TooDeep&) {
    return core::fail(std::string(kTooDeep));
  } catch (const JsonValue::exception& e) {
    return core::fail(e.what());
  }
}

}  // namespace kl::importer
