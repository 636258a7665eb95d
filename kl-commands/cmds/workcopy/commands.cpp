#include "kl-commands/cmds/workcopy/workcopy.hpp"

#include <limits>

#include <fmt/format.h>

#include "kl-commands/api/encode.hpp"
#include "kl-commands/api/request.hpp"
#include "kl-commands/cmds/changeset/address.hpp"
#include "kl-commands/cmds/workcopy/landing.hpp"
#include "kl-commands/cmds/workcopy/overlay.hpp"
#include "kl-commands/cmds/workcopy/rebase.hpp"
#include "kl-commands/cmds/workcopy/stat_cache.hpp"
#include "kl-commands/cmds/workcopy/working_copy.hpp"
#include "kl-commands/cmds/workcopy/working_paths.hpp"
#include "kl-commands/merge3/unified.hpp"
#include "kl-commands/output/page.hpp"
#include "kl-commands/output/print.hpp"
#include "kl-commands/output/terminal.hpp"
#include "kl-core/json_util.hpp"
#include "kl-core/utf8.hpp"
#include "kl-spec/file.hpp"

namespace kl::cmds {

namespace fs = std::filesystem;
using record::CommandResult;
using record::Output;
using core::JsonValue;

namespace {

std::string shown(const fs::path& p) { return output::path_display_text(p); }

using record::done;

// Whether the server still holds the bound change set open: a merged or
// closed one is dropped; `drop_missing` also drops one the server no longer
// knows.
core::Result<bool> keeps_binding(const Output& out, const ChangeSetRef& ref, bool drop_missing) {
  auto path = change_set_api_path(ref.id);
  if (!path) return std::unexpected(path.error());
  auto answer = api::api_get_optional(out, *path);
  if (!answer) return std::unexpected(answer.error());
  if (!*answer) return !drop_missing;
  const JsonValue* state = core::json_member(**answer, "state");
  if (state != nullptr && state->is_string()) {
    const auto& word = state->get_ref<const std::string&>();
    if (word == "merged" || word == "closed") return false;
  }
  return true;
}

// The binding as status reports it: its object, or null when there is none.
JsonValue change_set_json(const std::optional<ChangeSetRef>& ref) {
  return ref ? change_set_ref_to_json(*ref) : JsonValue(nullptr);
}

// A working copy found from `start` and locked for a landing: the base is
// read again once the lock is held, since a landing waited for may have
// changed it.
struct LockedCopy {
  std::optional<WorkingCopy> copy;
  std::optional<LandingLock> lock;
};

core::Result<LockedCopy> find_locked_working_copy(const fs::path& start, const Output& out) {
  auto found = find_working_copy(start, out, CopyUse::land);
  if (!found) return std::unexpected(found.error());
  if (!*found) return LockedCopy{};
  auto lock = lock_working_copy((*found)->root, out);
  if (!lock) return std::unexpected(lock.error());
  auto again = find_working_copy(start, out, CopyUse::land);
  if (!again) return std::unexpected(again.error());
  return LockedCopy{std::move(*again), std::move(*lock)};
}

core::Result<LockedCopy> require_locked_working_copy(const fs::path& start, const Output& out) {
  auto found = require_working_copy(start, out, CopyUse::land);
  if (!found) return std::unexpected(found.error());
  auto lock = lock_working_copy(found->root, out);
  if (!lock) return std::unexpected(lock.error());
  auto again = require_working_copy(start, out, CopyUse::land);
  if (!again) return std::unexpected(again.error());
  return LockedCopy{std::move(*again), std::move(*lock)};
}

std::string letter_of(std::string_view word) {
  return word == "added" ? "A" : word == "deleted" ? "D" : "M";
}

}  // namespace

core::Result<std::int64_t> latest_revision(const Output& out) {
  auto answer = api::api_get_json(out, "/api/v1/spec/revisions/latest");
  if (!answer) return std::unexpected(answer.error());
  if (const JsonValue* revision = core::json_member(*answer, "revision")) {
    if (auto rev = core::json_i64(*revision)) return *rev;
  }
  return core::failf("no revision in {}", output::compact_json_text(*answer));
}

core::Result<Tree> fetch_spec_archive(const Output& out, std::int64_t revision) {
  auto body = api::api_get_bytes(out, fmt::format("/api/v1/spec/revisions/{}/archive", revision));
  if (!body) return std::unexpected(body.error());
  return unpack_spec_archive(*body);
}

CommandResult run_spec_pull(const grammar::PullArgs& args, const Output& out) {
  fs::path target = out.cwd / (args.dir ? *args.dir : fs::path("."));
  // A first pull into the target that was interrupted left a record but no
  // base.json; the landing below reports what cannot be put right.
  if (std::error_code ec; !fs::exists(target / ".kelvane" / "base.json", ec)) (void)recover_interrupted_landing(target);
  auto found = find_locked_working_copy(target, out);
  if (!found) return std::unexpected(found.error());
  std::optional<WorkingCopy> remembered;
  std::vector<std::string> leftovers;
  ReadStats read;
  if (found->copy) {
    WorkingCopy& copy = *found->copy;
    if (copy.root != target) {
      return core::failf("{} is inside the working copy {}", shown(target), shown(copy.root));
    }
    // Judged as status judges them, through the stat cache: only the files
    // that may have changed are read, and none is held.
    OverlayReading reading{false, false};
    reading.leftovers = &leftovers;
    reading.stats = &read;
    auto overlay = read_overlay(copy, reading);
    if (!overlay) return std::unexpected(overlay.error());
    if (!overlay->changes.empty()) {
      return core::failf("the working copy has {} changed file(s); submit them, or use `kelvactl rebase`",
                         overlay->changes.size());
    }
    remembered = std::move(copy);
  } else {
    std::error_code ec;
    fs::file_status status = fs::status(target, ec);
    if (fs::exists(status) && !fs::is_directory(status)) return core::failf("{} is not a directory", shown(target));
    auto existing = read_tree(target, TreeReading{&leftovers, &read, std::nullopt});
    if (!existing) return std::unexpected(existing.error());
    if (!existing->empty()) return core::failf("{} already contains spec files", shown(target));
  }

  std::int64_t revision = 0;
  if (args.revision) {
    revision = *args.revision;
  } else {
    auto latest = latest_revision(out);
    if (!latest) return std::unexpected(latest.error());
    revision = *latest;
  }
  // The archive is read twice: once to check every entry and list the paths,
  // before anything is written, then file by file as the landing writes, so
  // that the texts are never all held.
  auto body = api::api_get_bytes(out, fmt::format("/api/v1/spec/revisions/{}/archive", revision));
  if (!body) return std::unexpected(body.error());
  auto index = index_spec_archive(*body);
  if (!index) return std::unexpected(index.error());
  TreeSource source{&index->paths, [&](const std::function<core::Result<void>(std::size_t, std::string&&)>& visit) {
                      return read_indexed_spec_archive(*body, *index, visit);
                    }};

  BaseInfo base{revision, std::nullopt};
  if (remembered && remembered->base.revision == revision && remembered->base.change_set) {
    auto keep = keeps_binding(out, *remembered->base.change_set, true);
    if (!keep) return std::unexpected(keep.error());
    if (*keep) base.change_set = remembered->base.change_set;
  }
  // The binding kept goes into the one write of base.json.
  auto written = write_working_tree(target, base, source, leftovers, &read);
  if (!written) return std::unexpected(written.error());

  if (out.json) {
    JsonValue report = {{"dir", shown(target)}, {"files", index->paths.size()}, {"revision", revision}};
    return done(output::print_json(out, report));
  }
  return done(output::print_stdout_line(
      out, fmt::format("r{}: {} files in {}", revision, index->paths.size(), output::for_stdout(out, shown(target)))));
}

CommandResult run_status(const Output& out) {
  auto copy = require_working_copy(out.cwd, out, CopyUse::read);
  if (!copy) return std::unexpected(copy.error());
  // Notes are only shown in table mode; large files are not held.
  auto overlay = read_overlay(*copy, OverlayReading{false, !out.json});
  if (!overlay) return std::unexpected(overlay.error());
  const auto& changes = overlay->changes;

  if (out.json) {
    JsonValue files = JsonValue::array();
    for (const auto& [path, change] : changes) {
      files.push_back({{"change", change_status_word(change.in_base, change.deleted)}, {"path", path}});
    }
    JsonValue report = {{"base_revision", copy->base.revision},
                        {"change_set", change_set_json(copy->base.change_set)},
                        {"files", std::move(files)},
                        {"root", shown(copy->root)}};
    return done(output::print_json(out, report));
  }

  std::string heading = fmt::format("base r{}", copy->base.revision);
  if (const auto& cs = copy->base.change_set) {
    heading += fmt::format(", change set CS-{}", cs->number);
    if (cs->state) heading += fmt::format(" ({} when last submitted)", *cs->state);
  }
  // One line each, written at once. The heading carries the change-set
  // state from base.json and the lines carry file names: on a terminal
  // neither can break a line.
  std::string text = output::for_stdout(out, heading) + "\n";
  if (changes.empty()) text += "no changes\n";
  for (const auto& [path, change] : changes) {
    std::string_view word = change_status_word(change.in_base, change.deleted);
    fmt::format_to(std::back_inserter(text), "{} {}", letter_of(word), output::for_stdout(out, path));
    if (change.diagnostics > 0) fmt::format_to(std::back_inserter(text), "  ({} syntax error(s))", change.diagnostics);
    text += '\n';
  }
  return done(output::print_stdout(out, text));
}

namespace {

// The stat lines name the files; on a terminal they are named escaped, and
// only the base entries of the changed files are needed for that.
std::string diff_stat_text(const Output& out, const Tree& base, const TreeChanges& kept) {
  if (!out.stdout_is_terminal) return merge3::render_diff_stat(base, kept);
  Tree shown_base;
  TreeChanges shown_changes;
  for (const auto& [path, change] : kept) {
    std::string name = output::terminal_safe(path, output::TerminalText::line);
    if (auto it = base.find(path); it != base.end()) shown_base.emplace(name, it->second);
    shown_changes.emplace(std::move(name), change);
  }
  return merge3::render_diff_stat(shown_base, shown_changes);
}

}  // namespace

CommandResult run_diff(const grammar::DiffArgs& args, const Output& out) {
  auto copy = require_working_copy(out.cwd, out, CopyUse::read);
  if (!copy) return std::unexpected(copy.error());
  std::vector<std::string> typed;
  for (const fs::path& arg : args.paths) typed.push_back(arg.string());
  auto filters = working_copy_path_set(*copy, out.cwd, typed);
  if (!filters) return std::unexpected(filters.error());
  auto overlay = read_overlay(*copy, OverlayReading{true, true});
  if (!overlay) return std::unexpected(overlay.error());
  const Tree& base = overlay->base;

  // A file that validates is compared in its canonical text, one that does
  // not in its own bytes. The diff shows the change as the server will store
  // it, without layout noise; the previews and submit still send the file's
  // own bytes, so the server gets the user's own text. Its patch therefore
  // need not rebuild the file byte for byte.
  TreeChanges kept = filtered_canonical_changes(std::move(overlay->changes), *filters);

  auto old_text = [&](const std::string& path) -> std::string_view {
    auto it = base.find(path);
    return it == base.end() ? std::string_view() : std::string_view(it->second);
  };
  if (out.json) {
    JsonValue files = JsonValue::array();
    for (const auto& [path, change] : kept) {
      std::string unified = merge3::render_unified_diff(path, old_text(path), change ? *change : "");
      files.push_back({{"change", change_status_word(base, path, change)}, {"path", path}, {"unified", unified}});
    }
    return done(output::print_json(out, {{"files", std::move(files)}, {"from", copy->base.revision}}));
  }
  if (args.stat) return done(output::print_stdout(out, diff_stat_text(out, base, kept)));
  // File names in the headers are escaped on a terminal; the content lines
  // are the files' own text and stay as they are.
  for (const auto& [path, change] : kept) {
    std::string unified =
        merge3::render_unified_diff(output::for_stdout(out, path), old_text(path), change ? *change : "");
    if (auto w = output::print_stdout(out, unified); !w) return std::unexpected(w.error());
  }
  return 0;
}

std::vector<output::Row> log_rows(std::span<const JsonValue> entries, bool with_path) {
  std::vector<output::Row> rows;
  rows.reserve(entries.size());
  static const JsonValue kNull;
  for (const JsonValue& entry : entries) {
    const JsonValue* revision = core::json_member(entry, "revision");
    const JsonValue* change_set = core::json_member(entry, "change_set");
    output::Row row;
    row.push_back(fmt::format("r{}", output::compact_json_text(revision ? *revision : kNull)));
    row.push_back(output::timestamp_cell(entry, "created_at"));
    row.push_back(output::field_cell(entry, "created_by"));
    auto number = core::json_i64(change_set ? *change_set : kNull);
    row.push_back(number ? fmt::format("CS-{}", *number) : "-");
    if (with_path) row.push_back(output::field_cell(entry, "change"));
    row.push_back(output::field_cell(entry, "message"));
    rows.push_back(std::move(row));
  }
  return rows;
}

core::Result<void> print_log(const Output& out, const JsonValue& answer, const std::optional<std::string>& path) {
  if (out.json) return output::print_json(out, answer);
  std::vector<output::Row> rows;
  if (const JsonValue* items = core::json_member(answer, "items"); items != nullptr && items->is_array()) {
    rows = log_rows(items->get_ref<const JsonValue::array_t&>(), path.has_value());
  }
  std::vector<std::string> headers = {"REVISION", "CREATED", "AUTHOR", "CHANGE SET"};
  if (path) headers.push_back("CHANGE");
  headers.push_back("MESSAGE");
  return output::print_table(out, headers, rows);
}

CommandResult run_log(const grammar::LogArgs& args, const Output& out) {
  auto copy = find_working_copy(out.cwd, out, CopyUse::locate);
  if (!copy) return std::unexpected(copy.error());
  std::optional<std::string> path;
  if (args.path) {
    if (*copy) {
      auto rel = working_copy_relative_path(**copy, out.cwd, args.path->string());
      if (!rel) return std::unexpected(rel.error());
      path = std::move(*rel);
    } else {
      path = args.path->string();
    }
  }
  std::string limit = fmt::format("{}", args.limit);
  std::string request = path ? api::path_with_query("/api/v1/spec/history", {{"path", *path}, {"limit", limit}})
                             : api::path_with_query("/api/v1/spec/revisions", {{"limit", limit}});
  auto answer = api::api_get_json(out, request);
  if (!answer) return std::unexpected(answer.error());
  return done(print_log(out, *answer, path));
}

namespace {

// The content of `rel` in revision N, or nothing when that revision exists
// without the file.
core::Result<std::optional<std::string>> revision_file(const Output& out, std::int64_t revision,
                                                       const std::string& rel) {
  std::string path = api::path_with_query(fmt::format("/api/v1/spec/revisions/{}/files", revision), {{"path", rel}});
  record::ApiRequest request =
      api::api_request_header_str(api::api_request_new(record::HttpMethod::Get, path), "accept", "application/toml");
  auto answer = api::send_with_retry(out, request);
  if (!answer) return std::unexpected(answer.error());
  if (answer->status == 200) {
    if (!core::is_valid_utf8(answer->body)) return core::fail("stream did not contain valid UTF-8");
    return std::optional<std::string>(std::move(answer->body));
  }
  if (answer->status == 404) {
    auto rev = api::api_get_optional(out, fmt::format("/api/v1/spec/revisions/{}", revision));
    if (!rev) return std::unexpected(rev.error());
    if (!*rev) return core::failf("revision {} does not exist", revision);
    return std::optional<std::string>();
  }
  auto again = api::send_checked(out, api::api_request_new(record::HttpMethod::Get, path));
  if (!again) return std::unexpected(again.error());
  return core::failf("HTTP {}", answer->status);
}

}  // namespace

CommandResult run_restore(const grammar::RestoreArgs& args, const Output& out) {
  auto locked = require_locked_working_copy(out.cwd, out);
  if (!locked) return std::unexpected(locked.error());
  std::optional<WorkingCopy>& copy = locked->copy;
  // The stat cache goes before the first file is written and comes back at
  // the end with the files still equal to their base.
  StatCacheRefresh cache(copy->root, copy->base.revision);
  JsonValue items = JsonValue::array();
  for (const fs::path& arg : args.paths) {
    auto rel = working_copy_relative_path(*copy, out.cwd, arg.string());
    if (!rel) return std::unexpected(rel.error());
    // Only a spec file path is restored or removed: never the root, a
    // directory or anything under ".kelvane".
    if (!spec::is_valid_spec_path(*rel)) return core::failf("{} is not a spec file path", arg.string());
    auto content = revision_file(out, args.revision, *rel);
    if (!content) return std::unexpected(content.error());
    cache.drop();
    struct stat written {};
    if (auto applied = apply_file_change(*copy, *rel, *content, &written); !applied) {
      return std::unexpected(applied.error());
    }
    cache.written(*rel, *content, content->has_value() ? std::optional<FileStat>(file_stat_of(written)) : std::nullopt);
    bool deleted = !content->has_value();
    items.push_back({{"deleted", deleted}, {"path", *rel}, {"revision", args.revision}});
    if (!out.json) {
      std::string line = fmt::format("{} {} from r{}", deleted ? "removed (absent at)" : "restored",
                                     output::for_stdout(out, *rel), args.revision);
      if (auto w = output::print_stdout_line(out, line); !w) return std::unexpected(w.error());
    }
  }
  cache.write();
  if (out.json) return done(output::print_json(out, {{"items", std::move(items)}}));
  return 0;
}

CommandResult run_rebase(const Output& out) {
  auto locked = require_locked_working_copy(out.cwd, out);
  if (!locked) return std::unexpected(locked.error());
  std::optional<WorkingCopy>& copy = locked->copy;
  auto latest = latest_revision(out);
  if (!latest) return std::unexpected(latest.error());
  std::int64_t from = copy->base.revision;
  if (copy->base.change_set) {
    // A change set the server no longer knows stays bound.
    auto keep = keeps_binding(out, *copy->base.change_set, false);
    if (!keep) return std::unexpected(keep.error());
    if (!*keep) copy->base.change_set.reset();
  }
  if (*latest == from) {
    if (auto w = write_base_info(*copy); !w) return std::unexpected(w.error());
    if (out.json) {
      return done(output::print_json(
          out, {{"changed", JsonValue::array()}, {"conflicts", JsonValue::array()}, {"revision", *latest}}));
    }
    return done(output::print_stdout_line(out, fmt::format("already at the latest revision r{}", *latest)));
  }

  auto base = read_base_tree(*copy);
  if (!base) return std::unexpected(base.error());
  std::vector<std::string> leftovers;
  ReadStats read;
  auto working = read_tree(copy->root, TreeReading{&leftovers, &read, std::nullopt});
  if (!working) return std::unexpected(working.error());
  auto next = fetch_spec_archive(out, *latest);
  if (!next) return std::unexpected(next.error());
  RebaseOutcome outcome = rebase_trees(*base, *working, *next, *latest);

  BaseInfo info{*latest, copy->base.change_set};
  WorkingCopyUpdate update{outcome.changes, *next, info, std::move(leftovers)};
  update.read = &read;
  for (const auto& [path, text] : *next) {
    auto change = outcome.changes.find(path);
    auto kept = working->find(path);
    const std::string* result = change != outcome.changes.end() ? (change->second ? &*change->second : nullptr)
                                : kept != working->end()        ? &kept->second
                                                                : nullptr;
    if (result != nullptr && *result == text) update.unchanged.push_back(path);
  }
  if (auto applied = apply_working_copy_update(copy->root, update, false); !applied) {
    return std::unexpected(applied.error());
  }

  std::uint8_t status = outcome.conflicts.empty() ? 0 : 3;
  if (out.json) {
    JsonValue changed = JsonValue::array();
    for (const auto& [path, content] : outcome.changes) changed.push_back(path);
    JsonValue report = {{"changed", std::move(changed)},
                        {"conflicts", outcome.conflicts},
                        {"from", from},
                        {"revision", *latest}};
    return done(output::print_json(out, report), status);
  }
  std::vector<output::DetailLine> lines = {
      {"rebased", fmt::format("r{} \u2192 r{}", from, *latest)},
      {"files updated", fmt::format("{}", outcome.changes.size())},
  };
  output::Page page(out);
  page.details(lines);
  for (const std::string& path : outcome.conflicts) page.text("conflict: ").server_text(path).text("\n");
  return done(page.finish(), status);
}

}  // namespace kl::cmds
