#include "kl-commands/cmds/catalog/catalog.hpp"

#include <fmt/format.h>

#include "kl-commands/api/encode.hpp"
#include "kl-commands/api/request.hpp"
#include "kl-commands/cmds/catalog/views.hpp"
#include "kl-core/json_util.hpp"
#include "kl-core/semver.hpp"

namespace kl::cmds::catalog {

namespace g = grammar::catalog;
using record::CommandResult;
using record::done;
using record::Output;
using core::JsonValue;

namespace {

// The version given, or the latest of the kind's bundles.
core::Result<std::string> version_to_use(const Output& out, core::AgentKind kind,
                                         const std::optional<std::string>& given) {
  if (given) return *given;
  return latest_catalog_version(out, kind);
}

// "/api/v1/catalog/{kind}/{version}/plugins": the kind is one of the fixed
// texts and goes in as it is; the version is one encoded segment.
core::Result<std::string> plugins_path(core::AgentKind kind, std::string_view version) {
  auto segment = api::encode_path_segment(version);
  if (!segment) return std::unexpected(std::move(segment).error());
  return fmt::format("/api/v1/catalog/{}/{}/plugins", core::agent_kind_as_str(kind), *segment);
}

struct Run {
  const Output& out;

  CommandResult operator()(const g::Search& a) const {
    auto version = version_to_use(out, a.kind, a.version);
    if (!version) return std::unexpected(std::move(version).error());
    auto path = plugins_path(a.kind, *version);
    if (!path) return std::unexpected(std::move(path).error());
    auto answer = api::api_get_json(out, api::path_with_query(*path, {{"q", a.query}}));
    if (!answer) return std::unexpected(std::move(answer).error());
    return done(print_catalog_search(out, *answer));
  }

  // PLUGIN splits at its first "."; the name after it may hold further dots.
  // An empty section or name would leave an empty path segment, so both are
  // refused here with the same message as a PLUGIN without a dot, before any
  // request.
  CommandResult operator()(const g::Show& a) const {
    const std::size_t dot = a.plugin.find('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == a.plugin.size()) {
      return core::fail("expected SECTION.PLUGIN, e.g. inputs.cpu");
    }
    auto section = api::encode_path_segment(std::string_view(a.plugin).substr(0, dot));
    if (!section) return std::unexpected(std::move(section).error());
    auto name = api::encode_path_segment(std::string_view(a.plugin).substr(dot + 1));
    if (!name) return std::unexpected(std::move(name).error());
    auto version = version_to_use(out, a.kind, a.version);
    if (!version) return std::unexpected(std::move(version).error());
    auto path = plugins_path(a.kind, *version);
    if (!path) return std::unexpected(std::move(path).error());
    auto answer = api::api_get_json(out, fmt::format("{}/{}/{}", *path, *section, *name));
    if (!answer) return std::unexpected(std::move(answer).error());
    return done(print_catalog_plugin(out, *answer, a.kind, *version));
  }
};

}  // namespace

std::optional<std::string> bundle_version_for_kind(core::AgentKind kind, const JsonValue& item) {
  const std::string* item_kind = core::json_string_member(item, "agent_kind");
  const std::string* version = core::json_string_member(item, "version");
  if (item_kind == nullptr || version == nullptr || *item_kind != core::agent_kind_as_str(kind)) return std::nullopt;
  return *version;
}

// After precedence, which ignores build metadata, the build texts decide:
// by their bytes, a version without one below any with one.
bool catalog_version_below(std::string_view a, std::string_view b) {
  auto sa = core::parse_semver(a);
  auto sb = core::parse_semver(b);
  if (!sa || !sb) return a < b;
  if (auto order = core::semver_precedence(*sa, *sb); order != 0) return order < 0;
  return sa->build < sb->build;
}

// One pass rather than a sort: once semantic versions and other texts are
// mixed the comparison is no order (1.5 > 1.10.0 by bytes, 1.10.0 > 1.9.0 by
// precedence, 1.9.0 > 1.5 by bytes), and sorting with it would be undefined.
// Wherever it is an order this is the last of a stable ascending sort.
std::optional<std::string> latest_version_of(std::span<const std::string> versions) {
  if (versions.empty()) return std::nullopt;
  const std::string* best = &versions.front();
  for (const std::string& version : versions.subspan(1)) {
    if (!catalog_version_below(version, *best)) best = &version;
  }
  return *best;
}

core::Result<std::string> latest_catalog_version(const Output& out, core::AgentKind kind) {
  auto bundles = api::api_get_json(out, "/api/v1/catalog/bundles");
  if (!bundles) return std::unexpected(std::move(bundles).error());
  std::vector<std::string> versions;
  for (const JsonValue& item : core::json_array_elements(core::json_member_or_null(*bundles, "items"))) {
    if (auto version = bundle_version_for_kind(kind, item)) versions.push_back(std::move(*version));
  }
  auto latest = latest_version_of(versions);
  if (!latest) return core::failf("no catalog bundle for {}", core::agent_kind_as_str(kind));
  return std::move(*latest);
}

CommandResult run_catalog(const grammar::CatalogCommand& args, const Output& out) {
  return std::visit(Run{out}, args);
}

}  // namespace kl::cmds::catalog
