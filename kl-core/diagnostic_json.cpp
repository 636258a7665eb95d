#include "kl-core/diagnostic_json.hpp"

namespace kl::core {

std::size_t diagnostic_field_from_name(std::string_view) { return diagnostic_field_ignore; }
Result<Severity> severity_from_value(const JsonValue&) { return fail("todo"); }
Result<Level> level_from_value(const JsonValue&) { return fail("todo"); }
Result<Severity> severity_from_map(const JsonValue&) { return fail("todo"); }
Result<Level> level_from_map(const JsonValue&) { return fail("todo"); }
Result<std::uint32_t> u32_from_value(const JsonValue&) { return fail("todo"); }
Result<Diagnostic> read_diagnostic(const JsonValue&) { return fail("todo"); }
Result<Diagnostic> read_diagnostic_seq(std::span<const JsonValue>) { return fail("todo"); }
Result<Diagnostic> diagnostic_from_json_value(const JsonValue&) { return fail("todo"); }
std::optional<Diagnostic> diagnostic_from_value(const JsonValue&) { return std::nullopt; }
std::vector<Diagnostic> collect_diagnostics(std::span<const JsonValue>) { return {}; }
std::vector<Diagnostic> diagnostics_from_value(const JsonValue&) { return {}; }
JsonValue level_to_json(Level level) { return std::string(level_as_str(level)); }
std::string format_diagnostic(const Diagnostic&) { return {}; }

}  // namespace kl::core
