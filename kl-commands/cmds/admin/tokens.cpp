// API tokens and enrollment tokens. A token the server issues is printed
// once: in table mode alone on standard output with a notice on standard
// error, under -o json as the whole answer and nothing on standard error.

#include <fmt/format.h>

#include "kl-commands/api/encode.hpp"
#include "kl-commands/api/hosts.hpp"
#include "kl-commands/api/request.hpp"
#include "kl-commands/cmds/admin/admin.hpp"
#include "kl-commands/cmds/admin/common.hpp"
#include "kl-commands/cmds/admin/resolve.hpp"
#include "kl-commands/cmds/admin/views.hpp"
#include "kl-commands/cmds/input.hpp"
#include "kl-commands/output/print.hpp"
#include "kl-commands/output/table.hpp"
#include "kl-commands/output/terminal.hpp"
#include "kl-core/json_util.hpp"

namespace kl::cmds::admin {

using record::CommandResult;
using record::done;
using record::Output;
using core::JsonValue;

namespace {

constexpr std::string_view kTokens = "/api/v1/tokens";
constexpr std::string_view kEnrollmentTokens = "/api/v1/enrollment-tokens";
constexpr std::string_view kServiceAccounts = "/api/v1/service-accounts";

// The answer's "token" and a newline on standard output (an empty line when
// there is none), then, only when that was written, "{what} {name} ({id}):
// {notice}" on standard error with the answer's name and id cells.
CommandResult print_token_once(const Output& out, const JsonValue& answer, std::string_view what,
                               std::string_view notice) {
  const std::string* token = core::json_string_member(answer, "token");
  if (auto written = output::print_stdout_line(out, output::for_stdout(out, token != nullptr ? *token : ""));
      !written) {
    return std::unexpected(std::move(written).error());
  }
  output::print_stderr_line(out, fmt::format("{} {} ({}): {}", what,
                                             output::for_stderr(out, output::field_cell(answer, "name")),
                                             output::for_stderr(out, output::field_cell(answer, "id")), notice));
  return 0;
}

struct RunToken {
  const Output& out;

  CommandResult operator()(const grammar::token::List&) const {
    return show_first_page(out, kTokens, print_tokens);
  }

  CommandResult operator()(const grammar::token::Create& a) const {
    if (auto open = output::require_stdout_for_token(out); !open) return std::unexpected(std::move(open).error());
    JsonValue owner;  // the caller without --service-account
    if (a.service_account) {
      auto id = resolve_id_by_field(out, kServiceAccounts, "name", *a.service_account);
      if (!id) return std::unexpected(std::move(id).error());
      owner = *id;
    }
    JsonValue body = {{"expires_at", core::text_or_null(a.expires)}, {"name", a.name}, {"service_account_id", owner}};
    if (!a.roles.empty()) body["roles"] = core::strings_to_json_array(a.roles);
    auto created = api::api_post_json(out, kTokens, body);
    if (!created) return std::unexpected(std::move(created).error());
    if (out.json) return done(output::print_json(out, *created));
    return print_token_once(out, *created, "token", "shown once, store it now");
  }

  CommandResult operator()(const grammar::token::Revoke& a) const {
    auto path = api::path_with_segment(kTokens, a.id);
    if (!path) return std::unexpected(std::move(path).error());
    auto revoked = api::api_delete(out, *path);
    if (!revoked) return std::unexpected(std::move(revoked).error());
    return print_done(out, nullptr, "revoked token " + a.id);
  }
};

// The answer with "install" set to the instructions. An answer that cannot
// take the key (neither an object nor empty) is kept whole beside them:
// {"answer": ..., "install": ...}.
JsonValue with_install(const JsonValue& answer, const std::string& instructions) {
  if (answer.is_null()) return JsonValue{{"install", instructions}};
  if (!answer.is_object()) return JsonValue{{"answer", answer}, {"install", instructions}};
  JsonValue copy = answer;
  copy["install"] = instructions;
  return copy;
}

struct RunEnrollmentToken {
  const Output& out;

  CommandResult operator()(const grammar::enrollment_token::List&) const {
    return show_first_page(out, kEnrollmentTokens, print_enrollment_tokens);
  }

  CommandResult operator()(const grammar::enrollment_token::Create& a) const {
    if (auto open = output::require_stdout_for_token(out); !open) return std::unexpected(std::move(open).error());
    auto labels = parse_key_values(a.labels);
    if (!labels) return std::unexpected(std::move(labels).error());
    const std::string_view kind = core::agent_kind_as_str(a.kind);
    JsonValue body = {{"agent_kind", kind},
                      {"expires_at", core::text_or_null(a.expires)},
                      {"host_kind", core::text_or_null(a.host_kind)},
                      {"labels", JsonValue(*labels)},
                      {"max_uses", a.max_uses ? JsonValue(*a.max_uses) : JsonValue()},
                      {"mode", core::text_or_null(a.mode)},
                      {"name", a.name},
                      {"requires_approval", a.requires_approval}};
    auto created = api::api_post_json(out, kEnrollmentTokens, body);
    if (!created) return std::unexpected(std::move(created).error());
    const std::optional<std::string> server = out.client ? out.client->server_url() : std::nullopt;
    const std::string instructions =
        api::enrollment_instructions(kind, server ? api::agent_url_from_server(*server) : std::string());
    if (out.json) return done(output::print_json(out, with_install(*created, instructions)));
    // The instructions end with a line ending, and the notice adds one more.
    return print_token_once(out, *created, "enrollment token", "shown once\n\n" + instructions);
  }

  // The line names the id revoked, not the typed name.
  CommandResult operator()(const grammar::enrollment_token::Revoke& a) const {
    auto revoked = delete_by_field(out, kEnrollmentTokens, "name", a.id);
    if (!revoked) return std::unexpected(std::move(revoked).error());
    return print_done(out, nullptr, "revoked enrollment token " + *revoked);
  }
};

}  // namespace

CommandResult run_token(const grammar::TokenCommand& args, const Output& out) {
  return std::visit(RunToken{out}, args);
}

CommandResult run_enrollment_token(const grammar::EnrollmentTokenCommand& args, const Output& out) {
  return std::visit(RunEnrollmentToken{out}, args);
}

}  // namespace kl::cmds::admin
