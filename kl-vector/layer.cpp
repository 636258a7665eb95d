#include "kl-vector/layer.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <limits>
#include <set>

#include <fmt/format.h>

#include "kl-core/ascii.hpp"
#include "kl-core/json_util.hpp"
#include "kl-core/unicode_case.hpp"
#include "kl-core/utf8.hpp"
#include "kl-spec/canonical.hpp"
#include "kl-spec/file.hpp"

namespace kl::importer {

namespace {

using core::JsonValue;

constexpr std::string_view kImportedPrefix = "imported-";
constexpr auto kInt64Max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// Objects expanded into dotted keys by the raw writer: non-empty, with only
// non-empty objects as members (the instances table and each instance).
bool is_table_of_tables(const JsonValue& value) {
  if (!value.is_object() || value.empty()) return false;
  return std::all_of(value.begin(), value.end(), [](const JsonValue& v) { return v.is_object() && !v.empty(); });
}

void write_key_path(std::string& out, const std::vector<std::string_view>& keys) {
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i > 0) out += '.';
    out += spec::toml_key_text(keys[i]);
  }
}

// The members of one table as "key = value" lines, nested tables of tables
// as dotted keys, so every table lists its keys in byte order.
void write_members(std::string& out, std::vector<std::string_view>& keys, const JsonValue& table) {
  for (const auto& [key, value] : table.items()) {
    keys.push_back(key);
    if (is_table_of_tables(value)) {
      write_members(out, keys, value);
    } else {
      write_key_path(out, keys);
      out += " = ";
      out += spec::write_toml_value(value);
      out += '\n';
    }
    keys.pop_back();
  }
}

// The first unsigned integer above the signed 64-bit range, if any.
std::optional<std::uint64_t> find_big_unsigned(const JsonValue& value) {
  std::vector<const JsonValue*> stack{&value};
  while (!stack.empty()) {
    const JsonValue* v = stack.back();
    stack.pop_back();
    if (v->is_number_unsigned() && v->get<std::uint64_t>() > kInt64Max) return v->get<std::uint64_t>();
    if (v->is_structured()) {
      for (auto it = v->rbegin(); it != v->rend(); ++it) stack.push_back(&*it);
    }
  }
  return std::nullopt;
}

bool names_credential(std::string_view key) {
  static constexpr std::array<std::string_view, 9> words{"password", "passwd", "secret",      "token",     "auth",
                                                        "api_key",  "apikey", "private_key", "credential"};
  const std::string lower = core::ascii_lowercase(key);
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return lower.find(w) != std::string::npos; });
}

// "scheme://user:password@host": a user part with a non-empty password
// before the "@" of a URL's authority.
bool holds_url_password(std::string_view text) {
  for (std::size_t at = text.find("://"); at != std::string_view::npos; at = text.find("://", at + 3)) {
    std::string_view authority = text.substr(at + 3);
    authority = authority.substr(0, authority.find_first_of("/?# \t\r\n"));
    const std::size_t sign = authority.rfind('@');
    if (sign == std::string_view::npos) continue;
    const std::string_view user_info = authority.substr(0, sign);
    const std::size_t colon = user_info.find(':');
    if (colon != std::string_view::npos && colon + 1 < user_info.size()) return true;
  }
  return false;
}

bool is_reference(std::string_view text) {
  return text.starts_with('$') || text.starts_with("@{") || text.starts_with("SECRET[");
}

bool is_secret_ref(const JsonValue& v) { return v.is_object() && v.contains("secretRef"); }

void collect_credentials(const JsonValue& value, std::string& key, bool under_credential_key,
                         std::vector<std::string>& found) {
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    if (text.empty() || is_reference(text)) return;
    if ((under_credential_key || holds_url_password(text)) &&
        std::find(found.begin(), found.end(), key) == found.end()) {
      found.push_back(key);
    }
    return;
  }
  if (value.is_array()) {
    for (const auto& item : value) collect_credentials(item, key, under_credential_key, found);
    return;
  }
  if (!value.is_object() || is_secret_ref(value)) return;
  for (const auto& [member, item] : value.items()) {
    const std::size_t size = key.size();
    key += '.';
    key += member;
    collect_credentials(item, key, under_credential_key || names_credential(member), found);
    key.resize(size);
  }
}

// Removes nulls below the value at every depth, in place, and turns big
// unsigned integers into floats when asked. Values come from selectors and
// configurations already bounded in depth.
void strip_nulls(JsonValue& value, bool big_unsigned_as_float) {
  if (value.is_number_unsigned() && big_unsigned_as_float && value.get<std::uint64_t>() > kInt64Max) {
    value = static_cast<double>(value.get<std::uint64_t>());
  } else if (value.is_array()) {
    auto& items = value.get_ref<JsonValue::array_t&>();
    std::erase_if(items, [](const JsonValue& item) { return item.is_null(); });
    for (auto& item : items) strip_nulls(item, big_unsigned_as_float);
  } else if (value.is_object()) {
    auto& members = value.get_ref<JsonValue::object_t&>();
    std::erase_if(members, [](const auto& member) { return member.second.is_null(); });
    for (auto& [key, item] : members) strip_nulls(item, big_unsigned_as_float);
  }
}

}  // namespace

bool is_type_segment(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; });
}

std::string slugify_name(std::string_view text, char extra) {
  const std::string lower = core::to_lower_full(text);
  std::string out;
  out.reserve(lower.size());
  for (std::size_t pos = 0; pos < lower.size();) {
    const core::Utf8Step step = core::decode_utf8(lower, pos);
    pos += step.length;
    const char32_t c = step.scalar;
    if (step.valid && ((c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9') || c == static_cast<char32_t>(extra))) {
      out += static_cast<char>(c);
    } else if (!out.ends_with('-')) {
      out += '-';
    }
  }
  const std::size_t begin = out.find_first_not_of('-');
  if (begin == std::string::npos) return {};
  return out.substr(begin, out.find_last_not_of('-') + 1 - begin);
}

FileNameParts split_file_name(std::string_view name) {
  if (name == "..") return {name, std::nullopt};
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {name, std::nullopt};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

std::string layer_name(std::string_view source, std::string_view fallback) {
  const std::size_t slash = source.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? source : source.substr(slash + 1);
  const std::string_view stem = last.empty() ? fallback : split_file_name(last).stem;
  return std::string(kImportedPrefix) + slugify_name(stem, '.');
}

std::string layer_path(std::string_view prefix, std::string_view name) {
  while (prefix.ends_with('/')) prefix.remove_suffix(1);
  while (name.starts_with(kImportedPrefix)) name.remove_prefix(kImportedPrefix.size());
  return fmt::format("{}/{}.toml", prefix, name);
}

void make_layer_paths_unique(std::vector<ImportedLayer>& layers) {
  std::set<std::string, std::less<>> taken;
  for (auto& layer : layers) {
    while (taken.contains(layer.path)) {
      const std::size_t slash = layer.path.rfind('/');
      const std::size_t name_start = slash == std::string::npos ? 0 : slash + 1;
      const std::size_t at = layer.path.find(".toml", name_start);
      if (at == std::string::npos) break;  // every layer path ends in ".toml"
      layer.path.replace(at, 5, "-2.toml");
    }
    taken.insert(layer.path);
  }
}

std::optional<JsonValue> json_to_toml_value(const JsonValue& value) {
  if (value.is_null() || value.is_discarded()) return std::nullopt;
  JsonValue out = value;
  strip_nulls(out, true);
  return out;
}

void drop_json_nulls(JsonValue& value) { strip_nulls(value, false); }

JsonValue layer_document(std::string_view name, std::string_view source, const ImportOptions& options,
                         std::string_view agent_kind, JsonValue spec_members, JsonValue instances) {
  JsonValue spec = spec_members.is_object() ? std::move(spec_members) : JsonValue::object();
  spec["precedence"] = options.precedence;
  spec["agentKind"] = agent_kind;
  spec["instances"] = std::move(instances);
  return JsonValue{
      {"apiVersion", "v1alpha1"},
      {"kind", "Layer"},
      {"metadata",
       {{"name", name}, {"owner", options.owner}, {"description", fmt::format("Imported from {}", source)}}},
      {"spec", std::move(spec)},
  };
}

core::Result<std::string> write_layer_toml(const JsonValue& document) {
  if (const auto big = find_big_unsigned(document)) {
    return core::failf("integer {} is out of the signed 64-bit range", *big);
  }
  std::string out;
  std::vector<std::string_view> keys;
  for (const auto& [key, value] : document.items()) {
    if (value.is_object()) continue;
    out += spec::toml_key_text(key);
    out += " = ";
    out += spec::write_toml_value(value);
    out += '\n';
  }
  for (const auto& [key, value] : document.items()) {
    if (!value.is_object()) continue;
    if (!out.empty()) out += '\n';
    out += '[';
    out += spec::toml_key_text(key);
    out += "]\n";
    write_members(out, keys, value);
  }
  return out;
}

core::Error add_warnings_before(core::Error error, std::vector<std::string> lines) {
  std::vector<std::string> carried = warnings_before(error);
  lines.insert(lines.end(), std::make_move_iterator(carried.begin()), std::make_move_iterator(carried.end()));
  return std::move(error).carrying(WarningsBeforeFailure{std::move(lines)});
}

std::vector<std::string> warnings_before(const core::Error& error) {
  const auto* carried = error.payload<WarningsBeforeFailure>();
  return carried != nullptr ? carried->lines : std::vector<std::string>{};
}

std::vector<std::string> warning_lines(std::string_view source, const std::vector<std::string>& warnings) {
  std::vector<std::string> lines;
  lines.reserve(warnings.size());
  for (const std::string& warning : warnings) lines.push_back(fmt::format("{}: {}", source, warning));
  return lines;
}

core::Result<ImportedLayer> finish_layer(std::string_view source, const JsonValue& document,
                                         const ImportOptions& options, std::vector<std::string> warnings) {
  auto raw = write_layer_toml(document);
  if (!raw) return std::unexpected(add_warnings_before(std::move(raw).error(), warning_lines(source, warnings)));
  const JsonValue& instances = document.at("spec").at("instances");
  ImportedLayer layer;
  layer.source = std::string(source);
  layer.path = layer_path(options.prefix, document.at("metadata").at("name").get_ref<const std::string&>());
  layer.instances = core::object_keys(instances);
  layer.credentials = credential_keys(instances);
  auto canonical = spec::canonicalize_spec_file(layer.path, *raw);
  if (canonical) {
    layer.text = std::move(*canonical);
  } else {
    layer.text = std::move(*raw);
    for (const auto& d : canonical.error()) warnings.push_back(fmt::format("{}: {}", d.path.value_or(""), d.message));
  }
  layer.warnings = std::move(warnings);
  return layer;
}

std::vector<std::string> credential_keys(const JsonValue& instances) {
  std::vector<std::string> found;
  for (const auto& [key, instance] : instances.items()) {
    const auto options = instance.find("options");
    if (options == instance.end() || !options->is_object() || is_secret_ref(*options)) continue;
    std::string path = key;
    for (const auto& [member, value] : options->items()) {
      path.resize(key.size());
      path += '.';
      path += member;
      collect_credentials(value, path, names_credential(member), found);
    }
  }
  return found;
}

}  // namespace kl::importer
