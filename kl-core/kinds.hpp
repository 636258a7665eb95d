#pragma once
// The agent kinds and spec-object kinds, with their text forms.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kl-core/error.hpp"

namespace kl::core {

enum class AgentKind : std::uint8_t { Telegraf, ElasticAgent, KelvaneAgent, Vector };

enum class SpecKind : std::uint8_t {
  Layer,
  Bundle,
  Route,
  Secret,
  Journey,
  RolloutPolicy,
  ApprovalPolicy,
  Settings,
  Placement,
};

// Every value in its declared order (the order listings and help show).
inline constexpr std::array<AgentKind, 4> all_agent_kinds{
    AgentKind::Telegraf, AgentKind::ElasticAgent, AgentKind::KelvaneAgent, AgentKind::Vector};

inline constexpr std::array<SpecKind, 9> all_spec_kinds{
    SpecKind::Layer,          SpecKind::Bundle,   SpecKind::Route,
    SpecKind::Secret,         SpecKind::Journey,  SpecKind::RolloutPolicy,
    SpecKind::ApprovalPolicy, SpecKind::Settings, SpecKind::Placement};

// "telegraf", "elastic-agent", "kelvane-agent", "vector".
std::string_view agent_kind_as_str(AgentKind kind);
// The kind whose text equals `text` byte for byte; otherwise the error
// "unknown AgentKind {}" with the text in quoted form.
Result<AgentKind> agent_kind_from_str(std::string_view text);
// The texts of the kinds, in the same order (repeats kept): the agent kinds
// a request body carries as a list.
std::vector<std::string> agent_kind_names(std::span<const AgentKind> kinds);

// "Layer", "Bundle", … "Placement".
std::string_view spec_kind_as_str(SpecKind kind);
// Case-sensitive; otherwise the error "unknown SpecKind {}" (quoted form).
Result<SpecKind> spec_kind_from_str(std::string_view text);

}  // namespace kl::core
