#pragma once
// One finding about a spec file: from local validation or read from an API answer.

#include <cstdint>
#include <optional>
#include <string>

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

}  // namespace kl::core
