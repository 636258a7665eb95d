#include "kl-spec/objects.hpp"

#include <algorithm>
#include <limits>

#include "kl-core/json_util.hpp"
#include "kl-core/quote.hpp"
#include "kl-core/utf8.hpp"

namespace kl::spec {

namespace {

using core::JsonValue;

core::Error text_error(std::string text) { return core::Error(std::move(text)); }

const std::vector<std::string_view> instance_keys{"ensure", "options", "merge", "raw", "notes"};

bool is_instance_key(std::string_view k) {
  return std::find(instance_keys.begin(), instance_keys.end(), k) != instance_keys.end();
}

std::string_view directive_text(MergeDirective d) {
  switch (d) {
    case MergeDirective::Append: return "append";
    case MergeDirective::Replace: return "replace";
    case MergeDirective::Remove: return "remove";
  }
  return "";
}

}  // namespace

// ---- instances ----------------------------------------------------------------

core::Result<const JsonValue*> check_known_keys(const JsonValue& value, const std::vector<std::string_view>& allowed) {
  if (!value.is_object()) return core::fail("expected a table");
  for (const auto& [key, v] : value.items()) {
    if (std::find(allowed.begin(), allowed.end(), key) == allowed.end()) {
      return core::fail("unknown field " + core::quoted(key));
    }
  }
  return &value;
}

std::string instance_key_hint(const JsonValue& value, std::string_view key, std::string_view text) {
  const std::string plain = "instances." + core::quoted(key) + ": " + std::string(text);
  if (!value.is_object() || value.empty() || key.find('.') != std::string_view::npos) return plain;
  const auto first = value.begin();
  const JsonValue& inner = first.value();
  if (!inner.is_object()) return plain;
  std::string suggested = std::string(key) + "." + first.key();
  for (const auto& [k, v] : inner.items()) {
    if (!is_instance_key(k)) {
      suggested += "." + k;
      break;
    }
  }
  return plain + "; instance keys are one quoted key: [spec.instances.\"" + suggested + "\"]";
}

core::Result<MergePath> parse_merge_path(std::string_view p) {
  MergePath segments;
  std::string current;
  bool closed = false;  // a quoted segment has just been closed
  const auto unexpected = [&](char32_t c) {
    return core::fail("unexpected " + core::quoted_char(c) + " after quoted segment in " + core::quoted(p));
  };
  std::size_t pos = 0;
  while (pos < p.size()) {
    const core::Utf8Step step = core::decode_utf8(p, pos);
    const char c = p[pos];
    if (c == '.') {
      if (current.empty() && !closed) return core::fail("empty segment in " + core::quoted(p));
      segments.push_back(std::move(current));
      current.clear();
      closed = false;
      ++pos;
      continue;
    }
    if (closed) return unexpected(step.scalar);
    if (c == '"' && current.empty()) {
      ++pos;
      while (true) {
        if (pos >= p.size()) return core::fail("unterminated quote in " + core::quoted(p));
        if (p[pos] == '\\') {
          if (pos + 1 >= p.size()) return core::fail("dangling escape");
          const core::Utf8Step next = core::decode_utf8(p, pos + 1);
          current.append(p.substr(pos + 1, next.length));
          pos += 1 + next.length;
          continue;
        }
        if (p[pos] == '"') {
          ++pos;
          closed = true;
          break;
        }
        current.push_back(p[pos]);
        ++pos;
      }
      continue;
    }
    current.append(p.substr(pos, step.length));
    pos += step.length;
  }
  if (current.empty() && !closed) return core::fail("empty segment in " + core::quoted(p));
  segments.push_back(std::move(current));
  return segments;
}

std::string merge_path_to_string(const MergePath& path) {
  std::string out;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (i > 0) out += '.';
    out += core::quote_path_segments(path[i]);
  }
  return out;
}

core::Result<Instances> read_instances(const JsonValue* value) {
  Instances out;
  if (value == nullptr) return out;
  if (!value->is_object()) return core::fail("instances must be a table");
  for (const auto& [key, v] : value->items()) {
    const std::string k = core::quoted(key);
    if (auto known = check_known_keys(v, instance_keys); !known) {
      return core::fail(instance_key_hint(v, key, known.error().message()));
    }
    Instance inst;
    if (const JsonValue* e = core::json_member(v, "ensure")) {
      if (e->is_string() && *e == "present") {
        inst.ensure = Ensure::Present;
      } else if (e->is_string() && *e == "absent") {
        inst.ensure = Ensure::Absent;
      } else {
        return core::fail("instances." + k + ".ensure must be \"present\" or \"absent\"");
      }
    }
    if (const JsonValue* o = core::json_member(v, "options")) {
      if (!o->is_object()) return core::fail("instances." + k + ".options must be a table");
      inst.options = *o;
    }
    if (const JsonValue* m = core::json_member(v, "merge")) {
      if (!m->is_object()) return core::fail("instances." + k + ".merge must be a table");
      for (const auto& [path_text, d] : m->items()) {
        MergeDirective directive = MergeDirective::Append;
        if (d.is_string() && d == "append") {
          directive = MergeDirective::Append;
        } else if (d.is_string() && d == "replace") {
          directive = MergeDirective::Replace;
        } else if (d.is_string() && d == "remove") {
          directive = MergeDirective::Remove;
        } else {
          return core::fail("instances." + k + ".merge." + core::quoted(path_text) +
                            ": directive must be append, replace or remove");
        }
        auto path = parse_merge_path(path_text);
        if (!path) return core::fail("instances." + k + ".merge: " + path.error().message());
        inst.merge[std::move(*path)] = directive;
      }
    }
    for (const char* name : {"raw", "notes"}) {
      const JsonValue* t = core::json_member(v, name);
      if (t == nullptr) continue;
      if (!t->is_string()) return core::fail("instances." + k + "." + name + " must be a string");
      (std::string_view(name) == "raw" ? inst.raw : inst.notes) = t->get<std::string>();
    }
    out.emplace(key, std::move(inst));
  }
  return out;
}

JsonValue instances_to_value(const Instances& instances) {
  JsonValue out = JsonValue::object();
  for (const auto& [key, inst] : instances) {
    JsonValue v = JsonValue::object();
    if (inst.ensure == Ensure::Absent) v["ensure"] = "absent";
    if (inst.options.is_object() && !inst.options.empty()) v["options"] = inst.options;
    if (!inst.merge.empty()) {
      JsonValue m = JsonValue::object();
      for (const auto& [path, d] : inst.merge) m[merge_path_to_string(path)] = std::string(directive_text(d));
      v["merge"] = std::move(m);
    }
    if (inst.raw) v["raw"] = *inst.raw;
    if (inst.notes) v["notes"] = *inst.notes;
    out[key] = std::move(v);
  }
  return out;
}

// ---- Layer, Bundle, Route -------------------------------------------------------

core::Result<core::AgentKind> read_agent_kind_key(const JsonValue& table) {
  const JsonValue* v = core::json_member(table, "agentKind");
  if (v == nullptr || !v->is_string()) return core::fail("missing agentKind");
  auto kind = core::agent_kind_from_str(v->get_ref<const std::string&>());
  if (!kind) return std::unexpected(text_error(kind.error().message()));
  if (*kind == core::AgentKind::KelvaneAgent) {
    return core::fail("agentKind kelvane-agent is configured by Journey objects");
  }
  return *kind;
}

core::Result<AgentVersions> read_agent_versions(std::string_view text) {
  auto req = parse_version_req(text);
  if (!req) return core::fail("agentVersions " + core::quoted(text) + ": " + req.error().message());
  return AgentVersions{std::string(text), std::move(*req)};
}

core::Result<std::vector<std::string>> read_name_list(const JsonValue& table, std::string_view key) {
  const JsonValue* v = core::json_member(table, key);
  if (v == nullptr) return std::vector<std::string>{};
  auto list = read_typed_text<std::vector<std::string>>(*v);
  if (!list) return core::fail(std::string(key) + ": " + list.error());
  return std::move(*list);
}

std::optional<std::string> route_output_plugin(const RouteOutput& output) {
  const JsonValue* p = core::json_member(output, "plugin");
  if (p == nullptr || !p->is_string()) return std::nullopt;
  return p->get<std::string>();
}

core::Result<LayerSpec> read_layer_body(const JsonValue& spec) {
  if (auto known = check_known_keys(spec, {"precedence", "agentKind", "agentVersions", "bundles", "routes",
                                           "selector", "tags", "instances"});
      !known) {
    return std::unexpected(known.error());
  }
  LayerSpec layer;
  const JsonValue* precedence = core::json_member(spec, "precedence");
  if (precedence == nullptr) return core::fail("missing or non-integer precedence");
  if (precedence->is_number_integer() && !precedence->is_number_unsigned()) {
    layer.precedence = precedence->get<std::int64_t>();
  } else if (precedence->is_number_unsigned() &&
             precedence->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    layer.precedence = static_cast<std::int64_t>(precedence->get<std::uint64_t>());
  } else {
    return core::fail("missing or non-integer precedence");
  }
  auto kind = read_agent_kind_key(spec);
  if (!kind) return std::unexpected(kind.error());
  layer.agent_kind = *kind;
  if (const JsonValue* versions = core::json_member(spec, "agentVersions")) {
    if (!versions->is_string()) return core::fail("agentVersions must be a string");
    auto v = read_agent_versions(versions->get_ref<const std::string&>());
    if (!v) return std::unexpected(v.error());
    layer.agent_versions = std::move(*v);
  }
  const JsonValue* selector = core::json_member(spec, "selector");
  if (selector == nullptr) return core::fail("missing selector (use selector = {} for every host)");
  auto sel = core::read_selector_table(*selector);
  if (!sel) return core::fail("selector: " + sel.error().message());
  layer.selector = std::move(*sel);
  if (const JsonValue* tags = core::json_member(spec, "tags")) {
    if (!tags->is_object()) return core::fail("tags must be a table");
    for (const auto& [k, v] : tags->items()) {
      if (!v.is_string()) return core::fail("tags." + k + " must be a string");
      layer.tags.emplace(k, v.get<std::string>());
    }
  }
  auto bundles = read_name_list(spec, "bundles");
  if (!bundles) return std::unexpected(bundles.error());
  layer.bundles = std::move(*bundles);
  auto routes = read_name_list(spec, "routes");
  if (!routes) return std::unexpected(routes.error());
  layer.routes = std::move(*routes);
  auto instances = read_instances(core::json_member(spec, "instances"));
  if (!instances) return std::unexpected(instances.error());
  layer.instances = std::move(*instances);
  return layer;
}

core::Result<BundleSpec> read_bundle_body(const JsonValue& spec) {
  if (auto known = check_known_keys(spec, {"agentKind", "instances"}); !known) return std::unexpected(known.error());
  BundleSpec bundle;
  auto kind = read_agent_kind_key(spec);
  if (!kind) return std::unexpected(kind.error());
  bundle.agent_kind = *kind;
  auto instances = read_instances(core::json_member(spec, "instances"));
  if (!instances) return std::unexpected(instances.error());
  bundle.instances = std::move(*instances);
  return bundle;
}

core::Result<RouteSpec> read_route_body(const JsonValue& spec) {
  if (auto known = check_known_keys(spec, {"agentKind", "usableBy", "output"}); !known) {
    return std::unexpected(known.error());
  }
  RouteSpec route;
  auto kind = read_agent_kind_key(spec);
  if (!kind) return std::unexpected(kind.error());
  route.agent_kind = *kind;
  if (const JsonValue* usable = core::json_member(spec, "usableBy")) {
    if (auto known = check_known_keys(*usable, {"teams"}); !known) return std::unexpected(known.error());
    const JsonValue* teams = core::json_member(*usable, "teams");
    auto list = read_typed_text<std::vector<std::string>>(teams ? *teams : JsonValue::array());
    if (!list) return core::fail("usableBy.teams: " + list.error());
    route.teams = std::move(*list);
  }
  const JsonValue* output = core::json_member(spec, "output");
  if (output == nullptr || !output->is_object()) return core::fail("route needs an [spec.output] table");
  route.output = *output;
  return route;
}

// ---- documents ------------------------------------------------------------------

namespace {

template <class R>
core::Result<SpecBody> read_record_body(const JsonValue& spec) {
  auto r = read_typed<R>(spec);
  if (!r) return core::fail(typed_error_text(r.error()));
  return SpecBody(std::move(*r));
}

template <class R>
core::Result<SpecBody> read_settings(const JsonValue& spec) {
  auto r = read_typed_text<R>(spec);
  if (!r) return core::fail(r.error());
  return SpecBody(SettingsSpec(std::move(*r)));
}

std::string join_settings_names() {
  std::string out;
  for (std::size_t i = 0; i < SETTINGS_NAMES.size(); ++i) {
    if (i > 0) out += ", ";
    out += SETTINGS_NAMES[i];
  }
  return out;
}

template <class T>
core::Result<SpecBody> as_body(core::Result<T> r) {
  if (!r) return std::unexpected(r.error());
  return SpecBody(std::move(*r));
}

}  // namespace

core::Result<SpecBody> read_spec_body(core::SpecKind kind, std::string_view name, const JsonValue& spec) {
  switch (kind) {
    case core::SpecKind::Layer: return as_body(read_layer_body(spec));
    case core::SpecKind::Bundle: return as_body(read_bundle_body(spec));
    case core::SpecKind::Route: return as_body(read_route_body(spec));
    case core::SpecKind::Secret: return read_record_body<Secret>(spec);
    case core::SpecKind::Journey: return read_record_body<Journey>(spec);
    case core::SpecKind::RolloutPolicy: return read_record_body<RolloutPolicy>(spec);
    case core::SpecKind::ApprovalPolicy: return read_record_body<ApprovalPolicy>(spec);
    case core::SpecKind::Placement: return read_record_body<Placement>(spec);
    case core::SpecKind::Settings:
      if (name == "telegraf") return read_settings<TelegrafSettings>(spec);
      if (name == "elastic-agent") return read_settings<ElasticSettings>(spec);
      if (name == "vector") return read_settings<VectorSettings>(spec);
      if (name == "journeys") return read_settings<JourneySettings>(spec);
      if (name == "retention") return read_settings<RetentionSettings>(spec);
      if (name == "assistant") return read_settings<AssistantSettings>(spec);
      return core::fail("unknown Settings object " + core::quoted(name) + "; expected one of " +
                        join_settings_names());
  }
  return core::fail("unknown kind");
}

core::Result<SpecObject> read_spec_document(const JsonValue& document) {
  if (!document.is_object()) return core::fail("document must be a table");
  for (const auto& [key, v] : document.items()) {
    if (key != "apiVersion" && key != "kind" && key != "metadata" && key != "spec") {
      return core::fail("unknown top-level key " + core::quoted(key));
    }
  }
  const JsonValue* api = core::json_member(document, "apiVersion");
  if (api == nullptr || !api->is_string()) return core::fail("missing apiVersion");
  if (*api != "v1alpha1") {
    return core::fail("unsupported apiVersion " + core::quoted(api->get_ref<const std::string&>()) + ", expected " +
                      core::quoted("v1alpha1"));
  }
  const JsonValue* kind_value = core::json_member(document, "kind");
  if (kind_value == nullptr || !kind_value->is_string()) return core::fail("missing kind");
  auto kind = core::spec_kind_from_str(kind_value->get_ref<const std::string&>());
  if (!kind) return std::unexpected(text_error(kind.error().message()));
  const JsonValue* meta = core::json_member(document, "metadata");
  if (meta == nullptr) return core::fail("missing [metadata]");
  auto metadata = read_metadata(*meta);
  if (!metadata) return core::fail("metadata: " + metadata.error());
  const JsonValue* spec = core::json_member(document, "spec");
  const JsonValue empty = JsonValue::object();
  auto body = read_spec_body(*kind, metadata->name, spec ? *spec : empty);
  if (!body) return core::fail("spec: " + body.error().message());
  return SpecObject{*kind, std::move(*metadata), std::move(*body)};
}

namespace {

JsonValue layer_to_value(const LayerSpec& l) {
  JsonValue v = JsonValue::object();
  v["precedence"] = l.precedence;
  v["agentKind"] = std::string(core::agent_kind_as_str(l.agent_kind));
  if (l.agent_versions) v["agentVersions"] = l.agent_versions->text;
  if (!l.bundles.empty()) v["bundles"] = l.bundles;
  if (!l.routes.empty()) v["routes"] = l.routes;
  v["selector"] = core::selector_to_value(l.selector);
  if (!l.tags.empty()) v["tags"] = l.tags;
  if (!l.instances.empty()) v["instances"] = instances_to_value(l.instances);
  return v;
}

JsonValue bundle_to_value(const BundleSpec& b) {
  JsonValue v = JsonValue::object();
  v["agentKind"] = std::string(core::agent_kind_as_str(b.agent_kind));
  if (!b.instances.empty()) v["instances"] = instances_to_value(b.instances);
  return v;
}

JsonValue route_to_value(const RouteSpec& r) {
  JsonValue v = JsonValue::object();
  v["agentKind"] = std::string(core::agent_kind_as_str(r.agent_kind));
  if (!r.teams.empty()) v["usableBy"] = JsonValue{{"teams", r.teams}};
  v["output"] = r.output.is_object() ? r.output : JsonValue::object();
  return v;
}

}  // namespace

JsonValue spec_body_to_value(const SpecBody& body) {
  return std::visit(
      [](const auto& b) -> JsonValue {
        using T = std::decay_t<decltype(b)>;
        if constexpr (std::is_same_v<T, LayerSpec>) {
          return layer_to_value(b);
        } else if constexpr (std::is_same_v<T, BundleSpec>) {
          return bundle_to_value(b);
        } else if constexpr (std::is_same_v<T, RouteSpec>) {
          return route_to_value(b);
        } else if constexpr (std::is_same_v<T, SettingsSpec>) {
          return std::visit([](const auto& s) { return write_value(s); }, b);
        } else {
          return write_value(b);
        }
      },
      body);
}

JsonValue spec_object_to_value(const SpecObject& object) {
  JsonValue v = JsonValue::object();
  v["apiVersion"] = "v1alpha1";
  v["kind"] = std::string(core::spec_kind_as_str(object.kind));
  v["metadata"] = metadata_to_value(object.metadata);
  v["spec"] = spec_body_to_value(object.spec);
  return v;
}

}  // namespace kl::spec
