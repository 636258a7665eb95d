#pragma once
// The spec records read by declaration: metadata, the Secret, Journey,
// RolloutPolicy, ApprovalPolicy and Placement bodies, the six Settings bodies,
// and the records nested in them. Fields are listed in declaration order,
// which is the order of list forms, unknown-field messages and missing-field
// checks; member initialisers hold the values of absent defaulted fields.

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kl-core/kinds.hpp"
#include "kl-core/selector.hpp"
#include "kl-spec/typed.hpp"

namespace kl::spec {

struct Metadata {
  std::string name;
  std::string owner;
  std::optional<std::string> description;
  std::map<std::string, std::string> labels;
  bool operator==(const Metadata&) const = default;
};

enum class Charset : std::uint8_t { Any, Printable };
enum class Assurance : std::uint8_t { Low, High };

struct SecretConstraints {
  Charset charset = Charset::Any;
  std::optional<std::uint32_t> max_length;
  bool operator==(const SecretConstraints&) const = default;
};

struct Secret {
  Assurance min_assurance = Assurance::Low;
  core::Selector grant;
  std::optional<SecretConstraints> constraints;
  bool operator==(const Secret&) const = default;
};

struct Viewport {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Viewport&) const = default;
};

struct Browser {
  std::string start_url;
  std::vector<std::string> allow_hosts;
  std::optional<Viewport> viewport;
  bool operator==(const Browser&) const = default;
};

struct Desktop {
  std::string app;
  bool operator==(const Desktop&) const = default;
};

struct SecretRef {
  std::string secret_ref;
  bool operator==(const SecretRef&) const = default;
};

struct Journey {
  std::string interval;
  std::string timeout;
  core::Selector selector;
  std::optional<Browser> browser;
  std::optional<Desktop> desktop;
  std::map<std::string, SecretRef> secrets;
  std::string script;
  bool evidence = true;
  bool operator==(const Journey&) const = default;
};

struct AppliesTo {
  std::vector<core::AgentKind> agent_kinds;
  bool operator==(const AppliesTo&) const = default;
};

struct Stage {
  std::string name;
  core::Selector selector;
  std::optional<std::string> bake_time;
  bool operator==(const Stage&) const = default;
};

struct Guardrails {
  std::optional<double> min_in_sync_ratio;
  std::optional<double> max_health_regression;
  std::optional<double> max_not_reporting;
  bool operator==(const Guardrails&) const = default;
};

struct RolloutPolicy {
  AppliesTo applies_to;
  std::vector<Stage> stages;
  Guardrails guardrails;
  bool operator==(const RolloutPolicy&) const = default;
};

struct ApprovalPolicy {
  core::Selector any_host;
  bool operator==(const ApprovalPolicy&) const = default;
};

struct Placement {
  core::Selector among;
  std::uint32_t count = 0;
  std::optional<std::string> spread;
  std::map<std::string, std::string> label;
  std::optional<std::string> grace;
  bool operator==(const Placement&) const = default;
};

struct Heartbeat {
  std::optional<std::string> interval;
  std::optional<std::string> log_level;
  std::optional<std::uint32_t> log_limit;
  bool operator==(const Heartbeat&) const = default;
};

struct HeartbeatStatus {
  std::optional<std::string> fail;
  std::optional<std::string> warn;
  bool operator==(const HeartbeatStatus&) const = default;
};

struct TelegrafSettings {
  std::optional<std::uint32_t> render_level;
  std::optional<std::string> watch_interval;
  std::optional<Heartbeat> heartbeat;
  std::optional<HeartbeatStatus> status;
  bool operator==(const TelegrafSettings&) const = default;
};

struct ElasticSettings {
  std::optional<std::uint32_t> render_level;
  std::optional<std::string> poll_timeout;
  bool operator==(const ElasticSettings&) const = default;
};

struct VectorSettings {
  std::optional<std::uint32_t> render_level;
  std::optional<std::string> poll_interval;
  std::optional<Heartbeat> heartbeat;
  bool operator==(const VectorSettings&) const = default;
};

struct JourneySettings {
  std::optional<std::uint32_t> render_level;
  std::vector<std::string> metric_labels;
  std::optional<std::uint32_t> failed_runs_kept;
  std::optional<std::uint32_t> passed_runs_kept;
  bool operator==(const JourneySettings&) const = default;
};

struct RetentionSettings {
  std::optional<std::string> status_events;
  std::optional<std::string> agent_logs;
  std::optional<std::string> secret_deliveries;
  std::optional<std::string> artifacts_unreferenced;
  std::optional<std::string> silent_agents;
  bool operator==(const RetentionSettings&) const = default;
};

struct AssistantSettings {
  std::optional<std::string> default_model;
  std::optional<std::string> prompt_addendum;
  bool operator==(const AssistantSettings&) const = default;
};

template <>
struct EnumNames<Charset> {
  static constexpr std::array<std::string_view, 2> names{"any", "printable"};
};
template <>
struct EnumNames<Assurance> {
  static constexpr std::array<std::string_view, 2> names{"low", "high"};
};
template <>
struct EnumNames<core::AgentKind> {
  static constexpr std::array<std::string_view, 4> names{"telegraf", "elastic-agent", "kelvane-agent", "vector"};
};

#define KL_SPEC_RECORD(R)                 \
  template <>                             \
  inline constexpr bool is_record_v<R> = true; \
  template <>                             \
  const RecordDeclaration<R>& record_declaration<R>();

KL_SPEC_RECORD(Metadata)
KL_SPEC_RECORD(SecretConstraints)
KL_SPEC_RECORD(Secret)
KL_SPEC_RECORD(Viewport)
KL_SPEC_RECORD(Browser)
KL_SPEC_RECORD(Desktop)
KL_SPEC_RECORD(SecretRef)
KL_SPEC_RECORD(Journey)
KL_SPEC_RECORD(AppliesTo)
KL_SPEC_RECORD(Stage)
KL_SPEC_RECORD(Guardrails)
KL_SPEC_RECORD(RolloutPolicy)
KL_SPEC_RECORD(ApprovalPolicy)
KL_SPEC_RECORD(Placement)
KL_SPEC_RECORD(Heartbeat)
KL_SPEC_RECORD(HeartbeatStatus)
KL_SPEC_RECORD(TelegrafSettings)
KL_SPEC_RECORD(ElasticSettings)
KL_SPEC_RECORD(VectorSettings)
KL_SPEC_RECORD(JourneySettings)
KL_SPEC_RECORD(RetentionSettings)
KL_SPEC_RECORD(AssistantSettings)

#undef KL_SPEC_RECORD

// The metadata table, read without position tracking: a failure is the bare
// message.
std::expected<Metadata, std::string> read_metadata(const core::JsonValue& value);

// The record writers: each gives the record's value with the keys its
// declaration writes (all through the one generic `write_value`).
core::JsonValue metadata_to_value(const Metadata& v);
core::JsonValue secret_to_value(const Secret& v);
core::JsonValue secret_constraints_to_value(const SecretConstraints& v);
core::JsonValue journey_to_value(const Journey& v);
core::JsonValue browser_to_value(const Browser& v);
core::JsonValue viewport_to_json(const Viewport& v);
core::JsonValue desktop_to_value(const Desktop& v);
core::JsonValue secret_ref_to_value(const SecretRef& v);
core::JsonValue rollout_policy_to_value(const RolloutPolicy& v);
core::JsonValue applies_to_to_value(const AppliesTo& v);
core::JsonValue stage_to_value(const Stage& v);
core::JsonValue guardrails_to_value(const Guardrails& v);
core::JsonValue approval_policy_to_value(const ApprovalPolicy& v);
core::JsonValue placement_to_value(const Placement& v);
core::JsonValue telegraf_settings_to_value(const TelegrafSettings& v);
core::JsonValue elastic_settings_to_value(const ElasticSettings& v);
core::JsonValue vector_settings_to_value(const VectorSettings& v);
core::JsonValue journey_settings_to_value(const JourneySettings& v);
core::JsonValue retention_settings_to_value(const RetentionSettings& v);
core::JsonValue assistant_settings_to_value(const AssistantSettings& v);
core::JsonValue heartbeat_to_value(const Heartbeat& v);
core::JsonValue heartbeat_status_to_value(const HeartbeatStatus& v);

}  // namespace kl::spec
