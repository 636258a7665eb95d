#include "kl-core/kinds.hpp"

#include "kl-core/quote.hpp"

namespace kl::core {

std::string_view agent_kind_as_str(AgentKind kind) {
  switch (kind) {
    case AgentKind::Telegraf: return "telegraf";
    case AgentKind::ElasticAgent: return "elastic-agent";
    case AgentKind::KelvaneAgent: return "kelvane-agent";
    case AgentKind::Vector: return "vector";
  }
  return "telegraf";
}

Result<AgentKind> agent_kind_from_str(std::string_view text) {
  for (AgentKind k : all_agent_kinds) {
    if (agent_kind_as_str(k) == text) return k;
  }
  return failf("unknown AgentKind {}", core::quoted(text));
}

std::vector<std::string> agent_kind_names(std::span<const AgentKind> kinds) {
  std::vector<std::string> names;
  names.reserve(kinds.size());
  for (AgentKind kind : kinds) names.emplace_back(agent_kind_as_str(kind));
  return names;
}

std::string_view spec_kind_as_str(SpecKind kind) {
  switch (kind) {
    case SpecKind::Layer: return "Layer";
    case SpecKind::Bundle: return "Bundle";
    case SpecKind::Route: return "Route";
    case SpecKind::Secret: return "Secret";
    case SpecKind::Journey: return "Journey";
    case SpecKind::RolloutPolicy: return "RolloutPolicy";
    case SpecKind::ApprovalPolicy: return "ApprovalPolicy";
    case SpecKind::Settings: return "Settings";
    case SpecKind::Placement: return "Placement";
  }
  return "Layer";
}

Result<SpecKind> spec_kind_from_str(std::string_view text) {
  for (SpecKind k : all_spec_kinds) {
    if (spec_kind_as_str(k) == text) return k;
  }
  return failf("unknown SpecKind {}", core::quoted(text));
}

}  // namespace kl::core
