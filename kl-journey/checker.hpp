#pragma once
// The journey script checker: compiles a script without running it and lints
// its tokens; one finding per line, none for a clean script.

#include <string>
#include <string_view>
#include <vector>

namespace kl::journey {

std::vector<std::string> check_journey_script(std::string_view script);

}  // namespace kl::journey
