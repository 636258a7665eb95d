// Stands in for the script checker until it joins this library: no findings.
#include "kl-journey/checker.hpp"

namespace kl::journey {

std::vector<std::string> check_journey_script(std::string_view) { return {}; }

}  // namespace kl::journey
