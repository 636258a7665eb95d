#include "kl-spec/typed.hpp"

#include <limits>

#include "kl-core/quote.hpp"
#include "kl-spec/canonical.hpp"

namespace kl::spec {

std::string path_text(const ValuePath& path) {
  if (path.empty()) return ".";
  std::string out;
  for (std::size_t i = 0; i < path.size(); ++i) {
    const PathSegment& s = path[i];
    if (s.kind == PathSegment::Kind::Index) {
      out += '[';
      out += std::to_string(s.index);
      out += ']';
      continue;
    }
    if (i > 0) out += '.';
    out += s.key;
  }
  return out;
}

std::string typed_error_text(const TypedReadError& error) {
  const std::string path = path_text(error.path);
  if (path == ".") return error.message;
  return path + ": " + error.message;
}

bool ReadContext::fail(std::string message) {
  if (!error_) error_ = TypedReadError{track_ ? path_ : ValuePath{}, std::move(message)};
  return false;
}

void ReadContext::push_key(std::string_view key) {
  if (track_) path_.push_back(PathSegment{PathSegment::Kind::Key, std::string(key), 0});
}
void ReadContext::push_index(std::size_t index) {
  if (track_) path_.push_back(PathSegment{PathSegment::Kind::Index, {}, index});
}
void ReadContext::push_variant(std::string_view name) {
  if (track_) path_.push_back(PathSegment{PathSegment::Kind::Variant, std::string(name), 0});
}

std::string unexpected_text(const core::JsonValue& value) {
  switch (value.type()) {
    case core::JsonValue::value_t::null: return "null";
    case core::JsonValue::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case core::JsonValue::value_t::number_unsigned:
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case core::JsonValue::value_t::number_integer:
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case core::JsonValue::value_t::number_float:
      return "floating point `" + write_toml_float(value.get<double>()) + "`";
    case core::JsonValue::value_t::string: return "string " + core::quoted(value.get_ref<const std::string&>());
    case core::JsonValue::value_t::array: return "sequence";
    case core::JsonValue::value_t::object: return "map";
    default: return "value";
  }
}

std::string name_list(const std::vector<std::string_view>& names) {
  const auto tick = [](std::string_view n) {
    std::string t(1, '`');
    t.append(n);
    t += '`';
    return t;
  };
  if (names.size() == 1) return tick(names[0]);
  if (names.size() == 2) return tick(names[0]) + " or " + tick(names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += tick(names[i]);
  }
  return out;
}

bool read_value(ReadContext& ctx, const core::JsonValue& v, std::string& out) {
  if (!v.is_string()) return ctx.fail("invalid type: " + unexpected_text(v) + ", expected a string");
  out = v.get<std::string>();
  return true;
}

bool read_value(ReadContext& ctx, const core::JsonValue& v, std::uint32_t& out) {
  constexpr auto max = std::numeric_limits<std::uint32_t>::max();
  if (v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
    if (n > max) return ctx.fail("invalid value: " + unexpected_text(v) + ", expected u32");
    out = static_cast<std::uint32_t>(n);
    return true;
  }
  if (v.is_number_integer()) {
    const auto n = v.get<std::int64_t>();
    if (n < 0 || static_cast<std::uint64_t>(n) > max) {
      return ctx.fail("invalid value: " + unexpected_text(v) + ", expected u32");
    }
    out = static_cast<std::uint32_t>(n);
    return true;
  }
  return ctx.fail("invalid type: " + unexpected_text(v) + ", expected u32");
}

bool read_value(ReadContext& ctx, const core::JsonValue& v, double& out) {
  if (!v.is_number()) return ctx.fail("invalid type: " + unexpected_text(v) + ", expected f64");
  out = v.get<double>();
  return true;
}

bool read_value(ReadContext& ctx, const core::JsonValue& v, bool& out) {
  if (!v.is_boolean()) return ctx.fail("invalid type: " + unexpected_text(v) + ", expected a boolean");
  out = v.get<bool>();
  return true;
}

bool deserialize_selector(ReadContext& ctx, const core::JsonValue& v, core::Selector& out) {
  auto selector = core::read_selector_table(v);
  if (!selector) return ctx.fail(selector.error().message());
  out = std::move(*selector);
  return true;
}

core::JsonValue serialize_selector(const core::Selector& selector) { return core::selector_to_value(selector); }

// An enumeration is a text naming its variant, or a table of one entry whose
// key names it and whose value would be the (empty) payload of a unit variant.
bool read_enum_index(ReadContext& ctx, const core::JsonValue& v, const std::vector<std::string_view>& names,
                     std::size_t& out) {
  const auto lookup = [&](const std::string& name) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name) {
        out = i;
        return true;
      }
    }
    return ctx.fail("unknown variant `" + name + "`, expected " + name_list(names));
  };
  if (v.is_string()) return lookup(v.get<std::string>());
  if (v.is_object()) {
    if (v.size() != 1) return ctx.fail("invalid value: map, expected map with a single key");
    const auto it = v.begin();
    const std::string& name = it.key();
    const core::JsonValue& payload = it.value();
    if (!lookup(name)) return false;
    if (payload.is_null()) return true;
    ctx.push_variant(name);
    return ctx.fail("invalid type: " + unexpected_text(payload) + ", expected unit variant");
  }
  return ctx.fail("invalid type: " + unexpected_text(v) + ", expected string or map");
}

}  // namespace kl::spec
