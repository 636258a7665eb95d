#include "kl-commands/cmds/admin/common.hpp"

#include "kl-commands/api/encode.hpp"
#include "kl-commands/api/operation.hpp"
#include "kl-commands/output/terminal.hpp"

namespace kl::cmds::admin {

api::CommandResult done(core::Result<void> written) {
  if (!written) return std::unexpected(std::move(written).error());
  return 0;
}

api::CommandResult print_done(const api::Output& out, const core::JsonValue& value, std::string_view message) {
  return done(api::print_result(out, value, output::for_stdout(out, message)));
}

core::Result<std::string> id_path(std::string_view collection, std::string_view id) {
  auto checked = api::check_path_id(id);
  if (!checked) return core::fail(std::move(checked).error());
  std::string path(collection);
  path += '/';
  path += *checked;
  return path;
}

core::JsonValue text_or_null(const std::optional<std::string>& text) {
  return text ? core::JsonValue(*text) : core::JsonValue();
}

std::filesystem::path joined_path(const api::Output& out, const std::filesystem::path& typed) {
  return out.cwd / typed;
}

}  // namespace kl::cmds::admin
