#pragma once
// One finding about a spec file: from local validation or read from an API answer.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kl::core {

enum class Level : std::uint8_t { Syntax, Spec, Schema, Sandbox };
enum class Severity : std::uint8_t { Error, Warning, Info };

struct Diagnostic {
  Level level = Level::Syntax;
  Severity severity = Severity::Error;
  std::string code;
  std::string message;
  std::optional<std::string> file;
  std::optional<std::string> path;
  std::optional<std::uint32_t> line;
  std::optional<std::string> host;
  std::optional<std::string> agent_kind;
  std::optional<std::string> agent_version;
  std::optional<std::string> artifact_hash;

  bool operator==(const Diagnostic&) const = default;
};

// "syntax", "spec", "schema", "sandbox".
std::string_view level_as_str(Level level);
// "error", "warning", "info".
std::string_view severity_as_str(Severity severity);

// Severity error, the given level, code and message, nothing else set.
Diagnostic diagnostic_new(Level level, std::string code, std::string message);
// The same for constant texts, which are copied.
Diagnostic diagnostic_new_str(Level level, std::string_view code, std::string_view message);
// The diagnostic with `file` (or `path`) set, replacing an earlier value.
Diagnostic diagnostic_with_file(Diagnostic diagnostic, std::string_view file);
Diagnostic diagnostic_with_path(Diagnostic diagnostic, std::string_view path);

// Stable sort by message, compared as unsigned bytes (a prefix first).
void sort_diagnostics(std::vector<Diagnostic>& diagnostics);

}  // namespace kl::core
