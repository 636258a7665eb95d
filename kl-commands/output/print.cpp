#include "kl-commands/output/print.hpp"

#include "kl-commands/output/terminal.hpp"
#include "kl-commands/record/api_error.hpp"
#include "kl-core/json_util.hpp"
#include "kl-core/utf8.hpp"

namespace kl::output {
namespace {

core::Result<void> write(io::Writer* writer, std::string_view text) {
  if (writer == nullptr) return core::fail("no output stream");
  return writer->write_all(text);
}

}  // namespace

core::Result<void> print_stdout(const record::Output& out, std::string_view text) {
  return write(out.out, text);
}

core::Result<void> require_stdout_for_token(const record::Output& out) {
  if (out.stdout_closed) return core::fail("standard output is closed: the token would be lost; nothing was sent");
  return {};
}

core::Result<void> print_stdout_line(const record::Output& out, std::string_view text) {
  if (auto r = write(out.out, text); !r) return r;
  return write(out.out, "\n");
}

void print_stderr_line(const record::Output& out, std::string_view text) {
  (void)write(out.err, text);
  (void)write(out.err, "\n");
}

std::string pretty_json_text(const core::JsonValue& value) {
  return value.dump(2, ' ', false, core::JsonValue::error_handler_t::replace);
}

std::string member_json_text(const core::JsonValue& value, std::string_view key) {
  return compact_json_text(core::json_member_or_null(value, key));
}

core::Result<void> print_json(const record::Output& out, const core::JsonValue& value) {
  std::string text = pretty_json_text(value);
  if (out.stdout_is_terminal) text = json_terminal_safe(text);
  text += '\n';
  return print_stdout(out, text);
}

core::Result<void> print_outcome(const record::Output& out, std::string_view message) {
  if (!out.json) return print_stdout_line(out, message);
  core::JsonValue object = core::JsonValue::object();
  object["ok"] = true;
  object["message"] = std::string(message);
  return print_json(out, object);
}

core::Result<void> print_message_or_response(const record::Output& out,
                                             const core::JsonValue& response,
                                             std::string_view message) {
  if (out.json) return print_json(out, response);
  return print_stdout_line(out, message);
}

std::string_view strip_line_ending(std::string_view text) {
  if (text.ends_with("\r\n")) return text.substr(0, text.size() - 2);
  if (text.ends_with('\n')) return text.substr(0, text.size() - 1);
  return text;
}

std::uint8_t journey_result_exit_code(const core::JsonValue& run) {
  if (!run.is_object()) return 3;
  auto it = run.find("result");
  return it != run.end() && it->is_string() && it->get_ref<const std::string&>() == "passed" ? 0
                                                                                             : 3;
}

std::uint8_t exit_code(const core::Error& error) {
  if (error.is_usage()) return 2;
  if (const auto* api_error = error.payload<record::ApiError>()) {
    const auto status = api_error->status;
    return status == 409 || status == 412 || status == 422 ? 3 : 1;
  }
  return 1;
}

std::string path_display_text(const std::filesystem::path& path) {
  return core::utf8_lossy(path.native());
}

core::Error reading_error(core::Error cause, const std::filesystem::path& path) {
  return std::move(cause).wrap("reading {}", path_display_text(path));
}

core::Error writing_error(core::Error cause, const std::filesystem::path& path) {
  return std::move(cause).wrap("writing {}", path_display_text(path));
}

}  // namespace kl::output
