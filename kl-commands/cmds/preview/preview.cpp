// Not built yet: every command of this area fails with
// "{command} is not available in this build".

#include "kl-commands/cmds/preview/preview.hpp"

#include "kl-commands/cmds/unavailable.hpp"

namespace kl::cmds::preview {

api::CommandResult run_validate(const grammar::ValidateArgs&, const api::Output&) {
  return unavailable("validate");
}

api::CommandResult run_render(const grammar::RenderArgs&, const api::Output&) {
  return unavailable("render");
}

api::CommandResult run_explain(const grammar::ExplainArgs&, const api::Output&) {
  return unavailable("explain");
}

api::CommandResult run_impact(const grammar::ImpactArgs&, const api::Output&) {
  return unavailable("impact");
}

}  // namespace kl::cmds::preview
