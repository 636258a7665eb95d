#include "kl-spec/canonical.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "kl-core/float_text.hpp"
#include "kl-core/json_util.hpp"

namespace kl::spec {

namespace {

using core::JsonValue;
using KeyOrder = std::vector<std::string_view>;

const KeyOrder metadata_order{"name", "owner", "description", "labels"};
const KeyOrder stages_order{"name", "selector", "bakeTime"};

const KeyOrder& spec_order(core::SpecKind kind) {
  static const KeyOrder layer{"precedence", "agentKind", "agentVersions", "bundles",
                              "routes",     "selector",  "tags",          "instances"};
  static const KeyOrder bundle{"agentKind", "instances"};
  static const KeyOrder route{"agentKind", "usableBy", "output"};
  static const KeyOrder secret{"minAssurance", "grant", "constraints"};
  static const KeyOrder journey{"interval", "timeout", "selector", "browser",
                                "desktop",  "evidence", "secrets", "script"};
  static const KeyOrder rollout{"appliesTo", "stages", "guardrails"};
  static const KeyOrder approval{"anyHost"};
  static const KeyOrder settings{"renderLevel",    "watchInterval",  "pollTimeout",   "heartbeat",
                                 "status",         "metricLabels",   "failedRunsKept", "passedRunsKept",
                                 "statusEvents",   "agentLogs",      "secretDeliveries", "artifactsUnreferenced",
                                 "defaultModel",   "promptAddendum"};
  static const KeyOrder placement{"among", "count", "spread", "label", "grace"};
  switch (kind) {
    case core::SpecKind::Layer: return layer;
    case core::SpecKind::Bundle: return bundle;
    case core::SpecKind::Route: return route;
    case core::SpecKind::Secret: return secret;
    case core::SpecKind::Journey: return journey;
    case core::SpecKind::RolloutPolicy: return rollout;
    case core::SpecKind::ApprovalPolicy: return approval;
    case core::SpecKind::Settings: return settings;
    case core::SpecKind::Placement: return placement;
  }
  return layer;
}

// Objects under these keys are always inline tables, arrays under them (and
// under matchExpressions) always inline arrays.
bool is_inline_key(std::string_view key) {
  static constexpr std::array<std::string_view, 13> keys{
      "selector", "usableBy", "viewport", "grant",     "among",       "label",      "labels",
      "anyHost",  "browser",  "appliesTo", "heartbeat", "constraints", "matchLabels"};
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// Tables under these keys hold user data, and so does everything in them.
bool is_free_form_key(std::string_view key) { return key == "tags" || key == "output" || key == "options"; }

bool is_secret_ref(const JsonValue& v) { return v.is_object() && v.contains("secretRef"); }

// A non-empty array of objects, none of them a secret reference.
bool is_table_array(const JsonValue& v) {
  if (!v.is_array() || v.empty()) return false;
  return std::all_of(v.begin(), v.end(), [](const JsonValue& e) { return e.is_object() && !is_secret_ref(e); });
}

struct Writer {
  std::string out;
  const CommentMap& comments;
};

void blank_line(Writer& w) {
  if (!w.out.empty() && !w.out.ends_with("\n\n")) w.out += '\n';
}

void write_leading(Writer& w, const CommentPath& path) {
  const auto it = w.comments.leading.find(path);
  if (it == w.comments.leading.end()) return;
  for (const auto& line : it->second) {
    w.out += line;
    w.out += '\n';
  }
}

void write_key_value(Writer& w, const CommentPath& path, std::string_view key, const JsonValue& value) {
  write_leading(w, path);
  w.out += toml_key_text(key);
  w.out += " = ";
  w.out += write_toml_value(value);
  const auto it = w.comments.trailing.find(path);
  if (it != w.comments.trailing.end()) {
    w.out += "  ";
    w.out += it->second;
  }
  w.out += '\n';
}

std::string header_text(const std::vector<std::string>& header_path) {
  std::string out;
  for (std::size_t i = 0; i < header_path.size(); ++i) {
    if (i > 0) out += '.';
    out += toml_key_text(header_path[i]);
  }
  return out;
}

// The keys of the table's key order it holds, in that order, then the rest in
// byte order.
std::vector<std::string> ordered_keys(const JsonValue& table, const KeyOrder* order) {
  std::vector<std::string> keys;
  if (order) {
    for (const auto k : *order) {
      if (table.contains(k)) keys.emplace_back(k);
    }
    for (auto& k : keys_outside_order(table, *order)) keys.push_back(std::move(k));
    return keys;
  }
  for (const auto& e : core::sorted_entries(table)) keys.emplace_back(e.key);
  return keys;
}

enum class Layout { KeyValue, SubTable, TableArray };

Layout layout_of(std::string_view key, const JsonValue& value, bool free_form) {
  if (value.is_object()) return is_inline_table(key, value, free_form) ? Layout::KeyValue : Layout::SubTable;
  if (value.is_array() && is_table_array(value) && !is_inline_key(key) && key != "matchExpressions") {
    return Layout::TableArray;
  }
  return Layout::KeyValue;
}

// A table gets its header line when it is empty or writes at least one
// key/value line of its own.
bool has_header(const JsonValue& table, bool free_form) {
  if (table.empty()) return true;
  for (const auto& [key, value] : table.items()) {
    if (layout_of(key, value, free_form) == Layout::KeyValue) return true;
  }
  return false;
}

void write_canonical_table(Writer& w, std::vector<std::string>& header_path, CommentPath& comment_path,
                           const JsonValue& table, const KeyOrder* order, bool free_form) {
  const std::vector<std::string> keys = ordered_keys(table, order);
  std::vector<std::pair<std::string, Layout>> later;
  for (const auto& key : keys) {
    const JsonValue& value = table.at(key);
    const Layout layout = layout_of(key, value, free_form);
    if (layout != Layout::KeyValue) {
      later.emplace_back(key, layout);
      continue;
    }
    comment_path.push_back(key);
    write_key_value(w, comment_path, key, value);
    comment_path.pop_back();
  }
  for (const auto& [key, layout] : later) {
    const JsonValue& value = table.at(key);
    const bool sub_free_form = free_form || is_free_form_key(key);
    header_path.push_back(key);
    comment_path.push_back(key);
    if (layout == Layout::TableArray) {
      for (std::size_t i = 0; i < value.size(); ++i) {
        comment_path.push_back(std::to_string(i));
        blank_line(w);
        write_leading(w, comment_path);
        w.out += "[[";
        w.out += header_text(header_path);
        w.out += "]]\n";
        write_canonical_table(w, header_path, comment_path, value[i], key == "stages" ? &stages_order : nullptr,
                              sub_free_form);
        comment_path.pop_back();
      }
    } else {
      if (has_header(value, sub_free_form)) {
        blank_line(w);
        write_leading(w, comment_path);
        w.out += '[';
        w.out += header_text(header_path);
        w.out += "]\n";
      } else {
        write_leading(w, comment_path);
      }
      write_canonical_table(w, header_path, comment_path, value, nullptr, sub_free_form);
    }
    comment_path.pop_back();
    header_path.pop_back();
  }
}

}  // namespace

std::string write_toml_float(double value) {
  std::string out = std::signbit(value) ? "-" : "";
  const double mag = std::fabs(value);
  if (std::isnan(value)) return out + "nan";
  if (std::isinf(value)) return out + "inf";
  out += mag == 0.0 ? std::string("0") : core::positional_float_digits(mag);
  if (out.find_first_of(".eE") == std::string::npos) out += ".0";
  return out;
}

std::string write_toml_string(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case 0x08: out += "\\b"; continue;
      case 0x09: out += "\\t"; continue;
      case 0x0A: out += "\\n"; continue;
      case 0x0C: out += "\\f"; continue;
      case 0x0D: out += "\\r"; continue;
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      default: break;
    }
    unsigned code = 0;
    bool escape = false;
    if (c < 0x20 || c == 0x7F) {
      code = c;
      escape = true;
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      code = static_cast<unsigned char>(text[i + 1]);
      escape = true;
      ++i;
    }
    if (escape) {
      static constexpr char hex[] = "0123456789ABCDEF";
      out += "\\u00";
      out += hex[code >> 4];
      out += hex[code & 0xF];
      continue;
    }
    out += static_cast<char>(c);
  }
  out += '"';
  return out;
}

std::string write_multiline_literal(std::string_view text) {
  const bool has_lf = text.find('\n') != std::string_view::npos;
  bool allowed = has_lf && text.find("'''") == std::string_view::npos && !text.ends_with('\'');
  for (std::size_t i = 0; allowed && i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7F) allowed = false;
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F &&
        static_cast<unsigned char>(text[i + 1]) >= 0x80) {
      allowed = false;
    }
  }
  if (!allowed) return write_toml_string(text);
  std::string out = "'''\n";
  out += text;
  out += "'''";
  return out;
}

std::string toml_key_text(std::string_view key) {
  const bool bare = !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
  return bare ? std::string(key) : write_toml_string(key);
}

std::vector<std::string> toml_key_texts(const std::vector<std::string>& keys) {
  std::vector<std::string> out;
  out.reserve(keys.size());
  for (const auto& k : keys) out.push_back(toml_key_text(k));
  return out;
}

core::JsonValue toml_date_time_value(std::string_view text) {
  return JsonValue::binary(JsonValue::binary_t::container_type(text.begin(), text.end()), kTomlDateTimeSubtype);
}

std::optional<std::string_view> toml_date_time_text(const JsonValue& value) {
  if (!value.is_binary()) return std::nullopt;
  const auto& bytes = value.get_binary();
  if (!bytes.has_subtype() || bytes.subtype() != kTomlDateTimeSubtype) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::string write_inline_entry(std::string_view key, const JsonValue& value) {
  return toml_key_text(key) + " = " + write_toml_value(value);
}

// Values from outside (API answers shown by the explain view) may nest
// arbitrarily deep, so arrays and inline tables are written with an explicit
// stack. Objects iterate in key order (JsonValue objects are sorted), which
// is the order of `sorted_entries`; each entry is the text of
// `write_inline_entry`.
std::string write_toml_value(const JsonValue& value) {
  struct Frame {
    const JsonValue* container;
    JsonValue::const_iterator next;
    bool first;
  };
  std::string out;
  std::vector<Frame> stack;
  const auto emit = [&](const JsonValue& v) {
    switch (v.type()) {
      case JsonValue::value_t::boolean: out += v.get<bool>() ? "true" : "false"; return;
      case JsonValue::value_t::number_unsigned: out += std::to_string(v.get<std::uint64_t>()); return;
      case JsonValue::value_t::number_integer: out += std::to_string(v.get<std::int64_t>()); return;
      case JsonValue::value_t::number_float: out += write_toml_float(v.get<double>()); return;
      case JsonValue::value_t::string: out += write_multiline_literal(v.get_ref<const std::string&>()); return;
      case JsonValue::value_t::array:
      case JsonValue::value_t::object:
        if (v.empty()) {
          out += v.is_array() ? "[]" : "{}";
          return;
        }
        out += v.is_array() ? "[" : "{ ";
        stack.push_back(Frame{&v, v.begin(), true});
        return;
      default:
        if (const auto date_time = toml_date_time_text(v)) {
          out += *date_time;
          return;
        }
        out += "\"\"";
        return;
    }
  };
  emit(value);
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next == f.container->end()) {
      out += f.container->is_array() ? "]" : " }";
      stack.pop_back();
      continue;
    }
    if (!f.first) out += ", ";
    f.first = false;
    const auto item = f.next++;
    if (f.container->is_object()) {
      out += toml_key_text(item.key());
      out += " = ";
    }
    emit(*item);  // may push a frame; `f` is not used after this
  }
  return out;
}

std::vector<std::string> keys_outside_order(const JsonValue& table, const std::vector<std::string_view>& order) {
  std::vector<std::string> out;
  for (const auto& e : core::sorted_entries(table)) {
    if (std::find(order.begin(), order.end(), e.key) == order.end()) out.emplace_back(e.key);
  }
  return out;
}

bool is_inline_table(std::string_view key, const JsonValue& object, bool free_form) {
  if (is_inline_key(key) || is_secret_ref(object) || object.empty()) return true;
  if (!free_form) return false;
  for (const auto& [k, v] : object.items()) {
    if (v.is_object() && !is_secret_ref(v)) return false;
    if (is_table_array(v)) return false;
  }
  if (object.size() > 4) return false;
  return write_toml_value(object).size() <= 80;
}

std::string write_canonical_spec(const JsonValue& document, core::SpecKind kind, const CommentMap& comments) {
  Writer w{std::string(), comments};
  std::vector<std::string> header;
  CommentPath path;
  for (const char* key : {"apiVersion", "kind"}) {
    if (const JsonValue* value = core::json_member(document, key)) write_key_value(w, CommentPath{key}, key, *value);
  }
  if (const JsonValue* metadata = core::json_member(document, "metadata"); metadata && metadata->is_object()) {
    blank_line(w);
    write_leading(w, CommentPath{"metadata"});
    w.out += "[metadata]\n";
    header = {"metadata"};
    path = {"metadata"};
    write_canonical_table(w, header, path, *metadata, &metadata_order, false);
  }
  if (const JsonValue* spec_value = core::json_member(document, "spec"); spec_value && spec_value->is_object()) {
    const JsonValue& spec = *spec_value;
    blank_line(w);
    write_leading(w, CommentPath{"spec"});
    if (has_header(spec, false)) w.out += "[spec]\n";
    header = {"spec"};
    path = {"spec"};
    write_canonical_table(w, header, path, spec, &spec_order(kind), false);
  }
  if (!comments.closing.empty()) {
    blank_line(w);
    for (const auto& line : comments.closing) {
      w.out += line;
      w.out += '\n';
    }
  }
  return std::move(w.out);
}

}  // namespace kl::spec
