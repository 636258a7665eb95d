#include "kl-core/json_util.hpp"

namespace kl::core {

const JsonValue* json_member(const JsonValue& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  const auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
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

}  // namespace kl::core
