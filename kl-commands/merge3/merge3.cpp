#include "kl-commands/merge3/merge3.hpp"

#include "kl-commands/merge3/line_diff.hpp"

#include <algorithm>
#include <unordered_set>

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

// Takes every next hunk of `hunks` starting at or before `end`, raising `end`.
bool take_touching(const std::vector<Hunk>& hunks, std::size_t& next, std::size_t& end) {
  bool added = false;
  while (next < hunks.size() && hunks[next].base_start <= end) {
    if (hunks[next].base_end > end) end = hunks[next].base_end;
    ++next;
    added = true;
  }
  return added;
}

// One region of the merge: base lines [start, end) and the hunks of each
// side that fall into it, as index ranges into the side's hunk list.
struct Region {
  std::size_t start = 0;
  std::size_t end = 0;
  std::size_t ours_first = 0;
  std::size_t ours_last = 0;
  std::size_t theirs_first = 0;
  std::size_t theirs_last = 0;
};

// Regions: a hunk of either side (the earlier start first, ours on a tie)
// grows into a region by taking every hunk of either side that starts at or
// before the region's end, until neither side adds one. Overlapping and
// touching hunks of the two sides, and chains of them, so form one region.
std::vector<Region> merge_regions(const std::vector<Hunk>& ours, const std::vector<Hunk>& theirs) {
  std::vector<Region> regions;
  std::size_t next_ours = 0;
  std::size_t next_theirs = 0;
  while (next_ours < ours.size() || next_theirs < theirs.size()) {
    bool take_theirs = next_ours >= ours.size() ||
                       (next_theirs < theirs.size() && theirs[next_theirs].base_start < ours[next_ours].base_start);
    const Hunk& first = take_theirs ? theirs[next_theirs] : ours[next_ours];
    Region r{first.base_start, first.base_end, next_ours, next_ours, next_theirs, next_theirs};
    for (;;) {
      bool grew = take_touching(ours, next_ours, r.end);
      grew = take_touching(theirs, next_theirs, r.end) || grew;
      if (!grew) break;
    }
    r.ours_last = next_ours;
    r.theirs_last = next_theirs;
    regions.push_back(r);
  }
  return regions;
}

// The two sides' texts of a run of consecutive regions, built region by
// region, with how far they agree from the start.
class RunVersions {
 public:
  RunVersions(std::span<const std::string_view> base, const std::vector<Hunk>& ours,
              const std::vector<Hunk>& theirs)
      : base_(base), ours_(ours), theirs_(theirs) {}

  // Appends the base lines from the run's end so far up to `r` and the
  // region's two versions.
  void add(const Region& r) {
    if (!started_) {
      pos_ = r.start;
      started_ = true;
    }
    for (; pos_ < r.start; ++pos_) {
      ours_text_.push_back(base_[pos_]);
      theirs_text_.push_back(base_[pos_]);
    }
    append(ours_text_, splice_hunks(base_, r.start, r.end, group(ours_, r.ours_first, r.ours_last)));
    append(theirs_text_, splice_hunks(base_, r.start, r.end, group(theirs_, r.theirs_first, r.theirs_last)));
    pos_ = r.end;
    std::size_t common = std::min(ours_text_.size(), theirs_text_.size());
    while (agreed_ < common && ours_text_[agreed_] == theirs_text_[agreed_]) ++agreed_;
  }

  bool equal() const { return agreed_ == ours_text_.size() && agreed_ == theirs_text_.size(); }
  // Once the texts differ at a line both hold, no later region can make
  // them equal again.
  bool diverged() const { return agreed_ < std::min(ours_text_.size(), theirs_text_.size()); }
  const std::vector<std::string_view>& ours_text() const { return ours_text_; }
  const std::vector<std::string_view>& theirs_text() const { return theirs_text_; }

  static std::span<const Hunk> group(const std::vector<Hunk>& hunks, std::size_t first, std::size_t last) {
    return std::span<const Hunk>(hunks).subspan(first, last - first);
  }

 private:
  static void append(std::vector<std::string_view>& to, const std::vector<std::string_view>& lines) {
    to.insert(to.end(), lines.begin(), lines.end());
  }

  std::span<const std::string_view> base_;
  const std::vector<Hunk>& ours_;
  const std::vector<Hunk>& theirs_;
  std::vector<std::string_view> ours_text_;
  std::vector<std::string_view> theirs_text_;
  std::size_t pos_ = 0;
  bool started_ = false;
  std::size_t agreed_ = 0;
};

// The lines a region's hunks touch: the base lines it covers and the lines
// either side puts in.
void add_region_lines(std::unordered_set<std::string_view>& lines, std::span<const std::string_view> base,
                      const Region& r, const std::vector<Hunk>& ours, const std::vector<Hunk>& theirs) {
  for (std::size_t i = r.start; i < r.end; ++i) lines.insert(base[i]);
  for (const Hunk& h : RunVersions::group(ours, r.ours_first, r.ours_last)) lines.insert(h.lines.begin(), h.lines.end());
  for (const Hunk& h : RunVersions::group(theirs, r.theirs_first, r.theirs_last)) {
    lines.insert(h.lines.begin(), h.lines.end());
  }
}

// The same edit on both sides need not be aligned the same way by the two
// diffs: where the base holds lines that recur in the edit (fences, blank
// lines), one diff may put an inserted block next to a changed line and the
// other after the recurring lines, in a region of its own. Taken region by
// region, that gives a conflict and then the block a second time as a
// one-sided change. So a region whose two versions differ is widened over the
// regions that follow it, as long as every base line between them occurs
// among the lines the widened regions' hunks touch (only then can the two
// diffs have placed one edit differently) and one side's text of the widened
// stretch is still the start of the other's. When the two texts become equal,
// both sides made the same change to that stretch: it is written once, clean.
// Otherwise the region is merged by itself. The widening is symmetric in the
// two sides, and it only ever turns a stretch whose sides end with the same
// text into that text.
std::size_t same_edit_run(std::span<const std::string_view> base, const std::vector<Region>& regions,
                          std::size_t first, const std::vector<Hunk>& ours, const std::vector<Hunk>& theirs,
                          RunVersions& run) {
  std::unordered_set<std::string_view> touched;
  add_region_lines(touched, base, regions[first], ours, theirs);
  run.add(regions[first]);
  for (std::size_t next = first + 1; next < regions.size() && !run.diverged(); ++next) {
    const Region& r = regions[next];
    add_region_lines(touched, base, r, ours, theirs);
    bool recurring = true;
    for (std::size_t i = regions[next - 1].end; i < r.start && recurring; ++i) recurring = touched.contains(base[i]);
    if (!recurring) break;
    run.add(r);
    if (run.equal()) return next;
  }
  return first;
}

}  // namespace

MergeResult merge3(std::string_view base, std::string_view ours, std::string_view theirs,
                   std::string_view label_ours, std::string_view label_theirs) {
  if (ours == theirs || theirs == base) return MergeResult{std::string(ours), 0};
  if (ours == base) return MergeResult{std::string(theirs), 0};

  std::vector<std::string_view> base_lines = split_lines_lf(base);
  std::vector<Hunk> ours_hunks = diff_hunks(base_lines, split_lines_lf(ours));
  std::vector<Hunk> theirs_hunks = diff_hunks(base_lines, split_lines_lf(theirs));
  std::vector<Region> regions = merge_regions(ours_hunks, theirs_hunks);

  MergeResult result;
  std::string& out = result.text;
  out.reserve(std::max(ours.size(), theirs.size()));
  std::size_t index = 0;
  for (std::size_t k = 0; k < regions.size(); ++k) {
    const Region& region = regions[k];
    for (; index < region.start; ++index) out.append(base_lines[index]);
    repair_line_feed(out);

    RunVersions one(base_lines, ours_hunks, theirs_hunks);
    one.add(region);
    bool ours_empty = region.ours_first == region.ours_last;
    bool theirs_empty = region.theirs_first == region.theirs_last;
    RunVersions widened(base_lines, ours_hunks, theirs_hunks);
    std::size_t last = k;
    if (!one.equal() && !one.diverged()) {
      last = same_edit_run(base_lines, regions, k, ours_hunks, theirs_hunks, widened);
    }
    if (last != k) {
      append_lines(out, widened.ours_text());
    } else if (theirs_empty || one.equal()) {
      append_lines(out, one.ours_text());
    } else if (ours_empty) {
      append_lines(out, one.theirs_text());
    } else {
      out.append("<<<<<<< ").append(label_ours).append("\n");
      append_lines(out, one.ours_text());
      repair_line_feed(out);
      out.append("=======\n");
      append_lines(out, one.theirs_text());
      repair_line_feed(out);
      out.append(">>>>>>> ").append(label_theirs).append("\n");
      ++result.conflicts;
    }
    repair_line_feed(out);
    index = regions[last].end;
    k = last;
  }
  for (; index < base_lines.size(); ++index) out.append(base_lines[index]);
  repair_line_feed(out);

  bool no_final_lf = !ends_with_lf(base) && !ends_with_lf(ours) && !ends_with_lf(theirs);
  if (no_final_lf && result.conflicts == 0 && ends_with_lf(out)) out.pop_back();
  return result;
}

}  // namespace kl::merge3
