#include "kl-commands/cmds/admin/common.hpp"

#include "kl-commands/api/encode.hpp"
#include "kl-commands/api/listing.hpp"
#include "kl-commands/api/operation.hpp"
#include "kl-commands/api/request.hpp"
#include "kl-commands/cmds/admin/resolve.hpp"
#include "kl-commands/output/terminal.hpp"

namespace kl::cmds::admin {

record::CommandResult print_done(const record::Output& out, const core::JsonValue& value, std::string_view message) {
  return record::done(api::print_result(out, value, output::for_stdout(out, message)));
}

record::CommandResult show_first_page(const record::Output& out, std::string_view path, View view) {
  auto listing = api::api_get_first_page(out, path);
  if (!listing) return std::unexpected(std::move(listing).error());
  return record::done(view(out, *listing));
}

record::CommandResult show_all_pages(const record::Output& out, std::string_view path, const output::ItemTable& table) {
  return record::done(api::print_all_pages(out, path, table));
}

core::Result<std::string> delete_by_field(const record::Output& out, std::string_view collection, std::string_view field,
                                          std::string_view text) {
  auto id = resolve_id_by_field(out, collection, field, text);
  if (!id) return id;
  auto path = api::path_with_id(collection, *id);
  if (!path) return core::fail(std::move(path).error());
  auto deleted = api::api_delete(out, *path);
  if (!deleted) return core::fail(std::move(deleted).error());
  return id;
}

std::filesystem::path joined_path(const record::Output& out, const std::filesystem::path& typed) {
  return out.cwd / typed;
}

}  // namespace kl::cmds::admin
