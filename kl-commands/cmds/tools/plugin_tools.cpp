// Not built yet: every command of this area fails with
// "{command} is not available in this build".

#include "kl-commands/cmds/tools/plugin_tools.hpp"

#include "kl-commands/cmds/unavailable.hpp"

namespace kl::cmds::tools {

api::CommandResult run_telegraf_parse(const grammar::TelegrafParseArgs&, const api::Output&) {
  return unavailable("telegraf-parse");
}

api::CommandResult run_vector_vrl(const grammar::VectorVrlArgs&, const api::Output&) {
  return unavailable("vector-vrl");
}

}  // namespace kl::cmds::tools
