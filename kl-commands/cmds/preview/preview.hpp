#pragma once
// The preview commands: validate, render, explain and impact.

#include <optional>
#include <string>
#include <string_view>

#include "kl-commands/grammar/records.hpp"
#include "kl-commands/record/output.hpp"
#include "kl-core/json.hpp"
#include "kl-core/kinds.hpp"

namespace kl::cmds::preview {

record::CommandResult run_validate(const grammar::ValidateArgs& args, const record::Output& out);
record::CommandResult run_render(const grammar::RenderArgs& args, const record::Output& out);
record::CommandResult run_explain(const grammar::ExplainArgs& args, const record::Output& out);
record::CommandResult run_impact(const grammar::ImpactArgs& args, const record::Output& out);

// The agent a render or explain is for, from one GET of the host:
// {"agent_id"} when no version is given and exactly one agent of the kind
// exists, else {"host", "agent_kind", "agent_version"}. Without a kind the
// host's agents must have exactly one kind.
core::Result<core::JsonValue> resolve_preview_target(std::string_view host, std::optional<core::AgentKind> kind,
                                                     const std::optional<std::string>& version,
                                                     const record::Output& out);

}  // namespace kl::cmds::preview
