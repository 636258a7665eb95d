#pragma once
// The environment-defaults line that points the Vector service at its file.

#include <string>
#include <string_view>

namespace kl::core {

// "VECTOR_CONFIG=" + path + "\n".
std::string vector_config_env_line(std::string_view path);

}  // namespace kl::core
