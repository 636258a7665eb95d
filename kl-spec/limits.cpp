#include "kl-spec/limits.hpp"

#include <algorithm>
#include <cmath>

namespace kl::spec {

namespace {

std::unexpected<SpecParseError> limit_error(std::string message) {
  return std::unexpected(SpecParseError{std::move(message), std::nullopt});
}

}  // namespace

std::uint32_t line_of_offset(std::string_view text, std::size_t offset) {
  const std::size_t end = std::min(offset, text.size());
  return static_cast<std::uint32_t>(1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(end), '\n'));
}

std::expected<std::vector<core::JsonValue>, SpecParseError> check_array_items(const toml::Document& doc,
                                                                             const std::vector<toml::NodeId>& items,
                                                                             std::uint64_t depth,
                                                                             std::uint64_t& counter) {
  std::vector<core::JsonValue> out;
  out.reserve(items.size());
  for (const auto item : items) {
    auto v = check_value_limits(doc, item, depth + 1, counter);
    if (!v) return std::unexpected(std::move(v.error()));
    out.push_back(std::move(*v));
  }
  return out;
}

// Recursion here is bounded: a value deeper than MAX_DEPTH fails before its
// children are looked at.
std::expected<core::JsonValue, SpecParseError> check_value_limits(const toml::Document& doc, toml::NodeId value,
                                                                  std::uint64_t level, std::uint64_t& counter) {
  if (level > MAX_DEPTH) return limit_error("nesting deeper than " + std::to_string(MAX_DEPTH));
  const toml::Node& n = doc.node(value);
  switch (n.kind) {
    case toml::NodeKind::String: {
      const std::string& s = doc.string(value);
      if (s.size() > MAX_STRING_BYTES) {
        return limit_error("string of " + std::to_string(s.size()) + " bytes, the limit is " +
                           std::to_string(MAX_STRING_BYTES));
      }
      return core::JsonValue(s);
    }
    case toml::NodeKind::Integer:
      if (n.integer >= 0) return core::JsonValue(static_cast<std::uint64_t>(n.integer));
      return core::JsonValue(n.integer);
    case toml::NodeKind::Float:
      if (!std::isfinite(n.number)) return limit_error("nan and inf are not allowed");
      return core::JsonValue(n.number);
    case toml::NodeKind::Boolean: return core::JsonValue(n.boolean);
    case toml::NodeKind::DateTime:
      return limit_error("datetime " + doc.string(value) + " is not supported; quote it as a string");
    case toml::NodeKind::Array: {
      auto items = check_array_items(doc, doc.array(value).items, level, counter);
      if (!items) return std::unexpected(std::move(items.error()));
      core::JsonValue a = core::JsonValue::array();
      for (auto& item : *items) a.push_back(std::move(item));
      return a;
    }
    case toml::NodeKind::Table: {
      const auto& index = doc.table(value).index;  // ordered by key bytes
      const auto& entries = doc.table(value).entries;
      core::JsonValue o = core::JsonValue::object();
      for (const auto& [key, at] : index) {
        if (++counter > MAX_KEYS) return limit_error("more than " + std::to_string(MAX_KEYS) + " keys");
        auto v = check_value_limits(doc, entries[at].node, level + 1, counter);
        if (!v) return v;
        o[key] = std::move(*v);
      }
      return o;
    }
  }
  return core::JsonValue();
}

std::expected<core::JsonValue, SpecParseError> parse_spec_toml(std::string_view text) {
  if (text.size() > MAX_SPEC_BYTES) {
    return limit_error("file is " + std::to_string(text.size()) + " bytes, the limit is " +
                       std::to_string(MAX_SPEC_BYTES));
  }
  auto doc = toml::parse(text);
  if (!doc) return std::unexpected(SpecParseError{doc.error().message, line_of_offset(text, doc.error().offset)});
  std::uint64_t counter = 0;
  return check_value_limits(*doc, toml::Document::root, 0, counter);
}

}  // namespace kl::spec
