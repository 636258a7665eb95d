// Trust anchors and network zones. The client checks nothing about
// certificates or address ranges; the server judges them.

#include <fmt/format.h>

#include "kl-commands/api/request.hpp"
#include "kl-commands/cmds/admin/admin.hpp"
#include "kl-commands/cmds/admin/common.hpp"
#include "kl-commands/cmds/admin/views.hpp"
#include "kl-commands/cmds/input.hpp"
#include "kl-commands/output/table.hpp"
#include "kl-core/json_util.hpp"

namespace kl::cmds::admin {

using record::CommandResult;
using record::Output;
using core::JsonValue;

namespace {

constexpr std::string_view kTrustAnchors = "/api/v1/trust-anchors";
constexpr std::string_view kZones = "/api/v1/network-zones";

// The line names the id deleted, not the text typed.
CommandResult delete_named(const Output& out, std::string_view collection, std::string_view field,
                           std::string_view text, std::string_view what) {
  auto deleted = delete_by_field(out, collection, field, text);
  if (!deleted) return std::unexpected(std::move(deleted).error());
  return print_done(out, nullptr, fmt::format("deleted {} {}", what, *deleted));
}

struct RunTrustAnchor {
  const Output& out;

  CommandResult operator()(const grammar::trust_anchor::List&) const {
    return show_first_page(out, kTrustAnchors, print_trust_anchors);
  }

  // The CA file goes into a JSON text, so it must be UTF-8; its PEM is sent
  // unchanged, line endings and every block included.
  CommandResult operator()(const grammar::trust_anchor::Create& a) const {
    auto pem = read_file_text(joined_path(out, a.ca_file));
    if (!pem) return std::unexpected(std::move(pem).error());
    JsonValue body = {{"ca_pem", std::move(*pem)},
                      {"crl_url", core::text_or_null(a.crl_url)},
                      {"host_mapping", core::text_or_null(a.host_mapping)},
                      {"name", a.name}};
    auto created = api::api_post_json(out, kTrustAnchors, body);
    if (!created) return std::unexpected(std::move(created).error());
    return print_done(out, *created,
                      fmt::format("created trust anchor {} ({})", a.name, output::field_cell(*created, "id")));
  }

  CommandResult operator()(const grammar::trust_anchor::Delete& a) const {
    return delete_named(out, kTrustAnchors, "name", a.id, "trust anchor");
  }
};

struct RunZone {
  const Output& out;

  CommandResult operator()(const grammar::zone::List&) const {
    return show_first_page(out, kZones, print_zones);
  }

  // The line shows the range as the server stored it.
  CommandResult operator()(const grammar::zone::Create& a) const {
    auto labels = parse_key_values(a.labels);
    if (!labels) return std::unexpected(std::move(labels).error());
    auto created = api::api_post_json(out, kZones, {{"cidr", a.cidr}, {"labels", JsonValue(*labels)}});
    if (!created) return std::unexpected(std::move(created).error());
    return print_done(out, *created,
                      fmt::format("created zone {} ({})", output::field_cell(*created, "cidr"),
                                  output::field_cell(*created, "id")));
  }

  CommandResult operator()(const grammar::zone::Delete& a) const {
    return delete_named(out, kZones, "cidr", a.id, "zone");
  }
};

}  // namespace

CommandResult run_trust_anchor(const grammar::TrustAnchorCommand& args, const Output& out) {
  return std::visit(RunTrustAnchor{out}, args);
}

CommandResult run_zone(const grammar::ZoneCommand& args, const Output& out) {
  return std::visit(RunZone{out}, args);
}

}  // namespace kl::cmds::admin
