#include "kl-core/vector_env.hpp"

namespace kl::core {

std::string vector_config_env_line(std::string_view path) {
  std::string line = "VECTOR_CONFIG=";
  line.append(path);
  line += '\n';
  return line;
}

}  // namespace kl::core
