#pragma once
// Where the plug-in commands get their module: the agent version (given, or
// the one most of the tenant's agents of the kind run) and the module's bytes
// from the server's catalog, kept content-addressed in the cache directory.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "kl-commands/record/output.hpp"
#include "kl-core/error.hpp"
#include "kl-core/json.hpp"

namespace kl::cmds::tools {

// One group of an agents summary grouped by version: its count (0 when it is
// not an integer in the signed 64-bit range) and its version ("key"."version";
// nothing when that is missing, not a text or empty).
std::optional<std::pair<std::int64_t, std::string>> read_version_count(const core::JsonValue& group);

// The fold step over the groups: a later pair wins with a larger count, or
// with an equal count and a version text that is not smaller byte by byte
// (so 1.9.0 wins over 1.10.0: versions compare as text).
void max_version_count(std::optional<std::pair<std::int64_t, std::string>>& best,
                       std::pair<std::int64_t, std::string> pair);

// GET "/api/v1/agents/summary?kind={kind}&group_by=version" and the version of
// its largest group; "no {kind} agents to take the version from; give
// --version" when no group qualifies.
core::Result<std::string> most_common_agent_version(const record::Output& out, std::string_view kind);

// The SHA-256 digest of the bytes as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

// The module directory: "wasm" under the cache directory, and "compiled" in it.
std::filesystem::path module_dir(const record::Output& out);
std::filesystem::path compiled_dir(const record::Output& out);

// The bytes of the module `module` of agent kind and version: GET
// "/api/v1/catalog/{kind}/{version}/wasm/{module}", conditional on the copy
// the pointer file "{kind}-{version}-{module}.sha256" names; a 304 reuses that
// copy, a 200 is stored as "{sha256}.wasm" and becomes the pointer; when the
// server cannot be reached the cached copy is used, with the line "offline
// ({message}); using the cached module" on standard error. A cached file is
// used only while its content matches its name.
core::Result<std::string> fetch_plugin_module(std::string_view kind, std::string_view version,
                                              std::string_view module, const record::Output& out);

}  // namespace kl::cmds::tools
