#include "kl-spec/records.hpp"

namespace kl::spec {

namespace {
constexpr auto Req = Presence::Required;
constexpr auto Opt = Presence::Optional;
constexpr auto Always = Written::Always;
constexpr auto Present = Written::WhenPresent;
constexpr auto NotEmpty = Written::WhenNotEmpty;
}  // namespace

// `labels` is written only when there is a label.
template <>
const RecordDeclaration<Metadata>& record_declaration<Metadata>() {
  static const RecordDeclaration<Metadata> d{"Metadata",
                                             {field<&Metadata::name, Req>("name"),
                                              field<&Metadata::owner, Req>("owner"),
                                              field<&Metadata::description, Opt, Present>("description"),
                                              field<&Metadata::labels, Opt, NotEmpty>("labels")}};
  return d;
}

template <>
const RecordDeclaration<SecretConstraints>& record_declaration<SecretConstraints>() {
  static const RecordDeclaration<SecretConstraints> d{
      "SecretConstraints",
      {field<&SecretConstraints::charset>("charset"),
       field<&SecretConstraints::max_length, Opt, Present>("maxLength")}};
  return d;
}

template <>
const RecordDeclaration<Secret>& record_declaration<Secret>() {
  static const RecordDeclaration<Secret> d{"Secret",
                                           {field<&Secret::min_assurance>("minAssurance"),
                                            field<&Secret::grant, Req>("grant"),
                                            field<&Secret::constraints, Opt, Present>("constraints")}};
  return d;
}

template <>
const RecordDeclaration<Viewport>& record_declaration<Viewport>() {
  static const RecordDeclaration<Viewport> d{
      "Viewport", {field<&Viewport::width, Req>("width"), field<&Viewport::height, Req>("height")}};
  return d;
}

template <>
const RecordDeclaration<Browser>& record_declaration<Browser>() {
  static const RecordDeclaration<Browser> d{"Browser",
                                            {field<&Browser::start_url, Req>("startUrl"),
                                             field<&Browser::allow_hosts>("allowHosts"),
                                             field<&Browser::viewport, Opt, Present>("viewport")}};
  return d;
}

template <>
const RecordDeclaration<Desktop>& record_declaration<Desktop>() {
  static const RecordDeclaration<Desktop> d{"Desktop", {field<&Desktop::app, Req>("app")}};
  return d;
}

template <>
const RecordDeclaration<SecretRef>& record_declaration<SecretRef>() {
  static const RecordDeclaration<SecretRef> d{"SecretRef", {field<&SecretRef::secret_ref, Req>("secretRef")}};
  return d;
}

template <>
const RecordDeclaration<Journey>& record_declaration<Journey>() {
  static const RecordDeclaration<Journey> d{"Journey",
                                            {field<&Journey::interval, Req>("interval"),
                                             field<&Journey::timeout, Req>("timeout"),
                                             field<&Journey::selector, Req>("selector"),
                                             field<&Journey::browser, Opt, Present>("browser"),
                                             field<&Journey::desktop, Opt, Present>("desktop"),
                                             field<&Journey::secrets, Opt, NotEmpty>("secrets"),
                                             field<&Journey::script, Req>("script"),
                                             field<&Journey::evidence>("evidence")}};
  return d;
}

template <>
const RecordDeclaration<AppliesTo>& record_declaration<AppliesTo>() {
  static const RecordDeclaration<AppliesTo> d{"AppliesTo", {field<&AppliesTo::agent_kinds, Req>("agentKinds")}};
  return d;
}

template <>
const RecordDeclaration<Stage>& record_declaration<Stage>() {
  static const RecordDeclaration<Stage> d{"Stage",
                                          {field<&Stage::name, Req>("name"),
                                           field<&Stage::selector, Req>("selector"),
                                           field<&Stage::bake_time, Opt, Present>("bakeTime")}};
  return d;
}

template <>
const RecordDeclaration<Guardrails>& record_declaration<Guardrails>() {
  static const RecordDeclaration<Guardrails> d{
      "Guardrails",
      {field<&Guardrails::min_in_sync_ratio, Opt, Present>("minInSyncRatio"),
       field<&Guardrails::max_health_regression, Opt, Present>("maxHealthRegression"),
       field<&Guardrails::max_not_reporting, Opt, Present>("maxNotReporting")}};
  return d;
}

// `guardrails` is written always, as an empty table when no limit is set.
template <>
const RecordDeclaration<RolloutPolicy>& record_declaration<RolloutPolicy>() {
  static const RecordDeclaration<RolloutPolicy> d{"RolloutPolicy",
                                                  {field<&RolloutPolicy::applies_to, Req>("appliesTo"),
                                                   field<&RolloutPolicy::stages, Req>("stages"),
                                                   field<&RolloutPolicy::guardrails>("guardrails")}};
  return d;
}

template <>
const RecordDeclaration<ApprovalPolicy>& record_declaration<ApprovalPolicy>() {
  static const RecordDeclaration<ApprovalPolicy> d{"ApprovalPolicy",
                                                   {field<&ApprovalPolicy::any_host, Req>("anyHost")}};
  return d;
}

template <>
const RecordDeclaration<Placement>& record_declaration<Placement>() {
  static const RecordDeclaration<Placement> d{"Placement",
                                              {field<&Placement::among, Req>("among"),
                                               field<&Placement::count, Req>("count"),
                                               field<&Placement::spread, Opt, Present>("spread"),
                                               field<&Placement::label, Req>("label"),
                                               field<&Placement::grace, Opt, Present>("grace")}};
  return d;
}

template <>
const RecordDeclaration<Heartbeat>& record_declaration<Heartbeat>() {
  static const RecordDeclaration<Heartbeat> d{"Heartbeat",
                                              {field<&Heartbeat::interval, Opt, Present>("interval"),
                                               field<&Heartbeat::log_level, Opt, Present>("logLevel"),
                                               field<&Heartbeat::log_limit, Opt, Present>("logLimit")}};
  return d;
}

template <>
const RecordDeclaration<HeartbeatStatus>& record_declaration<HeartbeatStatus>() {
  static const RecordDeclaration<HeartbeatStatus> d{"HeartbeatStatus",
                                                    {field<&HeartbeatStatus::fail, Opt, Present>("fail"),
                                                     field<&HeartbeatStatus::warn, Opt, Present>("warn")}};
  return d;
}

template <>
const RecordDeclaration<TelegrafSettings>& record_declaration<TelegrafSettings>() {
  static const RecordDeclaration<TelegrafSettings> d{
      "TelegrafSettings",
      {field<&TelegrafSettings::render_level, Opt, Present>("renderLevel"),
       field<&TelegrafSettings::watch_interval, Opt, Present>("watchInterval"),
       field<&TelegrafSettings::heartbeat, Opt, Present>("heartbeat"),
       field<&TelegrafSettings::status, Opt, Present>("status")}};
  return d;
}

template <>
const RecordDeclaration<ElasticSettings>& record_declaration<ElasticSettings>() {
  static const RecordDeclaration<ElasticSettings> d{
      "ElasticSettings",
      {field<&ElasticSettings::render_level, Opt, Present>("renderLevel"),
       field<&ElasticSettings::poll_timeout, Opt, Present>("pollTimeout")}};
  return d;
}

template <>
const RecordDeclaration<VectorSettings>& record_declaration<VectorSettings>() {
  static const RecordDeclaration<VectorSettings> d{
      "VectorSettings",
      {field<&VectorSettings::render_level, Opt, Present>("renderLevel"),
       field<&VectorSettings::poll_interval, Opt, Present>("pollInterval"),
       field<&VectorSettings::heartbeat, Opt, Present>("heartbeat")}};
  return d;
}

template <>
const RecordDeclaration<JourneySettings>& record_declaration<JourneySettings>() {
  static const RecordDeclaration<JourneySettings> d{
      "JourneySettings",
      {field<&JourneySettings::render_level, Opt, Present>("renderLevel"),
       field<&JourneySettings::metric_labels, Opt, NotEmpty>("metricLabels"),
       field<&JourneySettings::failed_runs_kept, Opt, Present>("failedRunsKept"),
       field<&JourneySettings::passed_runs_kept, Opt, Present>("passedRunsKept")}};
  return d;
}

template <>
const RecordDeclaration<RetentionSettings>& record_declaration<RetentionSettings>() {
  static const RecordDeclaration<RetentionSettings> d{
      "RetentionSettings",
      {field<&RetentionSettings::status_events, Opt, Present>("statusEvents"),
       field<&RetentionSettings::agent_logs, Opt, Present>("agentLogs"),
       field<&RetentionSettings::secret_deliveries, Opt, Present>("secretDeliveries"),
       field<&RetentionSettings::artifacts_unreferenced, Opt, Present>("artifactsUnreferenced"),
       field<&RetentionSettings::silent_agents, Opt, Present>("silentAgents")}};
  return d;
}

template <>
const RecordDeclaration<AssistantSettings>& record_declaration<AssistantSettings>() {
  static const RecordDeclaration<AssistantSettings> d{
      "AssistantSettings",
      {field<&AssistantSettings::default_model, Opt, Present>("defaultModel"),
       field<&AssistantSettings::prompt_addendum, Opt, Present>("promptAddendum")}};
  return d;
}

std::expected<Metadata, std::string> read_metadata(const core::JsonValue& value) {
  auto r = read_typed<Metadata>(value, false);
  if (!r) return std::unexpected(std::move(r.error().message));
  return std::move(*r);
}

core::JsonValue metadata_to_value(const Metadata& v) { return write_value(v); }
core::JsonValue secret_to_value(const Secret& v) { return write_value(v); }
core::JsonValue secret_constraints_to_value(const SecretConstraints& v) { return write_value(v); }
core::JsonValue journey_to_value(const Journey& v) { return write_value(v); }
core::JsonValue browser_to_value(const Browser& v) { return write_value(v); }
core::JsonValue viewport_to_json(const Viewport& v) { return write_value(v); }
core::JsonValue desktop_to_value(const Desktop& v) { return write_value(v); }
core::JsonValue secret_ref_to_value(const SecretRef& v) { return write_value(v); }
core::JsonValue rollout_policy_to_value(const RolloutPolicy& v) { return write_value(v); }
core::JsonValue applies_to_to_value(const AppliesTo& v) { return write_value(v); }
core::JsonValue stage_to_value(const Stage& v) { return write_value(v); }
core::JsonValue guardrails_to_value(const Guardrails& v) { return write_value(v); }
core::JsonValue approval_policy_to_value(const ApprovalPolicy& v) { return write_value(v); }
core::JsonValue placement_to_value(const Placement& v) { return write_value(v); }
core::JsonValue telegraf_settings_to_value(const TelegrafSettings& v) { return write_value(v); }
core::JsonValue elastic_settings_to_value(const ElasticSettings& v) { return write_value(v); }
core::JsonValue vector_settings_to_value(const VectorSettings& v) { return write_value(v); }
core::JsonValue journey_settings_to_value(const JourneySettings& v) { return write_value(v); }
core::JsonValue retention_settings_to_value(const RetentionSettings& v) { return write_value(v); }
core::JsonValue assistant_settings_to_value(const AssistantSettings& v) { return write_value(v); }
core::JsonValue heartbeat_to_value(const Heartbeat& v) { return write_value(v); }
core::JsonValue heartbeat_status_to_value(const HeartbeatStatus& v) { return write_value(v); }

}  // namespace kl::spec
