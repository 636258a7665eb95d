#pragma once
// What the working copy asks of the spec-document layer: the path rule of
// spec files, the canonical text of a valid file, and the number of findings
// of local validation.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kl::cmds {

// A relative path that may name a spec file: ends in ".toml", at most 1024
// bytes, no leading "/", no empty, "." or ".." segment, no segment starting
// with ".", no backslash and no control character.
bool is_spec_file_path(std::string_view path);

// The canonical text of a valid spec file, or nothing when it does not
// validate.
std::optional<std::string> canonical_spec_text(std::string_view path, std::string_view text);

// The number of diagnostics local validation reports for the file (0 when it
// is valid).
std::size_t spec_diagnostic_count(std::string_view path, std::string_view text);

}  // namespace kl::cmds
