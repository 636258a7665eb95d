#pragma once
// The untyped JSON value of API answers and request bodies. nlohmann's default
// object is a std::map, so every object keeps its keys in ascending byte order.

#include <nlohmann/json.hpp>

namespace kl::core {

using JsonValue = nlohmann::json;

}  // namespace kl::core
