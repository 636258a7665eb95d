#pragma once
// The answer of a command whose routine is not part of this build: an error,
// never a silent success.

#include <string_view>

#include "kl-commands/api/output.hpp"
#include "kl-core/error.hpp"

namespace kl::cmds {

inline api::CommandResult unavailable(std::string_view command) {
  return core::failf("{} is not available in this build", command);
}

}  // namespace kl::cmds
