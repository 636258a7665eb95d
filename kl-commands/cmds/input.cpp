#include "kl-commands/cmds/input.hpp"

#include "kl-commands/api/request.hpp"
#include "kl-commands/output/print.hpp"
#include "kl-core/utf8.hpp"
#include "kl-io/fs.hpp"

namespace kl::cmds {
namespace {

core::Error about_path(core::Error cause, const std::filesystem::path& path) {
  return std::move(cause).wrap("{}", output::path_display_text(path));
}

}  // namespace

core::Result<core::Selector> parse_selector_arg(std::string_view text) {
  auto selector = core::parse_short_selector(text);
  if (!selector) return core::fail(std::move(selector).error().wrap("invalid selector"));
  return selector;
}

core::Result<std::string> read_file_bytes(const std::filesystem::path& path, std::size_t max_bytes) {
  auto bytes = io::read_file(path, max_bytes);
  if (!bytes) return core::fail(about_path(std::move(bytes).error(), path));
  return bytes;
}

core::Result<void> check_utf8_text(std::string_view bytes, std::string_view shown) {
  if (core::is_valid_utf8(bytes)) return {};
  if (shown.empty()) return core::fail("stream did not contain valid UTF-8");
  return core::failf("{}: stream did not contain valid UTF-8", shown);
}

core::Result<std::string> read_file_text(const std::filesystem::path& path, std::size_t max_bytes) {
  auto bytes = read_file_bytes(path, max_bytes);
  if (!bytes) return bytes;
  if (auto checked = check_utf8_text(*bytes, output::path_display_text(path)); !checked) {
    return core::fail(std::move(checked).error());
  }
  return bytes;
}

core::Result<core::JsonValue> read_json_file(const std::filesystem::path& path) {
  auto bytes = read_file_bytes(path);
  if (!bytes) return core::fail(std::move(bytes).error());
  return parse_json_text(*bytes, path);
}

core::Result<core::JsonValue> parse_json_text(std::string_view bytes, const std::filesystem::path& shown) {
  if (api::json_nesting_depth(bytes) > api::kMaxAnswerDepth) {
    return core::fail(about_path(core::Error("nested more than 512 levels deep"), shown));
  }
  try {
    // nlohmann allows white space after the value and refuses anything else.
    return core::JsonValue::parse(bytes);
  } catch (const core::JsonValue::exception& e) {
    return core::fail(about_path(core::Error(e.what()), shown));
  }
}

core::Result<std::map<std::string, std::string>> parse_key_values(std::span<const std::string> args) {
  std::map<std::string, std::string> pairs;
  for (const std::string& arg : args) {
    const std::size_t eq = arg.find('=');
    if (eq == std::string::npos || eq == 0) return core::failf("expected KEY=VALUE, got {}", arg);
    pairs.insert_or_assign(arg.substr(0, eq), arg.substr(eq + 1));
  }
  return pairs;
}

}  // namespace kl::cmds
