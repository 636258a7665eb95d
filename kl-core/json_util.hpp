#pragma once
// Looking up and walking JSON objects, and canonical copies.

#include <string_view>
#include <vector>

#include "kl-core/json.hpp"

namespace kl::core {

// The member `key` of an object; nothing when `value` is no object or has no
// such member. The pointer lives as long as `value` does.
const JsonValue* json_member(const JsonValue& value, std::string_view key);

struct JsonEntry {
  std::string_view key;
  const JsonValue* value;
};

// The (key, value) entries of an object in ascending byte order of the keys
// (a key that is the start of another first); empty for a non-object. The
// entries point into `object` and live as long as it does.
std::vector<JsonEntry> sorted_entries(const JsonValue& object);

// A copy whose objects, at every depth, hold their members in ascending key
// order; arrays keep their order, scalars are copied unchanged.
JsonValue canonicalize_json(const JsonValue& value);

}  // namespace kl::core
