#pragma once
// Vector configurations (TOML, YAML or JSON) as Layer documents: every
// component an instance "{section}.{type}.{id}", the other top-level keys
// the instance "settings.global".

#include <array>
#include <string_view>

#include "kl-core/error.hpp"
#include "kl-core/json.hpp"
#include "kl-vector/layer.hpp"

namespace kl::importer {

// The component sections, in the order a namespaced configuration directory
// is read.
inline constexpr std::array<std::string_view, 4> kNamespacedSections{"enrichment_tables", "sources", "transforms",
                                                                     "sinks"};

// True for a file name whose extension is exactly toml, yaml, yml or json.
bool is_vector_config_name(std::string_view file_name);

// The configuration in a file's text; the name (a file name or a
// "/"-separated path) chooses the format by its lower-cased extension:
// toml, json, else YAML. A null document is an empty configuration.
core::Result<core::JsonValue> read_vector_config_file(std::string_view name, std::string_view text);

// One configuration as one layer; its path is not yet made unique.
core::Result<ImportedLayer> vector_config_to_layer(std::string_view source, const core::JsonValue& config,
                                                   const ImportOptions& options);

}  // namespace kl::importer
