#pragma once
// The configuration file of contexts, "config.toml":
//
//   current = "prod"
//
//   [contexts.prod]
//   server = "https://kelvane.example.com"
//   token = "…"
//   ca_cert = "/etc/kelvane/ca.pem"
//
// It holds API tokens, so it is created with mode 0600 and always replaced as
// a whole (temporary sibling, then rename). It is read with the spec library's
// TOML reader (within the limits of a spec file) and written by
// `config_to_toml`, which knows only these keys and uses the spec library's
// TOML string writer. Keys this program
// does not know are ignored when reading and not written back.

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "kl-core/error.hpp"

namespace kelvactl {

struct Context {
  std::string server;
  std::optional<std::string> token;
  std::optional<std::string> ca_cert;  // path of a PEM file of extra roots
  bool operator==(const Context&) const = default;
};

struct Config {
  std::optional<std::string> current;
  std::map<std::string, Context> contexts;  // by name, written in name order
  bool operator==(const Config&) const = default;
};

// Looks up an environment variable; an empty value counts as unset.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// KELVACTL_CONFIG (joined to `cwd` when relative), else
// $XDG_CONFIG_HOME/kelvactl/config.toml (an absolute XDG_CONFIG_HOME only),
// else $HOME/.config/kelvactl/config.toml; nothing when none of them is set.
std::optional<std::filesystem::path> config_path(const EnvLookup& env, const std::filesystem::path& cwd);

// The parsed file; a file that does not exist is an empty configuration.
kl::core::Result<Config> load_config(const std::filesystem::path& path);
// The file's text.
std::string config_to_toml(const Config& config);
// Creates the directory when needed and replaces the file atomically (0600).
kl::core::Result<void> save_config(const std::filesystem::path& path, const Config& config);

}  // namespace kelvactl
