#pragma once
// The document model of every spec kind, its readers from the document value
// and its value builders for the canonical writer.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kl-core/error.hpp"
#include "kl-core/json.hpp"
#include "kl-core/kinds.hpp"
#include "kl-core/selector.hpp"
#include "kl-spec/records.hpp"
#include "kl-spec/version_req.hpp"

namespace kl::spec {

// ---- instances ----------------------------------------------------------------

enum class Ensure : std::uint8_t { Present, Absent };
enum class MergeDirective : std::uint8_t { Append, Replace, Remove };

// Non-empty list of segments; maps of paths order them segment by segment.
using MergePath = std::vector<std::string>;

struct Instance {
  Ensure ensure = Ensure::Present;
  core::JsonValue options = core::JsonValue::object();  // copied as read
  std::map<MergePath, MergeDirective> merge;
  std::optional<std::string> raw;
  std::optional<std::string> notes;
  bool operator==(const Instance&) const = default;
};

// Instance key (as written) -> instance, in byte order of the keys.
using Instances = std::map<std::string, Instance>;

// The value's table, or "expected a table" / "unknown field {}" for the first
// key in byte order that `allowed` does not hold.
core::Result<const core::JsonValue*> check_known_keys(const core::JsonValue& value,
                                                      const std::vector<std::string_view>& allowed);
core::Result<Instances> read_instances(const core::JsonValue* value);
std::string instance_key_hint(const core::JsonValue& value, std::string_view key, std::string_view text);
core::Result<MergePath> parse_merge_path(std::string_view text);
std::string merge_path_to_string(const MergePath& path);
core::JsonValue instances_to_value(const Instances& instances);

// ---- Layer, Bundle, Route -------------------------------------------------------

struct AgentVersions {
  std::string text;  // as written
  VersionReq requirement;
  bool operator==(const AgentVersions&) const = default;
};

struct LayerSpec {
  std::int64_t precedence = 0;
  core::AgentKind agent_kind = core::AgentKind::Telegraf;
  std::optional<AgentVersions> agent_versions;
  std::vector<std::string> bundles;
  std::vector<std::string> routes;
  core::Selector selector;
  std::map<std::string, std::string> tags;
  Instances instances;
  bool operator==(const LayerSpec&) const = default;
};

struct BundleSpec {
  core::AgentKind agent_kind = core::AgentKind::Telegraf;
  Instances instances;
  bool operator==(const BundleSpec&) const = default;
};

// The route's output table as read (an object); checked by validation.
using RouteOutput = core::JsonValue;

struct RouteSpec {
  core::AgentKind agent_kind = core::AgentKind::Telegraf;
  std::vector<std::string> teams;
  RouteOutput output = core::JsonValue::object();
  bool operator==(const RouteSpec&) const = default;
};

core::Result<LayerSpec> read_layer_body(const core::JsonValue& spec);
core::Result<BundleSpec> read_bundle_body(const core::JsonValue& spec);
core::Result<RouteSpec> read_route_body(const core::JsonValue& spec);
core::Result<core::AgentKind> read_agent_kind_key(const core::JsonValue& table);
core::Result<AgentVersions> read_agent_versions(std::string_view text);
core::Result<std::vector<std::string>> read_name_list(const core::JsonValue& table, std::string_view key);
// The output's "plugin" entry when it is a text.
std::optional<std::string> route_output_plugin(const RouteOutput& output);

// ---- documents ------------------------------------------------------------------

using SettingsSpec = std::variant<TelegrafSettings, ElasticSettings, VectorSettings, JourneySettings,
                                  RetentionSettings, AssistantSettings>;

// One alternative per SpecKind, in SpecKind order.
using SpecBody = std::variant<LayerSpec, BundleSpec, RouteSpec, Secret, Journey, RolloutPolicy, ApprovalPolicy,
                              SettingsSpec, Placement>;

struct SpecObject {
  core::SpecKind kind = core::SpecKind::Layer;
  Metadata metadata;
  SpecBody spec;
  bool operator==(const SpecObject&) const = default;
};

// The metadata names of the six Settings objects.
inline constexpr std::array<std::string_view, 6> SETTINGS_NAMES{"telegraf", "elastic-agent", "vector",
                                                                 "journeys", "retention",     "assistant"};

// Header, metadata and body of a document value; the first failure as its text.
core::Result<SpecObject> read_spec_document(const core::JsonValue& document);
core::Result<SpecBody> read_spec_body(core::SpecKind kind, std::string_view name, const core::JsonValue& spec);

// The document value the canonical writer takes: exactly the fields the model keeps.
core::JsonValue spec_object_to_value(const SpecObject& object);
core::JsonValue spec_body_to_value(const SpecBody& body);

}  // namespace kl::spec
