// Assistant providers, the caller's tenant, and platform administration:
// tenants, catalog bundle import and platform audit events.

#include <fmt/format.h>

#include "kl-commands/api/encode.hpp"
#include "kl-commands/api/operation.hpp"
#include "kl-commands/api/request.hpp"
#include "kl-commands/cmds/admin/admin.hpp"
#include "kl-commands/cmds/admin/common.hpp"
#include "kl-commands/cmds/admin/resolve.hpp"
#include "kl-commands/cmds/admin/views.hpp"
#include "kl-commands/cmds/input.hpp"
#include "kl-commands/output/print.hpp"
#include "kl-core/json_util.hpp"

namespace kl::cmds::admin {

using record::CommandResult;
using record::done;
using record::Output;
using core::JsonValue;

namespace {

constexpr std::string_view kProviders = "/api/v1/assistant/providers";
constexpr std::string_view kTenants = "/api/v1/platform/tenants";

// Sends the request; the answer body as JSON, an empty or non-JSON body null.
core::Result<std::pair<record::ApiResponse, JsonValue>> send_for_json_or_null(const Output& out,
                                                                           const record::ApiRequest& request) {
  auto response = api::send_checked(out, request);
  if (!response) return core::fail(std::move(response).error());
  auto value = api::decode_json_answer_or_null(request, response->body);
  if (!value) return core::fail(std::move(value).error());
  return std::pair{std::move(*response), std::move(*value)};
}

struct RunProviders {
  const Output& out;

  CommandResult operator()(const grammar::providers::Get&) const {
    auto providers = api::api_get_json(out, kProviders);
    if (!providers) return std::unexpected(std::move(providers).error());
    return done(print_assistant_providers(out, *providers));
  }

  // A read-modify-write guarded by the list's entity tag: the PUT carries the
  // GET's "etag" as "if-match", exactly as received, and a 412 (someone
  // changed the list in between) ends the command without a retry.
  CommandResult operator()(const grammar::providers::Set& a) const {
    auto document = read_json_file(joined_path(out, a.file));
    if (!document) return std::unexpected(std::move(document).error());
    if (document->is_array()) *document = JsonValue{{"items", std::move(*document)}};
    auto current = api::send_checked(out, api::api_request_new(record::HttpMethod::Get, std::string(kProviders)));
    if (!current) return std::unexpected(std::move(current).error());
    record::ApiRequest put = api::set_json_body(api::api_request_new(record::HttpMethod::Put, std::string(kProviders)),
                                             *document);
    if (const std::string* etag = current->header("etag")) put = api::api_request_header(std::move(put), "if-match", *etag);
    auto sent = send_for_json_or_null(out, put);
    if (!sent) return std::unexpected(std::move(sent).error());
    const JsonValue& answer = sent->second;
    const JsonValue& items = core::json_member_or_null(answer, "items");
    const std::size_t count = items.is_array() ? items.size() : 0;
    return print_done(out, answer, fmt::format("set {} provider(s)", count));
  }
};

struct RunPlatformTenant {
  const Output& out;

  core::Result<std::string> tenant_path(std::string_view tenant) const {
    auto id = resolve_tenant_id(out, tenant);
    if (!id) return core::fail(std::move(id).error());
    return api::path_with_id(kTenants, *id);
  }

  CommandResult operator()(const grammar::platform_tenant::List&) const {
    return show_all_pages(out, kTenants, platform_tenant_table());
  }

  CommandResult operator()(const grammar::platform_tenant::Show& a) const {
    auto path = tenant_path(a.tenant);
    if (!path) return std::unexpected(std::move(path).error());
    auto tenant = api::api_get_json(out, *path);
    if (!tenant) return std::unexpected(std::move(tenant).error());
    return done(print_object_fields(out, *tenant));
  }

  // TENANT is looked up before FILE is read.
  CommandResult operator()(const grammar::platform_tenant::Update& a) const {
    auto path = tenant_path(a.tenant);
    if (!path) return std::unexpected(std::move(path).error());
    auto patch = read_json_file(joined_path(out, a.file));
    if (!patch) return std::unexpected(std::move(patch).error());
    auto updated = api::api_patch_json(out, *path, *patch);
    if (!updated) return std::unexpected(std::move(updated).error());
    return print_done(out, *updated, "updated tenant " + a.tenant);
  }

  // The deletion goes on on the server; the client does not wait for it.
  CommandResult operator()(const grammar::platform_tenant::Delete& a) const {
    auto path = tenant_path(a.tenant);
    if (!path) return std::unexpected(std::move(path).error());
    auto deleted = api::api_delete(out, *path);
    if (!deleted) return std::unexpected(std::move(deleted).error());
    return print_done(out, *deleted, "deleting tenant " + a.tenant);
  }
};

// A bundle is any bytes (a signed archive), sent as they are. A 202 with an
// operation id is waited for unless --no-wait; a waited import that ends in
// any state but "succeeded" is a failure, printed first under -o json:
// "catalog import {state}: {detail}".
CommandResult import_catalog_bundle(const Output& out, const grammar::platform_catalog::Import& a) {
  const std::filesystem::path file = joined_path(out, a.file);
  auto bundle = read_file_bytes(file);
  if (!bundle) return std::unexpected(std::move(bundle).error());
  record::ApiRequest request = api::api_request_header_str(
      api::api_request_new(record::HttpMethod::Post, "/api/v1/platform/catalog/bundles"), "content-type",
      "application/octet-stream");
  request.body = std::move(*bundle);
  auto sent = send_for_json_or_null(out, request);
  if (!sent) return std::unexpected(std::move(sent).error());
  JsonValue answer = std::move(sent->second);
  if (sent->first.status == 202 && !out.no_wait && core::json_string_member(answer, "id") != nullptr) {
    auto operation = api::wait_for_operation(out, answer);
    if (!operation) return std::unexpected(std::move(operation).error());
    answer = std::move(*operation);
    const std::string* state = core::json_string_member(answer, "state");
    if (state == nullptr || *state != "succeeded") {
      if (out.json) {
        if (auto printed = output::print_json(out, answer); !printed) return std::unexpected(std::move(printed).error());
      }
      return core::failf("catalog import {}: {}", state != nullptr ? *state : "unknown",
                         api::operation_error_detail(answer));
    }
  }
  return print_done(out, answer, "imported " + output::path_display_text(file));
}

struct RunPlatform {
  const Output& out;

  CommandResult operator()(const grammar::platform::Tenant& a) const {
    return std::visit(RunPlatformTenant{out}, a.command);
  }

  CommandResult operator()(const grammar::platform::Catalog& a) const {
    return std::visit([this](const grammar::platform_catalog::Import& i) { return import_catalog_bundle(out, i); },
                      a.command);
  }

  CommandResult operator()(const grammar::platform::Audit& a) const {
    std::optional<std::string> tenant_id;
    if (a.tenant) {
      auto id = resolve_tenant_id(out, *a.tenant);
      if (!id) return std::unexpected(std::move(id).error());
      tenant_id = std::move(*id);
    }
    return show_all_pages(
        out, api::path_with_query("/api/v1/platform/audit/events", {{"tenant_id", tenant_id}, {"action", a.action}}),
        audit_event_table());
  }
};

}  // namespace

CommandResult run_assistant(const grammar::AssistantCommand& args, const Output& out) {
  return std::visit([&out](const grammar::assistant::Providers& p) { return std::visit(RunProviders{out}, p.command); },
                    args);
}

CommandResult run_tenant(const grammar::TenantCommand& args, const Output& out) {
  return std::visit(
      [&out](const grammar::tenant::Show&) -> CommandResult {
        auto tenant = api::api_get_json(out, "/api/v1/tenant");
        if (!tenant) return std::unexpected(std::move(tenant).error());
        return done(print_tenant(out, *tenant));
      },
      args);
}

CommandResult run_platform(const grammar::PlatformCommand& args, const Output& out) {
  return std::visit(RunPlatform{out}, args);
}

}  // namespace kl::cmds::admin
