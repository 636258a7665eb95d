#include "kl-core/json_util.hpp"

#include <limits>

namespace kl::core {

const JsonValue* json_member(const JsonValue& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  const auto& object = value.get_ref<const JsonValue::object_t&>();
  // In a small object a walk that compares lengths first beats the tree's
  // byte comparisons (views look members up once per cell).
  if (object.size() <= 16) {
    for (const auto& [name, member] : object) {
      if (name.size() == key.size() && name == key) return &member;
    }
    return nullptr;
  }
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &it->second;
}

const JsonValue& json_member_or_null(const JsonValue& value, std::string_view key) {
  static const JsonValue kNull;
  const JsonValue* member = json_member(value, key);
  return member != nullptr ? *member : kNull;
}

const std::string* json_string_member(const JsonValue& value, std::string_view key) {
  const JsonValue* member = json_member(value, key);
  return member != nullptr && member->is_string() ? &member->get_ref<const std::string&>() : nullptr;
}

std::string json_string_or_empty(const JsonValue& value, std::string_view key) {
  const std::string* text = json_string_member(value, key);
  return text != nullptr ? *text : std::string();
}

std::optional<std::string> json_optional_string(const JsonValue& value, std::string_view key) {
  const std::string* text = json_string_member(value, key);
  return text != nullptr ? std::optional<std::string>(*text) : std::nullopt;
}

bool json_member_is_true(const JsonValue& value, std::string_view key) {
  const JsonValue* member = json_member(value, key);
  return member != nullptr && member->is_boolean() && member->get<bool>();
}

// JsonValue objects are std::maps over std::string, whose comparison is by
// unsigned byte with a prefix first, so their own order is the wanted one.
std::vector<JsonEntry> sorted_entries(const JsonValue& object) {
  std::vector<JsonEntry> entries;
  if (!object.is_object()) return entries;
  entries.reserve(object.size());
  for (const auto& [key, value] : object.items()) entries.push_back({key, &value});
  return entries;
}

JsonValue canonicalize_json(const JsonValue& value) { return value; }

std::string compact_json_text(const JsonValue& value) {
  return value.dump(-1, ' ', false, JsonValue::error_handler_t::replace);
}

std::optional<std::int64_t> json_i64(const JsonValue& value) {
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

std::optional<std::int64_t> json_i64_member(const JsonValue& value, std::string_view key) {
  const JsonValue* member = json_member(value, key);
  return member != nullptr ? json_i64(*member) : std::nullopt;
}

JsonValue text_or_null(const std::optional<std::string>& text) { return text ? JsonValue(*text) : JsonValue(); }

JsonValue strings_to_json_array(std::span<const std::string> texts) {
  JsonValue array = JsonValue::array();
  for (const std::string& text : texts) array.push_back(text);
  return array;
}

std::span<const JsonValue> json_array_elements(const JsonValue& array) {
  if (!array.is_array()) return {};
  const auto& elements = array.get_ref<const JsonValue::array_t&>();
  return {elements.data(), elements.size()};
}

std::vector<std::string> json_string_items(const JsonValue& array) {
  std::vector<std::string> items;
  if (!array.is_array()) return items;
  for (const JsonValue& element : array) {
    if (element.is_string()) items.push_back(element.get<std::string>());
  }
  return items;
}

std::vector<std::string> object_keys(const JsonValue& object) {
  std::vector<std::string> keys;
  if (!object.is_object()) return keys;
  keys.reserve(object.size());
  for (const auto& [key, member] : object.items()) keys.push_back(key);
  return keys;
}

}  // namespace kl::core
