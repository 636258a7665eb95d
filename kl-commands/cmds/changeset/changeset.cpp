#include "kl-commands/cmds/changeset/changeset.hpp"

#include <fmt/format.h>

#include "kl-commands/api/encode.hpp"
#include "kl-commands/api/listing.hpp"
#include "kl-commands/api/request.hpp"
#include "kl-commands/cmds/changeset/address.hpp"
#include "kl-commands/cmds/changeset/submit.hpp"
#include "kl-commands/cmds/changeset/views.hpp"
#include "kl-commands/grammar/values.hpp"
#include "kl-commands/output/print.hpp"
#include "kl-commands/output/terminal.hpp"
#include "kl-core/json_util.hpp"

namespace kl::cmds::changeset {

namespace g = grammar::changeset;
using record::CommandResult;
using record::Output;
using core::JsonValue;

namespace {

using record::done;

// The API path of the given or the working copy's change set.
core::Result<std::string> resolved_path(const Output& out, const std::optional<std::string>& given,
                                        std::string* reference = nullptr) {
  auto cs = resolve_change_set(out, given);
  if (!cs) return core::fail(std::move(cs).error());
  if (reference != nullptr) *reference = *cs;
  return change_set_api_path(*cs);
}

struct Run {
  const Output& out;

  CommandResult operator()(const g::Submit& a) const { return submit_change_set(out, a.message); }

  CommandResult operator()(const g::Validate& a) const {
    auto cs = resolved_path(out, a.cs);
    if (!cs) return std::unexpected(std::move(cs).error());
    auto started = api::api_post_json(out, *cs + "/validate", JsonValue::object());
    if (!started) return std::unexpected(std::move(started).error());
    if (out.no_wait) return done(print_operation_id(out, *started));
    auto change_set = validated_change_set(out, *cs, *started);
    if (!change_set) return std::unexpected(std::move(change_set).error());
    const bool passed = validation_passed(*change_set);
    return done(print_changeset_validation(out, *change_set, passed), passed ? 0 : 3);
  }

  CommandResult operator()(const g::Revert& a) const {
    auto draft = api::api_post_json(out, "/api/v1/change-sets", {{"revert_revision", a.rev}, {"title", a.message}});
    if (!draft) return std::unexpected(std::move(draft).error());
    std::string link = change_set_link(out, core::json_member_or_null(*draft, "number"));
    return done(print_changeset_reverted(out, *draft, a.rev, link));
  }

  CommandResult operator()(const g::List& a) const {
    std::optional<std::string> author;
    if (a.mine) {
      auto me = api::api_get_json(out, "/api/v1/me");
      if (!me) return std::unexpected(std::move(me).error());
      if (const std::string* id = core::json_string_member(*me, "id")) author = *id;
    }
    std::string path = api::path_with_query(
        "/api/v1/change-sets", {{"state", a.state},
                                {"author", author},
                                {"needs_review_by_me", a.needs_review ? std::optional<std::string>("true") : std::nullopt}});
    return done(api::print_all_pages(out, path, changeset_table()));
  }

  CommandResult operator()(const g::Show& a) const {
    auto cs = resolved_path(out, a.cs);
    if (!cs) return std::unexpected(std::move(cs).error());
    auto change_set = api::api_get_json(out, *cs);
    if (!change_set) return std::unexpected(std::move(change_set).error());
    auto reviews = api::api_get_json(out, *cs + "/reviews");
    if (!reviews) return std::unexpected(std::move(reviews).error());
    if (out.json) return done(output::print_json(out, {{"change_set", *change_set}, {"reviews", *reviews}}));
    std::string link = change_set_link(out, core::json_member_or_null(*change_set, "number"));
    return done(output::print_stdout(out, render_change_set(out, *change_set, *reviews, link)));
  }

  // The review goes to the reference as typed; the working copy plays no
  // part, and the teams an approval counts for are only those of --as.
  CommandResult operator()(const g::Review& a) const {
    auto cs = change_set_api_path(a.cs);
    if (!cs) return std::unexpected(std::move(cs).error());
    auto change_set = api::api_get_json(out, *cs);
    if (!change_set) return std::unexpected(std::move(change_set).error());
    JsonValue body = {{"decision", grammar::review_decision_as_str(a.decision)},
                      {"digest", core::json_member_or_null(*change_set, "digest")}};
    if (a.message) body["comment"] = *a.message;
    if (!a.acting_as.empty()) body["acting_teams"] = core::strings_to_json_array(a.acting_as);
    auto answer = api::api_post_json(out, *cs + "/reviews", body);
    if (!answer) return std::unexpected(std::move(answer).error());
    return done(print_review(out, *answer, *change_set));
  }

  CommandResult operator()(const g::Merge& a) const {
    auto cs = resolved_path(out, a.cs);
    if (!cs) return std::unexpected(std::move(cs).error());
    auto change_set = api::api_get_json(out, *cs);
    if (!change_set) return std::unexpected(std::move(change_set).error());
    JsonValue body = {{"digest", core::json_member_or_null(*change_set, "digest")}, {"start_rollout", a.rollout}};
    auto answer = api::api_post_json(out, *cs + "/merge", body);
    if (!answer) return std::unexpected(std::move(answer).error());
    return done(print_merge(out, *answer, *change_set));
  }

  CommandResult operator()(const g::Close& a) const {
    std::string reference;
    auto cs = resolved_path(out, a.cs, &reference);
    if (!cs) return std::unexpected(std::move(cs).error());
    auto closed = api::api_post_json(out, *cs + "/close", JsonValue::object());
    if (!closed) return std::unexpected(std::move(closed).error());
    if (out.json) return done(output::print_json(out, {{"closed", reference}}));
    return done(output::print_stdout_line(out, output::for_stdout(out, "closed " + reference)));
  }
};

}  // namespace

record::CommandResult run_changeset(const grammar::ChangesetCommand& args, const record::Output& out) {
  return std::visit(Run{out}, args);
}

}  // namespace kl::cmds::changeset
