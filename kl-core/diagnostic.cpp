#include "kl-core/diagnostic.hpp"

#include <algorithm>

namespace kl::core {

std::string_view level_as_str(Level level) {
  switch (level) {
    case Level::Syntax: return "syntax";
    case Level::Spec: return "spec";
    case Level::Schema: return "schema";
    case Level::Sandbox: return "sandbox";
  }
  return "syntax";
}

std::string_view severity_as_str(Severity severity) {
  switch (severity) {
    case Severity::Error: return "error";
    case Severity::Warning: return "warning";
    case Severity::Info: return "info";
  }
  return "error";
}

Diagnostic diagnostic_new(Level level, std::string code, std::string message) {
  Diagnostic d;
  d.level = level;
  d.severity = Severity::Error;
  d.code = std::move(code);
  d.message = std::move(message);
  return d;
}

Diagnostic diagnostic_new_str(Level level, std::string_view code, std::string_view message) {
  return diagnostic_new(level, std::string(code), std::string(message));
}

Diagnostic diagnostic_with_file(Diagnostic diagnostic, std::string_view file) {
  diagnostic.file = std::string(file);
  return diagnostic;
}

Diagnostic diagnostic_with_path(Diagnostic diagnostic, std::string_view path) {
  diagnostic.path = std::string(path);
  return diagnostic;
}

void sort_diagnostics(std::vector<Diagnostic>& diagnostics) {
  // std::string compares through char_traits<char>, which orders as unsigned bytes.
  std::stable_sort(diagnostics.begin(), diagnostics.end(),
                   [](const Diagnostic& a, const Diagnostic& b) { return a.message < b.message; });
}

}  // namespace kl::core
