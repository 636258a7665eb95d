#pragma once
// Local validation of one spec file: its path and text become the object with
// its canonical text, or a stably sorted list of coded diagnostics. Pure: no
// file is read or written.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "kl-core/diagnostic.hpp"
#include "kl-spec/objects.hpp"

namespace kl::spec {

struct ValidatedSpec {
  std::string path;  // as the caller gave it
  SpecObject object;
  std::string canonical;  // the canonical TOML text, comments kept
};

std::expected<ValidatedSpec, std::vector<core::Diagnostic>> validate_spec_file(std::string_view path,
                                                                                std::string_view text);

// The canonical text of a valid file, or its diagnostics.
std::expected<std::string, std::vector<core::Diagnostic>> canonicalize_spec_file(std::string_view path,
                                                                                 std::string_view text);

// A relative path ending in ".toml", at most 1024 bytes, without empty or
// dot-led segments, backslashes or control characters.
bool is_valid_spec_path(std::string_view path);

// The directory a file of the kind must live under ("layers/", …).
std::string_view spec_kind_directory(core::SpecKind kind);

// The instance checks of a Layer or Bundle, appended to `diagnostics`.
void check_instances(std::string_view path, core::AgentKind kind, const Instances& instances,
                     std::vector<core::Diagnostic>& diagnostics);

// Success, or the message of a refused instance key.
core::Result<void> check_instance_key(core::AgentKind kind, std::string_view key);

// True when every text is non-empty and only a-z, 0-9 and "_".
bool valid_key_segments(const std::vector<std::string_view>& segments);

}  // namespace kl::spec
