#include "kl-core/diagnostic_json.hpp"

#include <array>

#include "kl-core/float_text.hpp"
#include "kl-core/quote.hpp"

namespace kl::core {
namespace {

constexpr std::array<std::string_view, 11> field_names{
    "level", "severity", "code", "message", "file", "path",
    "line",  "host",     "agent_kind", "agent_version", "artifact_hash"};

constexpr std::array<Level, 4> all_levels{Level::Syntax, Level::Spec, Level::Schema,
                                          Level::Sandbox};
constexpr std::array<Severity, 3> all_severities{Severity::Error, Severity::Warning,
                                                 Severity::Info};

// How a reader's message names an unexpected value: "null", "boolean `true`",
// "integer `5`", "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string unexpected_text(const JsonValue& v) {
  switch (v.type()) {
    case JsonValue::value_t::null: return "null";
    case JsonValue::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case JsonValue::value_t::number_unsigned:
    case JsonValue::value_t::number_integer: return fmt::format("integer `{}`", v.dump());
    case JsonValue::value_t::number_float: return fmt::format("floating point `{}`", float_value_text(v.get<double>()));
    case JsonValue::value_t::string: return "string " + core::quoted(v.get_ref<const std::string&>());
    case JsonValue::value_t::array: return "sequence";
    default: return "map";
  }
}

std::unexpected<Error> invalid_type(const JsonValue& v, std::string_view expected) {
  return failf("invalid type: {}, expected {}", unexpected_text(v), expected);
}

// The names of an enumeration's variants for an unknown-variant message.
template <class E, std::size_t N>
std::string variant_list(const std::array<E, N>& all, std::string_view (*name)(E)) {
  std::string out;
  for (E e : all) {
    if (!out.empty()) out += ", ";
    out += fmt::format("`{}`", name(e));
  }
  return out;
}

template <class E, std::size_t N>
Result<E> variant_from_name(std::string_view text, const std::array<E, N>& all,
                            std::string_view (*name)(E)) {
  for (E e : all) {
    if (name(e) == text) return e;
  }
  return failf("unknown variant `{}`, expected one of {}", text, variant_list(all, name));
}

// The one-member object form: {"name": null}.
template <class E, std::size_t N>
Result<E> variant_from_map(const JsonValue& object, const std::array<E, N>& all,
                           std::string_view (*name)(E)) {
  if (!object.is_object() || object.size() != 1) {
    return fail("invalid value: map, expected map with a single key");
  }
  const auto member = object.begin();
  auto e = variant_from_name(member.key(), all, name);
  if (!e) return e;
  if (!member.value().is_null()) return invalid_type(member.value(), "unit");
  return e;
}

template <class E, std::size_t N>
Result<E> variant_from_value(const JsonValue& value, const std::array<E, N>& all,
                             std::string_view (*name)(E)) {
  if (value.is_string()) return variant_from_name(value.get_ref<const std::string&>(), all, name);
  if (value.is_object()) return variant_from_map(value, all, name);
  return invalid_type(value, "string or map");
}

Result<std::string> string_field(const JsonValue& v) {
  if (!v.is_string()) return invalid_type(v, "a string");
  return v.get<std::string>();
}

Result<std::optional<std::string>> optional_string_field(const JsonValue& v) {
  if (v.is_null()) return std::optional<std::string>{};
  auto s = string_field(v);
  if (!s) return std::unexpected(s.error());
  return std::optional<std::string>(std::move(*s));
}

// Reads field `index` of a diagnostic from `v` into `d`.
Result<void> read_field(Diagnostic& d, std::size_t index, const JsonValue& v) {
  const auto set_text = [&](std::optional<std::string>& slot) -> Result<void> {
    auto s = optional_string_field(v);
    if (!s) return std::unexpected(s.error());
    slot = std::move(*s);
    return {};
  };
  switch (index) {
    case 0: {
      auto l = level_from_value(v);
      if (!l) return std::unexpected(l.error());
      d.level = *l;
      return {};
    }
    case 1: {
      auto s = severity_from_value(v);
      if (!s) return std::unexpected(s.error());
      d.severity = *s;
      return {};
    }
    case 2:
    case 3: {
      auto s = string_field(v);
      if (!s) return std::unexpected(s.error());
      (index == 2 ? d.code : d.message) = std::move(*s);
      return {};
    }
    case 4: return set_text(d.file);
    case 5: return set_text(d.path);
    case 6: {
      if (v.is_null()) {
        d.line.reset();
        return {};
      }
      auto n = u32_from_value(v);
      if (!n) return std::unexpected(n.error());
      d.line = *n;
      return {};
    }
    case 7: return set_text(d.host);
    case 8: return set_text(d.agent_kind);
    case 9: return set_text(d.agent_version);
    case 10: return set_text(d.artifact_hash);
    default: return {};
  }
}

}  // namespace

std::size_t diagnostic_field_from_name(std::string_view name) {
  for (std::size_t i = 0; i < field_names.size(); ++i) {
    if (field_names[i] == name) return i;
  }
  return diagnostic_field_ignore;
}

Result<Severity> severity_from_value(const JsonValue& value) {
  return variant_from_value(value, all_severities, severity_as_str);
}
Result<Level> level_from_value(const JsonValue& value) {
  return variant_from_value(value, all_levels, level_as_str);
}
Result<Severity> severity_from_map(const JsonValue& object) {
  return variant_from_map(object, all_severities, severity_as_str);
}
Result<Level> level_from_map(const JsonValue& object) {
  return variant_from_map(object, all_levels, level_as_str);
}

Result<std::uint32_t> u32_from_value(const JsonValue& value) {
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n > 0xffffffffULL) return failf("invalid value: integer `{}`, expected u32", n);
    return static_cast<std::uint32_t>(n);
  }
  if (value.is_number_integer()) {
    const auto n = value.get<std::int64_t>();
    if (n < 0 || n > 0xffffffffLL) return failf("invalid value: integer `{}`, expected u32", n);
    return static_cast<std::uint32_t>(n);
  }
  return invalid_type(value, "u32");
}

// Members are read in key order, so a bad value is reported before a
// missing field; the required fields are then checked in field order.
Result<Diagnostic> read_diagnostic(const JsonValue& object) {
  if (!object.is_object()) return invalid_type(object, "struct Diagnostic");
  Diagnostic d;
  std::array<bool, 4> seen{};
  for (const auto& [key, value] : object.items()) {
    const std::size_t index = diagnostic_field_from_name(key);
    if (index == diagnostic_field_ignore) continue;
    if (auto r = read_field(d, index, value); !r) return std::unexpected(r.error());
    if (index < seen.size()) seen[index] = true;
  }
  for (std::size_t i = 0; i < seen.size(); ++i) {
    if (!seen[i]) return failf("missing field `{}`", field_names[i]);
  }
  return d;
}

// The four required values must be there; the optional ones may stop early.
Result<Diagnostic> read_diagnostic_seq(std::span<const JsonValue> values) {
  if (values.size() < 4) {
    return failf("invalid length {}, expected struct Diagnostic with 11 elements", values.size());
  }
  if (values.size() > field_names.size()) {
    return failf("invalid length {}, expected fewer elements in array", values.size());
  }
  Diagnostic d;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (auto r = read_field(d, i, values[i]); !r) return std::unexpected(r.error());
  }
  return d;
}

Result<Diagnostic> diagnostic_from_json_value(const JsonValue& value) {
  if (value.is_object()) return read_diagnostic(value);
  if (value.is_array()) {
    const auto& items = value.get_ref<const JsonValue::array_t&>();
    return read_diagnostic_seq(std::span<const JsonValue>(items.data(), items.size()));
  }
  return invalid_type(value, "struct Diagnostic");
}

std::optional<Diagnostic> diagnostic_from_value(const JsonValue& value) {
  auto d = diagnostic_from_json_value(value);
  if (!d) return std::nullopt;
  return std::move(*d);
}

std::vector<Diagnostic> collect_diagnostics(std::span<const JsonValue> elements) {
  std::vector<Diagnostic> out;
  for (const JsonValue& e : elements) {
    if (auto d = diagnostic_from_value(e)) out.push_back(std::move(*d));
  }
  return out;
}

std::vector<Diagnostic> diagnostics_from_value(const JsonValue& value) {
  if (!value.is_array()) return {};
  const auto& items = value.get_ref<const JsonValue::array_t&>();
  return collect_diagnostics(std::span<const JsonValue>(items.data(), items.size()));
}

JsonValue level_to_json(Level level) { return std::string(level_as_str(level)); }

std::string format_diagnostic(const Diagnostic& d) {
  std::string location;
  if (d.file) {
    location += *d.file;
    if (d.line) location += fmt::format(":{}", *d.line);
  }
  if (d.path) {
    if (!location.empty()) location += ' ';
    location += *d.path;
  }
  if (d.host) location += fmt::format(" [{}]", *d.host);
  if (d.agent_kind && d.agent_version) {
    location += fmt::format(" [{} {}]", *d.agent_kind, *d.agent_version);
  }
  const std::string head =
      fmt::format("{} [{}]", severity_as_str(d.severity), level_to_json(d.level).get<std::string>());
  if (location.empty()) return fmt::format("{} {} ({})", head, d.message, d.code);
  return fmt::format("{} {}: {} ({})", head, location, d.message, d.code);
}

}  // namespace kl::core
