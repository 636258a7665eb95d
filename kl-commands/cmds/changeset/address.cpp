#include "kl-commands/cmds/changeset/address.hpp"

#include <fmt/format.h>

#include "kl-commands/api/encode.hpp"
#include "kl-commands/api/url.hpp"
#include "kl-commands/cmds/workcopy/working_copy.hpp"
#include "kl-commands/output/print.hpp"

namespace kl::cmds {

core::Result<std::string> change_set_api_path(std::string_view reference) {
  return api::path_with_segment("/api/v1/change-sets", reference);
}

std::string change_set_link(const record::Output& out, const core::JsonValue& number) {
  std::string server;
  if (out.client) server = api::shown_url(out.client->server_url().value_or(""));
  while (server.ends_with('/')) server.pop_back();
  return fmt::format("{}/change-sets/{}", server, output::compact_json_text(number));
}

core::Result<std::string> resolve_change_set(const record::Output& out, const std::optional<std::string>& given) {
  if (given) return *given;
  auto copy = find_working_copy(out.cwd, out, CopyUse::locate);
  if (!copy) return core::fail(std::move(copy).error());
  if (*copy && (*copy)->base.change_set) return fmt::format("{}", (*copy)->base.change_set->number);
  return core::fail("no change set given and the working copy has none");
}

}  // namespace kl::cmds
