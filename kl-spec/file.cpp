#include "kl-spec/file.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "kl-core/duration.hpp"
#include "kl-core/names.hpp"
#include "kl-core/quote.hpp"
#include "kl-core/utf8.hpp"
#include "kl-spec/canonical.hpp"
#include "kl-spec/comments.hpp"
#include "kl-spec/limits.hpp"

namespace kl::spec {

namespace {

using core::Diagnostic;
using core::JsonValue;
using Diagnostics = std::vector<Diagnostic>;

// Every local finding has level syntax and severity error and names the file.
class Findings {
 public:
  explicit Findings(std::string_view file) : file_(file) {}

  void add(std::string_view code, std::string message, std::optional<std::string_view> path = std::nullopt) {
    Diagnostic d = core::diagnostic_with_file(core::diagnostic_new(core::Level::Syntax, std::string(code),
                                                                   std::move(message)),
                                              file_);
    if (path) d = core::diagnostic_with_path(std::move(d), *path);
    list_.push_back(std::move(d));
  }
  Diagnostics& list() { return list_; }

 private:
  std::string_view file_;
  Diagnostics list_;
};

bool is_name_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }
bool is_id_char(char c) { return is_name_char(c) || c == '-'; }

template <class Pred>
bool all_of_nonempty(std::string_view s, Pred p) {
  return !s.empty() && std::all_of(s.begin(), s.end(), p);
}

std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  while (true) {
    const auto dot = s.find('.');
    parts.push_back(s.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    s.remove_prefix(dot + 1);
  }
}

const std::vector<std::string_view>& sections(core::AgentKind kind) {
  static const std::vector<std::string_view> telegraf{"inputs",     "outputs",      "processors",
                                                      "aggregators", "secretstores", "settings"};
  static const std::vector<std::string_view> elastic{"inputs", "settings"};
  static const std::vector<std::string_view> none;
  static const std::vector<std::string_view> vector{"sources", "transforms", "sinks", "enrichment_tables",
                                                    "settings"};
  switch (kind) {
    case core::AgentKind::Telegraf: return telegraf;
    case core::AgentKind::ElasticAgent: return elastic;
    case core::AgentKind::KelvaneAgent: return none;
    case core::AgentKind::Vector: return vector;
  }
  return none;
}

bool duration_parses(std::string_view text) { return core::parse_duration(text).has_value(); }

bool label_ok(const std::string& key, const std::string& value) {
  return core::check_label_key(key).has_value() && core::check_label_value(value);
}

void check_layer(Findings& f, std::string_view path, const LayerSpec& layer) {
  check_instances(path, layer.agent_kind, layer.instances, f.list());
  for (const auto& [key, value] : layer.tags) {
    if (key.empty()) f.add("spec.invalid_tag", "empty tag key", "spec.tags");
  }
}

void check_route(Findings& f, const RouteSpec& route) {
  const JsonValue& out = route.output;
  if (route.agent_kind == core::AgentKind::ElasticAgent || route.agent_kind == core::AgentKind::KelvaneAgent) {
    const auto it = out.find("type");
    if (it == out.end() || !it->is_string()) {
      f.add("spec.invalid_route", "an elastic-agent route's output needs a type", "spec.output");
    }
    return;
  }
  const std::string_view section = route.agent_kind == core::AgentKind::Telegraf ? "outputs" : "sinks";
  bool ok = true;
  for (const auto& [key, value] : out.items()) {
    if (key != "plugin" && key != "options") ok = false;
  }
  const auto plugin = route_output_plugin(out);
  if (!plugin || !plugin->starts_with(std::string(section) + ".") ||
      !all_of_nonempty(std::string_view(*plugin).substr(section.size() + 1), is_name_char)) {
    ok = false;
  }
  if (!ok) {
    f.add("spec.invalid_route",
          "a " + std::string(core::agent_kind_as_str(route.agent_kind)) + " route's output is { plugin = \"" +
              std::string(section) + ".<plugin>\", options = { \u2026 } }",
          "spec.output");
  }
}

void check_journey(Findings& f, const Journey& j) {
  if (!duration_parses(j.interval)) f.add("spec.invalid_duration", "invalid duration " + core::quoted(j.interval), "spec.interval");
  const auto timeout = core::parse_duration(j.timeout);
  if (!timeout) {
    f.add("spec.invalid_duration", "invalid duration " + core::quoted(j.timeout), "spec.timeout");
  } else if (timeout->secs >= 61) {
    f.add("journey.timeout", "timeout is at most 60s", "spec.timeout");
  }
  if (j.script.size() > 262144) f.add("journey.script_size", "script is larger than 256 KiB", "spec.script");
  if (j.browser.has_value() == j.desktop.has_value()) {
    f.add("journey.target", "a journey has either browser or desktop", "spec");
  } else if (j.desktop) {
    if (core::trim_white_space(j.desktop->app).empty()) {
      f.add("journey.app", "desktop.app names the app to start", "spec.desktop.app");
    }
  } else if (!j.browser->start_url.starts_with("https://") && !j.browser->start_url.starts_with("http://")) {
    f.add("journey.start_url", "startUrl must be an http(s) URL", "spec.browser.startUrl");
  }
  for (const auto& [name, ref] : j.secrets) {
    const std::string path = "spec.secrets." + name;
    if (!core::check_object_name(core::SpecKind::Secret, name)) {
      f.add("journey.secret_name", "secret name " + core::quoted(name) + " must match [A-Za-z0-9_]+", path);
    }
    if (!core::check_object_name(core::SpecKind::Secret, ref.secret_ref)) {
      f.add("journey.secret_name", "secretRef " + core::quoted(ref.secret_ref) + " is not a Secret name", path);
    }
  }
}

void check_rollout(Findings& f, const RolloutPolicy& r) {
  if (r.stages.empty()) f.add("rollout.no_stages", "a RolloutPolicy needs at least one stage", "spec.stages");
  for (const auto& stage : r.stages) {
    if (stage.bake_time && !duration_parses(*stage.bake_time)) {
      f.add("spec.invalid_duration", "invalid bakeTime " + core::quoted(*stage.bake_time));
    }
  }
  for (const auto& ratio : {r.guardrails.min_in_sync_ratio, r.guardrails.max_health_regression,
                            r.guardrails.max_not_reporting}) {
    if (ratio && !(*ratio >= 0.0 && *ratio <= 1.0)) {
      f.add("rollout.guardrail_range", "guardrails are ratios between 0 and 1", "spec.guardrails");
    }
  }
}

void check_duration_field(Findings& f, const std::optional<std::string>& value, std::string_view name) {
  if (value && !duration_parses(*value)) {
    f.add("spec.invalid_duration", "invalid duration " + core::quoted(*value), "spec." + std::string(name));
  }
}

void check_render_level(Findings& f, const std::optional<std::uint32_t>& level) {
  if (level && *level == 0) f.add("settings.render_level", "renderLevel starts at 1", "spec.renderLevel");
}

void check_heartbeat(Findings& f, const std::optional<Heartbeat>& hb) {
  if (hb) check_duration_field(f, hb->interval, "heartbeat.interval");
}

void check_settings(Findings& f, const SettingsSpec& s) {
  std::visit(
      [&](const auto& b) {
        using T = std::decay_t<decltype(b)>;
        if constexpr (std::is_same_v<T, TelegrafSettings>) {
          check_duration_field(f, b.watch_interval, "watchInterval");
          check_heartbeat(f, b.heartbeat);
          check_render_level(f, b.render_level);
        } else if constexpr (std::is_same_v<T, ElasticSettings>) {
          check_duration_field(f, b.poll_timeout, "pollTimeout");
          check_render_level(f, b.render_level);
        } else if constexpr (std::is_same_v<T, VectorSettings>) {
          check_duration_field(f, b.poll_interval, "pollInterval");
          check_heartbeat(f, b.heartbeat);
          check_render_level(f, b.render_level);
        } else if constexpr (std::is_same_v<T, JourneySettings>) {
          check_render_level(f, b.render_level);
        } else if constexpr (std::is_same_v<T, RetentionSettings>) {
          check_duration_field(f, b.status_events, "statusEvents");
          check_duration_field(f, b.agent_logs, "agentLogs");
          check_duration_field(f, b.secret_deliveries, "secretDeliveries");
          check_duration_field(f, b.artifacts_unreferenced, "artifactsUnreferenced");
          check_duration_field(f, b.silent_agents, "silentAgents");
          if (b.silent_agents) {
            const auto d = core::parse_duration(*b.silent_agents);
            if (d && d->secs < 86400) {
              f.add("settings.silent_agents", "silentAgents " + core::quoted(*b.silent_agents) + " is shorter than 1d",
                    "spec.silentAgents");
            }
          }
        }
      },
      s);
}

void check_placement(Findings& f, const Placement& p) {
  if (p.label.size() != 1) f.add("placement.label", "label sets exactly one key", "spec.label");
  for (const auto& [key, value] : p.label) {
    if (!label_ok(key, value)) f.add("placement.label", "invalid label " + core::quoted(key), "spec.label");
  }
  if (p.grace && !duration_parses(*p.grace)) {
    f.add("spec.invalid_duration", "invalid grace " + core::quoted(*p.grace), "spec.grace");
  }
  if (p.spread && !core::check_label_key(*p.spread)) {
    f.add("placement.spread", "invalid spread key " + core::quoted(*p.spread), "spec.spread");
  }
}

void check_kind(Findings& f, std::string_view path, const SpecObject& object) {
  std::visit(
      [&](const auto& body) {
        using T = std::decay_t<decltype(body)>;
        if constexpr (std::is_same_v<T, LayerSpec>) {
          check_layer(f, path, body);
        } else if constexpr (std::is_same_v<T, BundleSpec>) {
          check_instances(path, body.agent_kind, body.instances, f.list());
        } else if constexpr (std::is_same_v<T, RouteSpec>) {
          check_route(f, body);
        } else if constexpr (std::is_same_v<T, Journey>) {
          check_journey(f, body);
        } else if constexpr (std::is_same_v<T, RolloutPolicy>) {
          check_rollout(f, body);
        } else if constexpr (std::is_same_v<T, SettingsSpec>) {
          check_settings(f, body);
        } else if constexpr (std::is_same_v<T, Placement>) {
          check_placement(f, body);
        }
      },
      object.spec);
}

Diagnostics single(std::string_view file, std::string_view code, std::string message,
                   std::optional<std::uint32_t> line = std::nullopt) {
  Findings f(file);
  f.add(code, std::move(message));
  f.list().back().line = line;
  return std::move(f.list());
}

}  // namespace

bool valid_key_segments(const std::vector<std::string_view>& segments) {
  return std::all_of(segments.begin(), segments.end(),
                     [](std::string_view s) { return all_of_nonempty(s, is_name_char); });
}

core::Result<void> check_instance_key(core::AgentKind kind, std::string_view key) {
  const auto parts = split_dots(key);
  const auto& allowed = sections(kind);
  if (std::find(allowed.begin(), allowed.end(), parts[0]) == allowed.end()) {
    return core::failf("instance key {}: section must be one of {}", core::quoted(key), fmt::join(allowed, ", "));
  }
  if (parts[0] == "settings") {
    const std::string_view second = kind == core::AgentKind::Vector ? "global" : "agent";
    const std::vector<std::string_view> rest(parts.begin() + std::min<std::ptrdiff_t>(2, static_cast<std::ptrdiff_t>(parts.size())), parts.end());
    if (parts.size() < 2 || parts[1] != second || !valid_key_segments(rest)) {
      return core::fail("instance key " + core::quoted(key) + ": settings keys are settings." + std::string(second) +
                        "[.<part>]");
    }
    return {};
  }
  if (kind == core::AgentKind::ElasticAgent) {
    if (parts.size() != 2 || !all_of_nonempty(parts[1], is_id_char)) {
      return core::fail("instance key " + core::quoted(key) + ": elastic-agent inputs are inputs.<id>");
    }
    return {};
  }
  const bool two = parts.size() == 2 && all_of_nonempty(parts[1], is_name_char);
  const bool three = parts.size() == 3 && all_of_nonempty(parts[1], is_name_char) && all_of_nonempty(parts[2], is_id_char);
  if (!two && !three) return core::fail("instance key " + core::quoted(key) + " must be <section>.<plugin>[.<name>]");
  return {};
}

void check_instances(std::string_view path, core::AgentKind kind, const Instances& instances, Diagnostics& diagnostics) {
  Findings f(path);
  for (const auto& [key, inst] : instances) {
    const std::string where = "spec.instances." + core::quoted(key);
    if (auto ok = check_instance_key(kind, key); !ok) f.add("spec.instance_key", ok.error().message(), where);
    if (inst.raw && key.starts_with("settings.")) f.add("spec.raw_settings", "settings instances cannot be raw", where);
    if (kind == core::AgentKind::ElasticAgent && key.starts_with("inputs.") && inst.ensure == Ensure::Present) {
      const auto it = inst.options.find("type");
      if (it != inst.options.end() && !it->is_string()) {
        f.add("elastic.input_type", "options.type must be a string", where);
      }
    }
  }
  for (auto& d : f.list()) diagnostics.push_back(std::move(d));
}

std::string_view spec_kind_directory(core::SpecKind kind) {
  switch (kind) {
    case core::SpecKind::Layer: return "layers/";
    case core::SpecKind::Bundle: return "bundles/";
    case core::SpecKind::Route: return "routes/";
    case core::SpecKind::Secret: return "secrets/";
    case core::SpecKind::Journey: return "journeys/";
    case core::SpecKind::RolloutPolicy: return "policies/rollout/";
    case core::SpecKind::ApprovalPolicy: return "policies/approval/";
    case core::SpecKind::Settings: return "settings/";
    case core::SpecKind::Placement: return "placements/";
  }
  return "";
}

bool is_valid_spec_path(std::string_view path) {
  if (path.size() < 5 || path.size() > 1024 || !path.ends_with(".toml") || path.starts_with('/')) return false;
  for (std::string_view rest = path;;) {
    const auto slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    if (segment.empty() || segment.starts_with('.')) return false;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  for (std::size_t pos = 0; pos < path.size();) {
    const auto byte = static_cast<unsigned char>(path[pos]);
    if (byte < 0x80) {
      if (byte < 0x20 || byte == '\\' || byte == 0x7F) return false;
      ++pos;
      continue;
    }
    const core::Utf8Step step = core::decode_utf8(path, pos);
    if (!step.valid) return false;
    const char32_t c = step.scalar;
    if (c < 0x20 || c == U'\\' || (c >= 0x7F && c <= 0x9F)) return false;
    pos += step.length;
  }
  return true;
}

std::expected<ValidatedSpec, Diagnostics> validate_spec_file(std::string_view path, std::string_view text) {
  if (!is_valid_spec_path(path)) return std::unexpected(single(path, "spec.invalid_path", "invalid spec path " + core::quoted(path)));
  auto document = parse_spec_toml(text);
  if (!document) {
    return std::unexpected(single(path, "spec.syntax", document.error().message, document.error().line));
  }
  auto object = read_spec_document(*document);
  if (!object) return std::unexpected(single(path, "spec.schema", object.error().message()));

  Findings f(path);
  const std::string kind_text(core::spec_kind_as_str(object->kind));
  const Metadata& md = object->metadata;
  if (!core::check_object_name(object->kind, md.name)) {
    f.add("spec.invalid_name", "invalid " + kind_text + " name " + core::quoted(md.name), "metadata.name");
  }
  if (!core::check_owner_slug(md.owner)) {
    f.add("spec.invalid_owner", "owner " + core::quoted(md.owner) + " is not a team slug", "metadata.owner");
  }
  const std::string_view dir = spec_kind_directory(object->kind);
  if (!path.starts_with(dir)) f.add("spec.wrong_directory", "a " + kind_text + " must live under " + std::string(dir));
  for (const auto& [key, value] : md.labels) {
    if (!label_ok(key, value)) f.add("spec.invalid_label", "invalid label " + core::quoted(key), "metadata.labels");
  }
  check_kind(f, path, *object);
  if (!f.list().empty()) {
    core::sort_diagnostics(f.list());
    return std::unexpected(std::move(f.list()));
  }
  const JsonValue value = spec_object_to_value(*object);
  std::string canonical = write_canonical_spec(value, object->kind, collect_spec_comments(text));
  return ValidatedSpec{std::string(path), std::move(*object), std::move(canonical)};
}

std::expected<std::string, Diagnostics> canonicalize_spec_file(std::string_view path, std::string_view text) {
  auto v = validate_spec_file(path, text);
  if (!v) return std::unexpected(std::move(v.error()));
  return std::move(v->canonical);
}

}  // namespace kl::spec
