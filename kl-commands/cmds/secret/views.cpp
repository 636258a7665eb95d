#include "kl-commands/cmds/secret/views.hpp"

#include <array>

#include <fmt/format.h>

#include "kl-commands/output/page.hpp"
#include "kl-commands/output/print.hpp"
#include "kl-commands/output/table.hpp"
#include "kl-commands/output/terminal.hpp"
#include "kl-core/json_util.hpp"

namespace kl::cmds {

using record::Output;
using core::JsonValue;

namespace {

constexpr std::array<output::Column, 6> kSecretColumns = {{
    {"NAME", "name"},
    {"OWNER", "owner"},
    {"CURRENT", "current_version"},
    {"MIN ASSURANCE", "min_assurance"},
    {"SPEC REFS", "/referenced_by/spec_objects"},
    {"AGENTS", "/referenced_by/agents"},
}};

// TIME reads "ts", which is no "_at" key: it is shown in full.
constexpr std::array<output::Column, 6> kDeliveryColumns = {{
    {"TIME", "ts"},
    {"VERSION", "version"},
    {"HOST", "host"},
    {"AGENT", "agent_id"},
    {"CHANNEL", "channel"},
    {"ASSURANCE", "assurance"},
}};

constexpr std::array<output::Column, 5> kVersionColumns = {{
    {"VERSION", "version"},
    {"STATE", "state"},
    {"BY", "created_by"},
    {"AT", "created_at"},
    {"COMMENT", "comment"},
}};

}  // namespace

core::Result<void> print_secrets(const Output& out, const JsonValue& listing) {
  return output::print_listing(out, listing, kSecretColumns);
}

core::Result<void> print_secret(const Output& out, const JsonValue& secret) {
  if (out.json) return output::print_json(out, secret);
  const JsonValue& referenced_by = core::json_member_or_null(secret, "referenced_by");
  const output::DetailLine details[] = {
      {"name", output::field_cell(secret, "name")},
      {"owner", output::field_cell(secret, "owner")},
      {"description", output::field_cell(secret, "description")},
      {"min assurance", output::field_cell(secret, "min_assurance")},
      {"grant", output::field_cell(secret, "grant")},
      {"current version", output::field_cell(secret, "current_version")},
      {"referenced by", output::field_cell(referenced_by, "spec_objects")},
      {"agents", output::field_cell(referenced_by, "agents")},
  };
  output::Page page(out);
  page.details(details).text("\n").items_table(core::json_member_or_null(secret, "versions"), kVersionColumns);
  return page.finish();
}

core::Result<void> print_secret_written(const Output& out, const JsonValue& answer, std::string_view name) {
  if (out.json) return output::print_json(out, answer);
  std::string line = fmt::format("{}: version {} written", name, output::field_cell(answer, "version"));
  return output::print_stdout(out, output::for_stdout(out, line) + "\n");
}

output::ItemTable secret_delivery_table() { return output::columns_table(kDeliveryColumns); }

core::Result<void> print_secret_deliveries(const Output& out, const JsonValue& listing) {
  return output::print_listing(out, listing, secret_delivery_table());
}

}  // namespace kl::cmds
