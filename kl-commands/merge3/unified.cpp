#include "kl-commands/merge3/unified.hpp"

#include <map>
#include <set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "kl-commands/merge3/line_diff.hpp"
#include "kl-core/utf8.hpp"

namespace kl::merge3 {

namespace {

constexpr std::size_t kContext = 3;

// Hunks of operations: equal runs at the ends cut to the context, long equal
// runs inside split between two hunks.
std::vector<std::vector<DiffOp>> group_ops(std::vector<DiffOp> ops) {
  std::vector<std::vector<DiffOp>> groups;
  if (ops.empty()) return groups;
  if (DiffOp& first = ops.front(); first.tag == DiffTag::Equal && first.old_len > kContext) {
    std::size_t cut = first.old_len - kContext;
    first.old_index += cut;
    first.new_index += cut;
    first.old_len = first.new_len = kContext;
  }
  if (DiffOp& last = ops.back(); last.tag == DiffTag::Equal && last.old_len > kContext) {
    last.old_len = last.new_len = kContext;
  }
  std::vector<DiffOp> pending;
  for (const DiffOp& op : ops) {
    if (op.tag == DiffTag::Equal && op.old_len > 2 * kContext) {
      pending.push_back(DiffOp{DiffTag::Equal, op.old_index, kContext, op.new_index, kContext});
      groups.push_back(std::move(pending));
      std::size_t cut = op.old_len - kContext;
      pending = {DiffOp{DiffTag::Equal, op.old_index + cut, kContext, op.new_index + cut, kContext}};
      continue;
    }
    pending.push_back(op);
  }
  bool only_equal = pending.size() == 1 && pending.front().tag == DiffTag::Equal;
  if (!pending.empty() && !only_equal) groups.push_back(std::move(pending));
  return groups;
}

std::string range_text(std::size_t start, std::size_t end) {
  std::size_t len = end - start;
  if (len == 1) return fmt::format("{}", start + 1);
  return fmt::format("{},{}", len == 0 ? start : start + 1, len);
}

bool has_line_end(std::string_view line) {
  return !line.empty() && (line.back() == '\n' || line.back() == '\r');
}

void append_line(std::string& out, char mark, std::string_view line) {
  out.push_back(mark);
  out.append(line);
  if (!has_line_end(line)) out.append("\n\\ No newline at end of file\n");
}

std::string trim_end(std::string_view line) { return std::string(core::trim_white_space_end(line)); }

using ReplacementKey = std::pair<std::vector<std::string>, std::vector<std::string>>;

}  // namespace

std::string render_unified_diff(std::string_view path, std::string_view old_text,
                                std::string_view new_text) {
  std::vector<std::string_view> old_lines = split_lines_any(old_text);
  std::vector<std::string_view> new_lines = split_lines_any(new_text);
  std::string out;
  for (const std::vector<DiffOp>& group : group_ops(diff_lines(old_lines, new_lines))) {
    if (out.empty()) out = fmt::format("--- a/{}\n+++ b/{}\n", path, path);
    const DiffOp& first = group.front();
    const DiffOp& last = group.back();
    out += fmt::format("@@ -{} +{} @@\n", range_text(first.old_index, last.old_end()),
                       range_text(first.new_index, last.new_end()));
    for (const DiffOp& op : group) {
      if (op.tag == DiffTag::Equal) {
        for (std::size_t i = 0; i < op.old_len; ++i) append_line(out, ' ', old_lines[op.old_index + i]);
        continue;
      }
      for (std::size_t i = 0; i < op.old_len; ++i) append_line(out, '-', old_lines[op.old_index + i]);
      for (std::size_t i = 0; i < op.new_len; ++i) append_line(out, '+', new_lines[op.new_index + i]);
    }
  }
  return out;
}

std::string render_diff_stat(const Tree& base, const TreeChanges& changes) {
  std::map<ReplacementKey, std::set<std::string>> replacements;
  std::string out;
  for (const auto& [path, change] : changes) {
    auto in_base = base.find(path);
    std::string_view old_text = in_base == base.end() ? std::string_view() : in_base->second;
    std::string_view new_text = change ? std::string_view(*change) : std::string_view();
    std::vector<std::string_view> old_lines = split_lines_any(old_text);
    std::vector<std::string_view> new_lines = split_lines_any(new_text);
    std::size_t added = 0;
    std::size_t removed = 0;
    for (const DiffOp& op : diff_lines(old_lines, new_lines)) {
      if (op.tag == DiffTag::Equal) continue;
      added += op.new_len;
      removed += op.old_len;
      ReplacementKey key;
      for (std::size_t i = 0; i < op.old_len; ++i) key.first.push_back(trim_end(old_lines[op.old_index + i]));
      for (std::size_t i = 0; i < op.new_len; ++i) key.second.push_back(trim_end(new_lines[op.new_index + i]));
      replacements[std::move(key)].insert(path);
    }
    const char* suffix = !change ? " (deleted)" : in_base == base.end() ? " (added)" : "";
    if (!out.empty()) out.push_back('\n');
    out += fmt::format(" {} | +{} -{}{}", path, added, removed, suffix);
  }
  if (!out.empty()) out.push_back('\n');
  out += fmt::format(" {} file(s) changed\n", changes.size());

  bool header = false;
  for (const auto& [key, paths] : replacements) {
    if (paths.size() < 2) continue;
    if (!header) out += "repeated replacements:\n";
    header = true;
    out += fmt::format(" {} files:\n", paths.size());
    for (const std::string& line : key.first) out += fmt::format("   -{}\n", line);
    for (const std::string& line : key.second) out += fmt::format("   +{}\n", line);
  }
  return out;
}

}  // namespace kl::merge3
