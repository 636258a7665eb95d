#include "kl-commands/api/operation.hpp"

#include <fmt/format.h>

#include "kl-commands/api/encode.hpp"
#include "kl-commands/api/request.hpp"
#include "kl-commands/output/print.hpp"
#include "kl-commands/output/terminal.hpp"
#include "kl-core/json_util.hpp"

namespace kl::api {
namespace {

// "operation {id}: {state}", with " {progress}%" when the operation reports a
// numeric "progress". The line is printed only when it differs from the last.
std::string progress_line(const std::string& id, const core::JsonValue& op) {
  std::string state = core::json_string_or_empty(op, "state");
  std::string line = fmt::format("operation {}: {}", id, state.empty() ? "unknown" : state);
  if (op.is_object()) {
    auto it = op.find("progress");
    if (it != op.end() && it->is_number()) {
      line.append(" ").append(it->dump()).append("%");
    }
  }
  return line;
}

}  // namespace

core::Result<void> print_result(const record::Output& out, const core::JsonValue& value, std::string_view message) {
  if (out.json) return output::print_json(out, value.is_null() ? core::JsonValue{{"ok", true}} : value);
  return output::print_stdout_line(out, message);
}

bool is_final_operation_state(std::string_view state) {
  return state == "succeeded" || state == "failed" || state == "cancelled" || state == "canceled" ||
         state == "expired" || state == "aborted";
}

core::Result<core::JsonValue> wait_for_operation(const record::Output& out, const core::JsonValue& started) {
  const std::string id = core::json_string_or_empty(started, "id");
  if (id.empty()) {
    return core::failf("no operation id in {}", output::compact_json_text(started));
  }
  auto path = path_with_segment("/api/v1/operations", id);
  if (!path) return core::fail(std::move(path).error());
  std::string last_line;
  for (;;) {
    auto op = api_get_json(out, *path);
    if (!op) return op;
    std::string line = progress_line(id, *op);
    if (line != last_line) {
      // The id and state come from the server; progress is lost when
      // standard error fails.
      (void)output::print_stderr_line(out, output::for_stderr(out, line));
      last_line = std::move(line);
    }
    if (is_final_operation_state(core::json_string_or_empty(*op, "state"))) return op;
    pause(out, out.poll_interval);
  }
}

std::string operation_error_detail(const core::JsonValue& operation) {
  const core::JsonValue& error = core::json_member_or_null(operation, "error");
  if (const std::string* detail = core::json_string_member(error, "detail")) return *detail;
  return output::compact_json_text(error);
}

}  // namespace kl::api
