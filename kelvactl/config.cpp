#include "kelvactl/config.hpp"

#include <fmt/format.h>

#include "kl-commands/output/print.hpp"
#include "kl-core/json_util.hpp"
#include "kl-io/fs.hpp"
#include "kl-spec/canonical.hpp"
#include "kl-spec/limits.hpp"

namespace kelvactl {
namespace {

namespace fs = std::filesystem;
using kl::core::Result;

// A file of contexts is a few KiB; it is read with the limits of a spec file.
constexpr std::size_t kMaxConfigBytes = kl::spec::MAX_SPEC_BYTES;

// Strings and keys are written by the spec library's TOML writer.
std::string toml_string(std::string_view text) { return kl::spec::write_toml_string(text); }
std::string toml_key(std::string_view key) { return kl::spec::toml_key_text(key); }

using kl::core::JsonValue;

Result<std::optional<std::string>> optional_string(const JsonValue& table, std::string_view key,
                                                   std::string_view where) {
  const JsonValue* node = kl::core::json_member(table, key);
  if (!node) return std::optional<std::string>{};
  if (!node->is_string()) return kl::core::failf("{}{} must be a string", where, key);
  return std::optional<std::string>(node->get<std::string>());
}

Result<Config> read_config(const JsonValue& root) {
  Config config;
  auto current = optional_string(root, "current", "");
  if (!current) return kl::core::fail(std::move(current).error());
  config.current = std::move(*current);
  const JsonValue* contexts = kl::core::json_member(root, "contexts");
  if (!contexts) return config;
  if (!contexts->is_object()) return kl::core::fail("contexts must be a table");
  for (const auto& [name, ctx] : contexts->items()) {
    const std::string where = fmt::format("contexts.{}.", toml_key(name));
    if (!ctx.is_object()) return kl::core::failf("contexts.{} must be a table", toml_key(name));
    auto server = optional_string(ctx, "server", where);
    if (!server) return kl::core::fail(std::move(server).error());
    if (!*server) return kl::core::failf("{}server is missing", where);
    auto token = optional_string(ctx, "token", where);
    if (!token) return kl::core::fail(std::move(token).error());
    auto ca = optional_string(ctx, "ca_cert", where);
    if (!ca) return kl::core::fail(std::move(ca).error());
    config.contexts[name] = Context{std::move(**server), std::move(*token), std::move(*ca)};
  }
  return config;
}

std::optional<std::string> absolute_env(const EnvLookup& env, const char* name) {
  auto v = env(name);
  if (!v || !fs::path(*v).is_absolute()) return std::nullopt;
  return v;
}

}  // namespace

std::optional<fs::path> config_path(const EnvLookup& env, const fs::path& cwd) {
  if (auto p = env("KELVACTL_CONFIG")) {
    fs::path path(*p);
    return path.is_absolute() ? path : cwd / path;
  }
  if (auto xdg = absolute_env(env, "XDG_CONFIG_HOME")) return fs::path(*xdg) / "kelvactl" / "config.toml";
  if (auto home = env("HOME")) return fs::path(*home) / ".config" / "kelvactl" / "config.toml";
  return std::nullopt;
}

Result<Config> load_config(const fs::path& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec) && !ec) return Config{};
  auto text = kl::io::read_file(path, kMaxConfigBytes);
  if (!text) return kl::core::fail(kl::output::reading_error(std::move(text).error(), path));
  // The project's own TOML reader, with the limits of spec files (far above
  // any file of contexts).
  auto root = kl::spec::parse_spec_toml(*text);
  if (!root) {
    const auto& e = root.error();
    auto error = e.line ? kl::core::Error::format("{} at line {}", e.message, *e.line) : kl::core::Error(e.message);
    return kl::core::fail(kl::output::reading_error(std::move(error), path));
  }
  return kl::output::with_reading_context(read_config(*root), path);
}

std::string config_to_toml(const Config& config) {
  std::string out;
  if (config.current) out += "current = " + toml_string(*config.current) + "\n";
  for (const auto& [name, ctx] : config.contexts) {
    if (!out.empty()) out += "\n";
    out += "[contexts." + toml_key(name) + "]\n";
    out += "server = " + toml_string(ctx.server) + "\n";
    if (ctx.token) out += "token = " + toml_string(*ctx.token) + "\n";
    if (ctx.ca_cert) out += "ca_cert = " + toml_string(*ctx.ca_cert) + "\n";
  }
  return out;
}

Result<void> save_config(const fs::path& path, const Config& config) {
  if (path.has_parent_path()) {
    if (auto made = kl::io::create_private_dir_all(path.parent_path()); !made) {
      return kl::core::fail(std::move(made).error().wrap("creating {}", path.parent_path().string()));
    }
  }
  return kl::output::with_writing_context(
      kl::io::write_file_atomic(path, config_to_toml(config), kl::io::AtomicWriteOptions::credential_file()), path);
}

}  // namespace kelvactl
