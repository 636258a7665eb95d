#pragma once
// Trees of spec files: relative "/"-separated path to file text, in byte order
// of the paths; and the changes of one tree against another (no text for a
// deleted file).

#include <map>
#include <optional>
#include <string>

namespace kl::merge3 {

using Tree = std::map<std::string, std::string>;
using TreeChanges = std::map<std::string, std::optional<std::string>>;

}  // namespace kl::merge3
