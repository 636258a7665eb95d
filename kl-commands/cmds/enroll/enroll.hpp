#pragma once
// `agent enroll telegraf|vector|helper`: enrolls this machine against the
// agent listener with an enrollment token (no API token, no login needed) and
// writes what the agent's service needs.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kl-commands/grammar/records.hpp"
#include "kl-commands/record/output.hpp"
#include "kl-core/error.hpp"
#include "kl-core/json.hpp"

namespace kl::cmds::enroll {

record::CommandResult run_agent_enroll(const record::Output& out, const grammar::EnrollArgs& args);

// The environment file of a Telegraf agent: the answer's "env" exactly as
// sent, or the token and instance lines built here.
core::Result<std::string> telegraf_env_text(const core::JsonValue& answer);
// The environment file of a helper: the agent listener URL, the token and the
// instance id. Each value is one line of a service's environment, so a value
// holding CR, LF or NUL fails ("the enrollment response's {member} holds a
// line break", "the agent URL holds a line break").
core::Result<std::string> helper_env_text(const core::JsonValue& answer, std::string_view agent_url);

// The path joined to the working directory, "." and ".." removed, as text.
std::optional<std::string> absolute_path_text(const std::filesystem::path& cwd,
                                              const std::optional<std::filesystem::path>& path);

// The credential an earlier --out file keeps: the first line that carries one
// decides, even when the credential there is empty. Nothing for a helper.
std::optional<std::string> kept_credential(grammar::EnrollKind kind, std::string_view text);

}  // namespace kl::cmds::enroll
