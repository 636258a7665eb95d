#include "kl-vector/telegraf.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "kl-spec/canonical.hpp"
#include "kl-vector/config_text.hpp"

namespace kl::importer {

namespace {

using core::JsonValue;

bool is_plugin_section(std::string_view key) {
  static constexpr std::array<std::string_view, 5> sections{"inputs", "outputs", "processors", "aggregators",
                                                            "secretstores"};
  return std::find(sections.begin(), sections.end(), key) != sections.end();
}

struct Conversion {
  JsonValue instances = JsonValue::object();
  JsonValue tags = JsonValue::object();
  std::vector<std::string> warnings;
};

void add_element(Conversion& c, const std::string& base, JsonValue element) {
  std::optional<std::string> alias;
  if (const auto it = element.find("alias"); it != element.end()) {
    if (it->is_string()) alias = it->get<std::string>();
    element.erase(it);
  }
  const std::string slug = alias ? slugify_name(*alias, '_') : std::string();
  const std::string first_choice = slug.empty() ? base : base + "." + slug;
  const std::string suffix = alias ? slug + "-" : std::string();
  std::string key = first_choice;
  for (std::uint64_t n = 2; c.instances.contains(key); ++n) key = fmt::format("{}.{}{}", base, suffix, n);
  // Any alias that did not get its own key says so (an alias whose slug is
  // empty never had a key of its own).
  if (!slug.empty() && key != first_choice) {
    c.warnings.push_back(fmt::format("{}: alias {} was taken; renamed", key, *alias));
  }
  c.instances[key] = JsonValue{{"options", std::move(element)}};
}

void add_plugins(Conversion& c, const std::string& section, const JsonValue& plugins) {
  for (const auto& [plugin, value] : plugins.items()) {
    std::vector<const JsonValue*> elements;
    if (value.is_array()) {
      for (const auto& item : value) {
        if (item.is_object()) elements.push_back(&item);
      }
    } else if (value.is_object()) {
      elements.push_back(&value);
    } else {
      c.warnings.push_back(fmt::format("{}.{} is not a table; skipped", section, plugin));
      continue;
    }
    if (!is_type_segment(plugin)) {
      c.warnings.push_back(fmt::format("{}.{}: plugin name not supported; skipped", section, plugin));
      continue;
    }
    const std::string base = section + "." + plugin;
    for (const JsonValue* element : elements) add_element(c, base, *element);
  }
}

}  // namespace

core::Result<ImportedLayer> telegraf_file_to_layer(std::string_view source, std::string_view text,
                                                   const ImportOptions& options) {
  // A date-time stays one: the options are a copy of the file's tables.
  auto table = read_toml_config(text, TomlDateTimes::keep);
  if (!table) return std::unexpected(std::move(table).error().wrap("{}: not valid TOML", source));

  Conversion c;
  for (const auto& [key, value] : table->items()) {
    if (key == "agent" && value.is_object()) {
      c.instances["settings.agent"] = JsonValue{{"options", value}};
    } else if (key == "global_tags" && value.is_object()) {
      for (const auto& [tag, tag_value] : value.items()) {
        c.tags[tag] = tag_value.is_string() ? tag_value : JsonValue(spec::write_toml_value(tag_value));
      }
    } else if (is_plugin_section(key) && value.is_object()) {
      add_plugins(c, key, value);
    } else {
      c.warnings.push_back(fmt::format("top-level {} is not imported", key));
    }
  }
  if (c.instances.empty() && c.tags.empty()) {
    return std::unexpected(add_warnings_before(core::Error::format("{}: no plugins, [agent] or [global_tags]", source),
                                               warning_lines(source, c.warnings)));
  }

  JsonValue spec_members = JsonValue::object();
  JsonValue selector = JsonValue::object();
  if (options.selector) {
    if (auto converted = json_to_toml_value(*options.selector)) selector = std::move(*converted);
  }
  spec_members["selector"] = std::move(selector);
  if (!c.tags.empty()) spec_members["tags"] = std::move(c.tags);
  const JsonValue document = layer_document(layer_name(source, "telegraf"), source, options, "telegraf",
                                            std::move(spec_members), std::move(c.instances));
  return finish_layer(source, document, options, std::move(c.warnings));
}

}  // namespace kl::importer
