#include "kl-commands/cmds/changeset/submit.hpp"

#include <fmt/format.h>

#include "kl-commands/api/operation.hpp"
#include "kl-commands/api/request.hpp"
#include "kl-commands/cmds/changeset/address.hpp"
#include "kl-commands/cmds/changeset/views.hpp"
#include "kl-commands/cmds/workcopy/working_copy.hpp"
#include "kl-commands/output/print.hpp"
#include "kl-commands/output/terminal.hpp"
#include "kl-core/json_util.hpp"

namespace kl::cmds {

using record::CommandResult;
using record::Output;
using core::JsonValue;

core::Result<void> check_validation_ran(const JsonValue& operation) {
  const std::string* state = core::json_string_member(operation, "state");
  if (state != nullptr && *state == "succeeded") return {};
  // A run that was cancelled, expired or aborted failed to run as well; its
  // state names why when it carries no error.
  const bool failed = state != nullptr && *state == "failed";
  std::string detail;
  if (!failed && core::json_member(operation, "error") == nullptr) {
    detail = state != nullptr ? *state : output::compact_json_text(core::json_member_or_null(operation, "state"));
  } else {
    detail = api::operation_error_detail(operation);
  }
  return core::failf("validation failed to run: {}", detail);
}

core::Result<JsonValue> validated_change_set(const Output& out, std::string_view cs, const JsonValue& started) {
  auto finished = api::wait_for_operation(out, started);
  if (!finished) return finished;
  if (auto ran = check_validation_ran(*finished); !ran) return core::fail(std::move(ran).error());
  return api::api_get_json(out, cs);
}

bool validation_passed(const JsonValue& change_set) {
  return core::json_member_is_true(core::json_member_or_null(change_set, "validation"), "ok") &&
         core::json_member_is_true(change_set, "validated");
}

namespace {

// The change set the requests address, taken from the server's answers.
struct Working {
  std::string id;
  std::string path;  // change_set_api_path of the id
};

// The id of an answer: a non-empty text, or the command ends before any
// further request (an empty id would address the list of change sets).
core::Result<Working> working_of(const JsonValue& change_set) {
  const std::string* id = core::json_string_member(change_set, "id");
  if (id == nullptr || id->empty()) return core::fail("the server's answer has no change-set id");
  auto path = change_set_api_path(*id);
  if (!path) return core::fail(std::move(path).error());
  return Working{*id, std::move(*path)};
}

bool is_done_state(const JsonValue& change_set) {
  const std::string* state = core::json_string_member(change_set, "state");
  return state != nullptr && (*state == "merged" || *state == "closed");
}

// Rebases the bound change set when its base moved, uploads the overlay,
// resets what the overlay no longer changes and renames it; the reread
// change set is the answer.
core::Result<JsonValue> update_change_set(const Output& out, const JsonValue& bound, const WorkingCopy& copy,
                                          const TreeChanges& overlay, const Tree& base, std::string_view title) {
  auto working = working_of(bound);
  if (!working) return core::fail(std::move(working).error());
  const std::string& cs = working->path;

  // 7.0, a text or a missing value is another revision: only the integer
  // itself is the same.
  if (core::json_i64(core::json_member_or_null(bound, "base_revision")) != copy.base.revision) {
    auto rebased = api::api_post_json(out, cs + "/rebase", {{"onto", copy.base.revision}});
    if (!rebased) return rebased;
  }
  auto files = api::api_get_json(out, cs + "/files?include_content=false");
  if (!files) return files;

  std::vector<JsonValue> changes = change_entries(overlay);
  if (const JsonValue& items = core::json_member_or_null(*files, "items"); items.is_array()) {
    for (const JsonValue& item : items) {
      const std::string path = core::json_string_or_empty(item, "path");
      if (overlay.contains(path)) continue;
      auto in_base = base.find(path);
      changes.push_back(change_to_json(path, in_base != base.end() ? std::optional(in_base->second) : std::nullopt));
    }
  }
  if (!changes.empty()) {
    auto patched = api::api_patch_json(out, cs + "/files", {{"changes", std::move(changes)}});
    if (!patched) return patched;
  }
  const std::string* old_title = core::json_string_member(bound, "title");
  if (old_title == nullptr || *old_title != title) {
    auto renamed = api::api_patch_json(out, cs, {{"title", std::string(title)}});
    if (!renamed) return renamed;
  }
  return api::api_get_json(out, cs);
}

}  // namespace

CommandResult submit_change_set(const Output& out, std::string_view title) {
  auto copy = require_working_copy(out.cwd, out, CopyUse::submit);
  if (!copy) return std::unexpected(std::move(copy).error());
  auto overlay = changes_to_send(*copy);
  if (!overlay) return std::unexpected(std::move(overlay).error());
  auto base = read_base_tree(*copy);
  if (!base) return std::unexpected(std::move(base).error());

  // A binding without an id names nothing the server could look up.
  std::optional<JsonValue> bound;
  if (const auto& ref = copy->base.change_set; ref && !ref->id.empty()) {
    auto path = change_set_api_path(ref->id);
    if (!path) return std::unexpected(std::move(path).error());
    auto answer = api::api_get_optional(out, *path);
    if (!answer) return std::unexpected(std::move(answer).error());
    if (*answer && !is_done_state(**answer)) bound = std::move(**answer);
  }

  core::Result<JsonValue> current = [&]() -> core::Result<JsonValue> {
    if (bound) return update_change_set(out, *bound, *copy, *overlay, *base, title);
    if (overlay->empty()) return core::fail("nothing to submit: the working copy has no changes");
    JsonValue body = {{"base_revision", copy->base.revision},
                      {"changes", change_entries(*overlay)},
                      {"title", std::string(title)}};
    return api::api_post_json(out, "/api/v1/change-sets", body);
  }();
  if (!current) return std::unexpected(std::move(current).error());

  // The binding: both the id and the number must be there before base.json
  // is written, or a later command would act on another change set.
  auto working = working_of(*current);
  if (!working) return std::unexpected(std::move(working).error());
  auto number = core::json_i64(core::json_member_or_null(*current, "number"));
  if (!number) return core::fail("the server's answer has no change-set number");
  copy->base.change_set = ChangeSetRef{working->id, *number, core::json_optional_string(*current, "state")};
  // A rebase may have landed while the requests ran: only the binding is
  // written, over the revision on disk, and the next submit rebases the
  // change set onto it.
  if (auto written = write_change_set_binding(copy->root, copy->base.change_set, out); !written) {
    return std::unexpected(std::move(written).error());
  }

  const JsonValue& files_changed = core::json_member_or_null(*current, "files_changed");
  output::print_stderr_line(
      out, output::for_stderr(out, fmt::format("CS-{}: {} file(s)", *number, output::compact_json_text(files_changed))));
  if (core::json_i64(files_changed) == 0) {
    return core::failf("nothing to submit: CS-{} has no changes against r{}", *number, copy->base.revision);
  }

  const std::string& cs = working->path;
  auto started = api::api_post_json(out, cs + "/validate", JsonValue::object());
  if (!started) return std::unexpected(std::move(started).error());
  if (out.no_wait) {
    if (out.json) return record::done(output::print_json(out, {{"change_set", *current}, {"operation", *started}}));
    std::string text = fmt::format("CS-{}: validating, operation {}; submit again to submit", *number,
                                   core::json_string_or_empty(*started, "id"));
    std::string link = change_set_link(out, core::json_member_or_null(*current, "number"));
    return record::done(
        output::print_stdout(out, output::for_stdout(out, text) + "\n" + output::for_stdout(out, link) + "\n"));
  }

  auto validated = validated_change_set(out, cs, *started);
  if (!validated) return std::unexpected(std::move(validated).error());
  if (!validation_passed(*validated)) return record::done(print_changeset_validation(out, *validated, false), 3);

  auto submitted =
      api::api_post_json(out, cs + "/submit", {{"digest", core::json_member_or_null(*validated, "digest")}});
  if (!submitted) return std::unexpected(std::move(submitted).error());
  copy->base.change_set->state = core::json_optional_string(*submitted, "state");
  if (auto written = write_change_set_binding(copy->root, copy->base.change_set, out); !written) {
    return std::unexpected(std::move(written).error());
  }

  std::string link = change_set_link(out, core::json_member_or_null(*submitted, "number"));
  return record::done(print_changeset_submitted(out, *submitted, link));
}

}  // namespace kl::cmds
