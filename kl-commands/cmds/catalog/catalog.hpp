#pragma once
// The plug-in catalog commands, and the choice of the catalog version when
// none is given.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kl-commands/grammar/records.hpp"
#include "kl-commands/record/output.hpp"
#include "kl-core/json.hpp"
#include "kl-core/kinds.hpp"

namespace kl::cmds::catalog {

record::CommandResult run_catalog(const grammar::CatalogCommand& args, const record::Output& out);

// The item's "version" when its "agent_kind" is a string equal to the
// kind's text (exact bytes) and the version is a string; nothing otherwise.
std::optional<std::string> bundle_version_for_kind(core::AgentKind kind, const core::JsonValue& item);

// Whether catalog version `a` ranks below `b`: by semantic-version
// precedence when both are semantic versions, then by their build texts
// (bytes; none below any), otherwise by their bytes.
bool catalog_version_below(std::string_view a, std::string_view b);

// The latest of the versions, in listing order: a later version replaces the
// best so far unless it ranks below it. Nothing for an empty list.
std::optional<std::string> latest_version_of(std::span<const std::string> versions);

// The version of the kind's latest catalog bundle (GET
// "/api/v1/catalog/bundles"); "no catalog bundle for {kind}" when there is none.
core::Result<std::string> latest_catalog_version(const record::Output& out, core::AgentKind kind);

}  // namespace kl::cmds::catalog
