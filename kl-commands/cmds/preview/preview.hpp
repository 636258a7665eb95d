#pragma once
// The preview commands: validate, render, explain and impact.

#include "kl-commands/api/output.hpp"
#include "kl-commands/grammar/records.hpp"

namespace kl::cmds::preview {

api::CommandResult run_validate(const grammar::ValidateArgs& args, const api::Output& out);
api::CommandResult run_render(const grammar::RenderArgs& args, const api::Output& out);
api::CommandResult run_explain(const grammar::ExplainArgs& args, const api::Output& out);
api::CommandResult run_impact(const grammar::ImpactArgs& args, const api::Output& out);

}  // namespace kl::cmds::preview
