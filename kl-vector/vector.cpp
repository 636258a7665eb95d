#include "kl-vector/vector.hpp"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "kl-core/ascii.hpp"
#include "kl-core/quote.hpp"
#include "kl-core/utf8.hpp"
#include "kl-vector/config_text.hpp"

namespace kl::importer {

namespace {

using core::JsonValue;

bool is_component_section(std::string_view key) {
  return std::find(kNamespacedSections.begin(), kNamespacedSections.end(), key) != kNamespacedSections.end();
}

bool is_not_imported(std::string_view key) {
  return key == "api" || key == "tests" || key == "secret" || key == "provider";
}

struct Component {
  std::string section;
  std::string id;  // the new id
  JsonValue body;
};

std::string new_component_id(std::string_view id) {
  std::string slug = slugify_name(id, '_');
  if (slug.empty() || slug.starts_with("kelvane")) slug.insert(0, "c_");
  return slug;
}

// "id" and "id.output" references to renamed components follow the rename.
void rewrite_inputs(JsonValue& component, const std::map<std::string, std::string, std::less<>>& renames) {
  const auto inputs = component.find("inputs");
  if (inputs == component.end()) return;
  if (inputs->is_string()) *inputs = JsonValue::array({*inputs});
  if (!inputs->is_array()) return;
  for (auto& input : *inputs) {
    if (!input.is_string()) continue;
    const std::string& text = input.get_ref<const std::string&>();
    const std::size_t dot = text.find('.');
    const std::string_view head = std::string_view(text).substr(0, dot);
    const auto renamed = renames.find(head);
    if (renamed == renames.end()) continue;
    input = dot == std::string::npos ? renamed->second : renamed->second + text.substr(dot);
  }
}

}  // namespace

bool is_vector_config_name(std::string_view file_name) {
  const auto extension = split_file_name(file_name).extension;
  return extension && (*extension == "toml" || *extension == "yaml" || *extension == "yml" || *extension == "json");
}

core::Result<JsonValue> read_vector_config_file(std::string_view name, std::string_view text) {
  const std::size_t slash = name.rfind('/');
  const auto extension = split_file_name(slash == std::string_view::npos ? name : name.substr(slash + 1)).extension;
  const std::string format =
      extension && core::is_valid_utf8(*extension) ? core::ascii_lowercase(*extension) : std::string("yaml");
  core::Result<JsonValue> config;
  if (format == "toml") {
    // Date-times have no place in the JSON model of the other formats; they
    // are kept as their normalised TOML text.
    config = read_toml_config(text, TomlDateTimes::as_text);
    if (!config) return std::unexpected(std::move(config).error().wrap("{}: not valid TOML", name));
  } else if (format == "json") {
    config = read_json_config(text);
    if (!config) return std::unexpected(std::move(config).error().wrap("{}: not valid JSON", name));
  } else {
    config = read_yaml_config(text);
    if (!config) return std::unexpected(std::move(config).error().wrap("{}: not valid YAML", name));
  }
  if (config->is_null()) return JsonValue::object();
  if (!config->is_object()) return core::failf("{}: the top level is not a table", name);
  return config;
}

core::Result<ImportedLayer> vector_config_to_layer(std::string_view source, const JsonValue& config,
                                                   const ImportOptions& options) {
  std::vector<std::string> warnings;
  std::map<std::string, std::string, std::less<>> renames;
  std::vector<Component> components;
  JsonValue global = JsonValue::object();

  for (const auto& [key, value] : config.items()) {
    if (is_not_imported(key)) {
      warnings.push_back(fmt::format("top-level {} is not imported", core::quoted(key)));
    } else if (!is_component_section(key)) {
      global[key] = value;
    } else if (!value.is_object()) {
      warnings.push_back(fmt::format("{} is not a table; skipped", key));
    } else {
      for (const auto& [id, component] : value.items()) {
        if (!component.is_object()) {
          warnings.push_back(fmt::format("{}.{} is not a table; skipped", key, id));
          continue;
        }
        std::string new_id = new_component_id(id);
        if (new_id != id) {
          warnings.push_back(fmt::format("{}.{}: renamed to {} (component ids are [a-z0-9_-]; kelvane* is reserved)",
                                         key, id, core::quoted(new_id)));
          renames.insert_or_assign(id, new_id);
        }
        components.push_back(Component{key, std::move(new_id), component});
      }
    }
  }

  JsonValue instances = JsonValue::object();
  for (auto& c : components) {
    const auto type = c.body.find("type");
    if (type == c.body.end() || !type->is_string()) {
      warnings.push_back(fmt::format("{}.{} has no type; skipped", c.section, c.id));
      continue;
    }
    const std::string type_text = type->get<std::string>();
    c.body.erase(type);
    if (!is_type_segment(type_text)) {
      warnings.push_back(fmt::format("{}.{}: type {} not supported; skipped", c.section, c.id, core::quoted(type_text)));
      continue;
    }
    rewrite_inputs(c.body, renames);
    instances[fmt::format("{}.{}.{}", c.section, type_text, c.id)] = JsonValue{{"options", std::move(c.body)}};
  }
  if (!global.empty()) instances["settings.global"] = JsonValue{{"options", std::move(global)}};
  if (instances.empty()) {
    return std::unexpected(add_warnings_before(core::Error::format("{}: no components or global options", source),
                                               warning_lines(source, warnings)));
  }

  JsonValue spec_members = {{"selector", options.selector.value_or(JsonValue::object())}};
  JsonValue document = layer_document(layer_name(source, "vector"), source, options, "vector",
                                      std::move(spec_members), std::move(instances));
  drop_json_nulls(document);
  auto layer = finish_layer(source, document, options, std::move(warnings));
  if (!layer) return std::unexpected(std::move(layer).error().wrap("not representable as TOML"));
  return layer;
}

}  // namespace kl::importer
