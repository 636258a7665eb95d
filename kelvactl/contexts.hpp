#pragma once
// The login and context commands, which the top-level run carries out itself,
// and the resolution of server, token and CA for every other command.

#include <optional>
#include <string>

#include "kelvactl/config.hpp"
#include "kelvactl/http_transport.hpp"
#include "kelvactl/run.hpp"
#include "kl-commands/grammar/cli.hpp"
#include "kl-commands/record/output.hpp"

namespace kelvactl {

// Server, token and CA roots for a command: the environment over the chosen
// context (--context, else KELVACTL_CONTEXT, else the file's current one).
kl::core::Result<TransportSettings> resolve_settings(const Process& process,
                                                     const std::optional<std::string>& context_flag);

kl::record::CommandResult run_login(const Process& process, const kl::grammar::LoginArgs& args,
                                 kl::record::Output& out);
kl::record::CommandResult run_context(const Process& process, const kl::grammar::ContextCommand& command,
                                   const std::optional<std::string>& context_flag, const kl::record::Output& out);

// The server URL without trailing "/": http or https, no query or fragment.
kl::core::Result<std::string> check_server_url(std::string server);

// The host name of a server URL (the default context name at login).
kl::core::Result<std::string> server_host_name(const std::string& server);

}  // namespace kelvactl
