#pragma once
// The overlay the previews send, and the texts and views of their answers:
// validation, impact and the provenance of values. Text from the server is
// escaped on a terminal and goes through a pipe byte for byte.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kl-commands/cmds/workcopy/spec_tree.hpp"
#include "kl-commands/cmds/workcopy/working_copy.hpp"
#include "kl-commands/output/table.hpp"
#include "kl-commands/record/output.hpp"
#include "kl-core/error.hpp"
#include "kl-core/json.hpp"

namespace kl::cmds {

// {"base_revision", "changes"} of the working copy found from the command's
// directory upwards
// (no changes with `base_only`, and the working tree is then not read); {}
// outside a working copy.
core::Result<core::JsonValue> overlay_request_body(const record::Output& out, bool base_only);
// The same for a working copy already looked up.
core::Result<core::JsonValue> overlay_body_of(const std::optional<WorkingCopy>& copy, bool base_only);

// For each key, the cell of that member of the group's "key" object ("-"
// when missing).
std::vector<std::string> group_key_cells(const core::JsonValue& group, std::span<const std::string> keys);
// The key cells, then the cell of "count", or of "agents" without a count.
output::Row impact_group_row(const core::JsonValue& group, std::span<const std::string> keys);
std::vector<output::Row> impact_group_rows(std::span<const core::JsonValue> groups,
                                           std::span<const std::string> keys);

// The impact text: the counts, the groups table (headed by the keys in upper
// case and AGENTS; without keys, the first group's key names) and the
// approval requirements.
std::string render_impact(const record::Output& out, const core::JsonValue& answer, std::span<const std::string> keys);

// One definition of a value: where it comes from and what it sets. The same
// record serves the explain answer's winner and its overridden definitions.
struct ExplainStep {
  std::string object;
  std::string file;
  std::optional<std::string> via_file;
  std::optional<std::string> directive;  // never "set" or "absent"
  std::optional<std::int64_t> precedence;
  std::optional<core::JsonValue> value;
};
using Provenance = ExplainStep;

struct ExplainEntry {
  std::string path;
  std::optional<core::JsonValue> value;  // none when the key is removed
  std::vector<ExplainStep> steps;        // the winner first, then the overridden ones
};

// "Kind/name" as the kind in lower case (full Unicode lower case), ":" and
// the name; a text without "/" is all lower-cased and followed by ":".
std::string object_ref_text(std::string_view reference);

ExplainStep render_explain(const core::JsonValue& definition);
std::vector<ExplainEntry> effective_value_rows(std::span<const core::JsonValue> entries);
// The entries of the answer's "entries" array (none without one).
std::vector<ExplainEntry> explain_entries(const core::JsonValue& answer);
std::string render_explain_entries(const record::Output& out, std::span<const ExplainEntry> entries);

// The diagnostics that have no file or whose file passes the filters, then
// "{ok|failed}: {files} file(s) changed, {artifacts} artifact(s) rendered"
// with the agent versions checked and the errors the filters hid.
core::Result<void> print_validate_result(const record::Output& out, const core::JsonValue& answer,
                                         const PathFilters& filters, bool ok);
core::Result<void> print_explain(const record::Output& out, const core::JsonValue& answer);
core::Result<void> print_impact(const record::Output& out, const core::JsonValue& answer,
                                std::span<const std::string> keys);

}  // namespace kl::cmds
