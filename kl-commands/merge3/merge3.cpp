#include "kl-commands/merge3/merge3.hpp"

#include "kl-commands/merge3/line_diff.hpp"

namespace kl::merge3 {

std::vector<Hunk> diff_hunks(std::span<const std::string_view> base,
                             std::span<const std::string_view> side) {
  std::vector<Hunk> hunks;
  for (const DiffOp& op : diff_lines(base, side)) {
    if (op.tag == DiffTag::Equal) continue;
    auto first = side.begin() + static_cast<std::ptrdiff_t>(op.new_index);
    Hunk h{std::vector<std::string_view>(first, first + static_cast<std::ptrdiff_t>(op.new_len)),
           op.old_index, op.old_end()};
    if (!hunks.empty() && hunks.back().base_end == h.base_start) {
      Hunk& prev = hunks.back();
      prev.lines.insert(prev.lines.end(), h.lines.begin(), h.lines.end());
      prev.base_end = h.base_end;
      continue;
    }
    hunks.push_back(std::move(h));
  }
  return hunks;
}

std::vector<std::string_view> splice_hunks(std::span<const std::string_view> base, std::size_t start,
                                           std::size_t end, std::span<const Hunk> hunks) {
  std::vector<std::string_view> out;
  std::size_t pos = start;
  for (const Hunk& h : hunks) {
    for (; pos < h.base_start; ++pos) out.push_back(base[pos]);
    out.insert(out.end(), h.lines.begin(), h.lines.end());
    pos = h.base_end;
  }
  for (; pos < end; ++pos) out.push_back(base[pos]);
  return out;
}

namespace {

bool ends_with_lf(std::string_view text) { return !text.empty() && text.back() == '\n'; }

// Gives the last line of the output a line feed when more output follows it.
void repair_line_feed(std::string& out) {
  if (!out.empty() && out.back() != '\n') out.push_back('\n');
}

void append_lines(std::string& out, std::span<const std::string_view> lines) {
  for (std::string_view line : lines) out.append(line);
}

// Collects into `group` every next hunk of `hunks` starting at or before `end`.
bool take_touching(const std::vector<Hunk>& hunks, std::size_t& next, std::size_t& end,
                   std::vector<Hunk>& group) {
  bool added = false;
  while (next < hunks.size() && hunks[next].base_start <= end) {
    if (hunks[next].base_end > end) end = hunks[next].base_end;
    group.push_back(hunks[next]);
    ++next;
    added = true;
  }
  return added;
}

}  // namespace

MergeResult merge3(std::string_view base, std::string_view ours, std::string_view theirs,
                   std::string_view label_ours, std::string_view label_theirs) {
  if (ours == theirs || theirs == base) return MergeResult{std::string(ours), 0};
  if (ours == base) return MergeResult{std::string(theirs), 0};

  std::vector<std::string_view> base_lines = split_lines_lf(base);
  std::vector<Hunk> ours_hunks = diff_hunks(base_lines, split_lines_lf(ours));
  std::vector<Hunk> theirs_hunks = diff_hunks(base_lines, split_lines_lf(theirs));

  MergeResult result;
  std::string& out = result.text;
  out.reserve(std::max(ours.size(), theirs.size()));
  std::size_t index = 0;
  std::size_t next_ours = 0;
  std::size_t next_theirs = 0;
  while (next_ours < ours_hunks.size() || next_theirs < theirs_hunks.size()) {
    bool take_theirs = next_ours >= ours_hunks.size() ||
                       (next_theirs < theirs_hunks.size() &&
                        theirs_hunks[next_theirs].base_start < ours_hunks[next_ours].base_start);
    const Hunk& first = take_theirs ? theirs_hunks[next_theirs] : ours_hunks[next_ours];
    std::size_t start = first.base_start;
    std::size_t end = first.base_end;
    std::vector<Hunk> ours_group;
    std::vector<Hunk> theirs_group;
    for (;;) {
      bool grew = take_touching(ours_hunks, next_ours, end, ours_group);
      grew = take_touching(theirs_hunks, next_theirs, end, theirs_group) || grew;
      if (!grew) break;
    }

    for (; index < start; ++index) out.append(base_lines[index]);
    repair_line_feed(out);

    std::vector<std::string_view> ours_version = splice_hunks(base_lines, start, end, ours_group);
    std::vector<std::string_view> theirs_version =
        splice_hunks(base_lines, start, end, theirs_group);
    if (theirs_group.empty() || ours_version == theirs_version) {
      append_lines(out, ours_version);
    } else if (ours_group.empty()) {
      append_lines(out, theirs_version);
    } else {
      out.append("<<<<<<< ").append(label_ours).append("\n");
      append_lines(out, ours_version);
      repair_line_feed(out);
      out.append("=======\n");
      append_lines(out, theirs_version);
      repair_line_feed(out);
      out.append(">>>>>>> ").append(label_theirs).append("\n");
      ++result.conflicts;
    }
    repair_line_feed(out);
    index = end;
  }
  for (; index < base_lines.size(); ++index) out.append(base_lines[index]);
  repair_line_feed(out);

  bool no_final_lf = !ends_with_lf(base) && !ends_with_lf(ours) && !ends_with_lf(theirs);
  if (no_final_lf && result.conflicts == 0 && ends_with_lf(out)) out.pop_back();
  return result;
}

}  // namespace kl::merge3
