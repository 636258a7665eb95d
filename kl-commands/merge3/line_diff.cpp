#include "kl-commands/merge3/line_diff.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace kl::merge3 {

std::vector<std::string_view> split_lines_lf(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    std::size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
    lines.push_back(text.substr(start, end - start));
    start = end;
  }
  return lines;
}

std::vector<std::string_view> split_lines_any(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '\n' || c == '\r') {
      std::size_t end = i + 1;
      if (c == '\r' && end < text.size() && text[end] == '\n') ++end;
      lines.push_back(text.substr(start, end - start));
      start = i = end;
      continue;
    }
    ++i;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

namespace {

// Myers' divide-and-conquer over the middle snake, on interned line ids.
class Myers {
 public:
  Myers(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b)
      : a_(a), b_(b) {
    std::size_t max = a.size() + b.size() + 2;
    offset_ = static_cast<std::ptrdiff_t>(max);
    vf_.assign(2 * max + 2, 0);
    vb_.assign(2 * max + 2, 0);
  }

  std::vector<DiffOp> run() {
    conquer(0, a_.size(), 0, b_.size());
    return std::move(ops_);
  }

 private:
  void emit(DiffTag tag, std::size_t oi, std::size_t ol, std::size_t ni, std::size_t nl) {
    if (ol == 0 && nl == 0) return;
    if (!ops_.empty() && ops_.back().tag == tag) {
      ops_.back().old_len += ol;
      ops_.back().new_len += nl;
      return;
    }
    ops_.push_back(DiffOp{tag, oi, ol, ni, nl});
  }

  void conquer(std::size_t ol, std::size_t oh, std::size_t nl, std::size_t nh) {
    std::size_t prefix = 0;
    while (ol + prefix < oh && nl + prefix < nh && a_[ol + prefix] == b_[nl + prefix]) ++prefix;
    emit(DiffTag::Equal, ol, prefix, nl, prefix);
    ol += prefix;
    nl += prefix;
    std::size_t suffix = 0;
    while (oh - suffix > ol && nh - suffix > nl && a_[oh - suffix - 1] == b_[nh - suffix - 1]) ++suffix;
    oh -= suffix;
    nh -= suffix;

    if (ol == oh) {
      emit(DiffTag::Insert, ol, 0, nl, nh - nl);
    } else if (nl == nh) {
      emit(DiffTag::Delete, ol, oh - ol, nl, 0);
    } else {
      auto [x, y] = middle_snake(ol, oh, nl, nh);
      conquer(ol, x, nl, y);
      conquer(x, oh, y, nh);
    }
    emit(DiffTag::Equal, oh, suffix, nh, suffix);
  }

  std::ptrdiff_t& f(std::ptrdiff_t k) { return vf_[static_cast<std::size_t>(k + offset_)]; }
  std::ptrdiff_t& r(std::ptrdiff_t k) { return vb_[static_cast<std::size_t>(k + offset_)]; }

  // The start of the middle snake of a shortest edit path; both ranges are
  // non-empty and their first and last lines differ.
  std::pair<std::size_t, std::size_t> middle_snake(std::size_t ol, std::size_t oh, std::size_t nl,
                                                   std::size_t nh) {
    const auto n = static_cast<std::ptrdiff_t>(oh - ol);
    const auto m = static_cast<std::ptrdiff_t>(nh - nl);
    const std::ptrdiff_t delta = n - m;
    const bool odd = (delta & 1) != 0;
    const std::ptrdiff_t d_max = (n + m + 1) / 2 + 1;
    f(1) = 0;
    r(1) = 0;
    for (std::ptrdiff_t d = 0; d < d_max; ++d) {
      for (std::ptrdiff_t k = -d; k <= d; k += 2) {
        std::ptrdiff_t x = (k == -d || (k != d && f(k - 1) < f(k + 1))) ? f(k + 1) : f(k - 1) + 1;
        std::ptrdiff_t y = x - k;
        const std::ptrdiff_t x0 = x, y0 = y;
        while (x < n && y < m && a_[ol + x] == b_[nl + y]) ++x, ++y;
        f(k) = x;
        if (odd && std::abs(k - delta) <= d - 1 && f(k) + r(delta - k) >= n) {
          return {ol + static_cast<std::size_t>(x0), nl + static_cast<std::size_t>(y0)};
        }
      }
      for (std::ptrdiff_t k = -d; k <= d; k += 2) {
        std::ptrdiff_t x = (k == -d || (k != d && r(k - 1) < r(k + 1))) ? r(k + 1) : r(k - 1) + 1;
        std::ptrdiff_t y = x - k;
        while (x < n && y < m && a_[oh - x - 1] == b_[nh - y - 1]) ++x, ++y;
        r(k) = x;
        if (!odd && std::abs(k - delta) <= d && r(k) + f(delta - k) >= n) {
          return {oh - static_cast<std::size_t>(x), nh - static_cast<std::size_t>(y)};
        }
      }
    }
    // A path always meets within d_max rounds; splitting in the middle of the
    // old side keeps the recursion sound should it not.
    return {ol + static_cast<std::size_t>(n / 2), nl};
  }

  const std::vector<std::uint32_t>& a_;
  const std::vector<std::uint32_t>& b_;
  std::ptrdiff_t offset_ = 0;
  std::vector<std::ptrdiff_t> vf_;
  std::vector<std::ptrdiff_t> vb_;
  std::vector<DiffOp> ops_;
};

// Sliding and merging of deletion and insertion runs along equal lines.
class Compactor {
 public:
  Compactor(std::vector<DiffOp>& ops, std::span<const std::string_view> old_lines,
            std::span<const std::string_view> new_lines)
      : ops_(ops), old_(old_lines), new_(new_lines) {}

  void run() {
    for (DiffTag tag : {DiffTag::Delete, DiffTag::Insert}) {
      for (std::size_t i = 0; i < ops_.size(); ++i) {
        if (ops_[i].tag != tag) continue;
        i = shift_up(i);
        i = shift_down(i);
      }
    }
  }

 private:
  // Whether the change at i can move one line up past the equal run before it:
  // the line it would take in equals the line it would give up.
  bool can_slide_up(const DiffOp& op, const DiffOp& prev) const {
    if (prev.old_len == 0) return false;
    if (op.tag == DiffTag::Delete) return old_[op.old_index - 1] == old_[op.old_end() - 1];
    return new_[op.new_index - 1] == new_[op.new_end() - 1];
  }
  bool can_slide_down(const DiffOp& op, const DiffOp& next) const {
    if (next.old_len == 0) return false;
    if (op.tag == DiffTag::Delete) return old_[op.old_end()] == old_[op.old_index];
    return new_[op.new_end()] == new_[op.new_index];
  }

  // Swaps a deletion and an insertion that meet, keeping positions coherent.
  void swap_changes(std::size_t first) {
    DiffOp a = ops_[first];
    DiffOp b = ops_[first + 1];
    b.old_index = a.old_index;
    b.new_index = a.new_index;
    a.old_index = b.old_index + b.old_len;
    a.new_index = b.new_index + b.new_len;
    ops_[first] = b;
    ops_[first + 1] = a;
  }

  void absorb(DiffOp& into, const DiffOp& from) {
    into.old_len += from.old_len;
    into.new_len += from.new_len;
  }

  std::size_t shift_up(std::size_t i) {
    while (i > 0) {
      DiffOp& prev = ops_[i - 1];
      DiffOp& op = ops_[i];
      if (prev.tag == DiffTag::Equal) {
        if (prev.old_len == 0) {
          ops_.erase(ops_.begin() + static_cast<std::ptrdiff_t>(i - 1));
          --i;
          continue;
        }
        if (!can_slide_up(op, prev)) break;
        --op.old_index;
        --op.new_index;
        --prev.old_len;
        --prev.new_len;
        if (i + 1 < ops_.size() && ops_[i + 1].tag == DiffTag::Equal) {
          DiffOp& next = ops_[i + 1];
          --next.old_index;
          --next.new_index;
          ++next.old_len;
          ++next.new_len;
        } else {
          DiffOp eq{DiffTag::Equal, op.old_end(), 1, op.new_end(), 1};
          ops_.insert(ops_.begin() + static_cast<std::ptrdiff_t>(i + 1), eq);
        }
        if (ops_[i - 1].old_len == 0) {
          ops_.erase(ops_.begin() + static_cast<std::ptrdiff_t>(i - 1));
          --i;
        }
      } else if (prev.tag != op.tag) {
        swap_changes(i - 1);
        --i;
      } else {
        absorb(prev, op);
        ops_.erase(ops_.begin() + static_cast<std::ptrdiff_t>(i));
        --i;
      }
    }
    return i;
  }

  std::size_t shift_down(std::size_t i) {
    while (i + 1 < ops_.size()) {
      DiffOp& next = ops_[i + 1];
      DiffOp& op = ops_[i];
      if (next.tag == DiffTag::Equal) {
        if (next.old_len == 0) {
          ops_.erase(ops_.begin() + static_cast<std::ptrdiff_t>(i + 1));
          continue;
        }
        if (!can_slide_down(op, next)) break;
        ++next.old_index;
        ++next.new_index;
        --next.old_len;
        --next.new_len;
        if (i > 0 && ops_[i - 1].tag == DiffTag::Equal) {
          ++ops_[i - 1].old_len;
          ++ops_[i - 1].new_len;
        } else {
          DiffOp eq{DiffTag::Equal, op.old_index, 1, op.new_index, 1};
          ops_.insert(ops_.begin() + static_cast<std::ptrdiff_t>(i), eq);
          ++i;
        }
        ++ops_[i].old_index;
        ++ops_[i].new_index;
        if (ops_[i + 1].old_len == 0) ops_.erase(ops_.begin() + static_cast<std::ptrdiff_t>(i + 1));
      } else if (next.tag != op.tag) {
        swap_changes(i);
        ++i;
      } else {
        absorb(op, next);
        ops_.erase(ops_.begin() + static_cast<std::ptrdiff_t>(i + 1));
      }
    }
    return i;
  }

  std::vector<DiffOp>& ops_;
  std::span<const std::string_view> old_;
  std::span<const std::string_view> new_;
};

// Every stretch of changes between two equal runs becomes one operation: a
// deletion, an insertion, or a replacement when it holds both.
std::vector<DiffOp> fuse(const std::vector<DiffOp>& ops) {
  std::vector<DiffOp> out;
  out.reserve(ops.size());
  for (const DiffOp& op : ops) {
    if (op.old_len == 0 && op.new_len == 0) continue;
    if (op.tag == DiffTag::Equal) {
      if (!out.empty() && out.back().tag == DiffTag::Equal) {
        out.back().old_len += op.old_len;
        out.back().new_len += op.new_len;
      } else {
        out.push_back(op);
      }
      continue;
    }
    if (!out.empty() && out.back().tag != DiffTag::Equal) {
      DiffOp& last = out.back();
      last.old_index = std::min(last.old_index, op.old_index);
      last.new_index = std::min(last.new_index, op.new_index);
      last.old_len += op.old_len;
      last.new_len += op.new_len;
      last.tag = last.old_len == 0   ? DiffTag::Insert
                 : last.new_len == 0 ? DiffTag::Delete
                                     : DiffTag::Replace;
      continue;
    }
    out.push_back(op);
  }
  return out;
}

}  // namespace

namespace {

// The operations of an alignment given as its matched index pairs (in
// increasing order on both sides): the lines between two pairs are deleted
// and inserted, consecutive pairs form equal runs.
std::vector<DiffOp> ops_from_pairs(const std::vector<std::pair<std::size_t, std::size_t>>& pairs,
                                   std::size_t old_size, std::size_t new_size) {
  std::vector<DiffOp> ops;
  std::size_t oi = 0;
  std::size_t ni = 0;
  auto gap = [&](std::size_t o_end, std::size_t n_end) {
    if (o_end > oi) ops.push_back(DiffOp{DiffTag::Delete, oi, o_end - oi, ni, 0});
    if (n_end > ni) ops.push_back(DiffOp{DiffTag::Insert, o_end, 0, ni, n_end - ni});
    oi = o_end;
    ni = n_end;
  };
  for (const auto& [o, n] : pairs) {
    gap(o, n);
    if (!ops.empty() && ops.back().tag == DiffTag::Equal) {
      ++ops.back().old_len;
      ++ops.back().new_len;
    } else {
      ops.push_back(DiffOp{DiffTag::Equal, o, 1, n, 1});
    }
    oi = o + 1;
    ni = n + 1;
  }
  gap(old_size, new_size);
  return ops;
}

}  // namespace

std::vector<DiffOp> diff_lines(std::span<const std::string_view> old_lines,
                               std::span<const std::string_view> new_lines) {
  // Intern lines so the diff compares integers.
  std::unordered_map<std::string_view, std::uint32_t> ids;
  ids.reserve(old_lines.size() + new_lines.size());
  auto intern = [&](std::span<const std::string_view> lines) {
    std::vector<std::uint32_t> out;
    out.reserve(lines.size());
    for (std::string_view line : lines) {
      auto [it, inserted] = ids.try_emplace(line, static_cast<std::uint32_t>(ids.size()));
      out.push_back(it->second);
    }
    return out;
  };
  std::vector<std::uint32_t> a = intern(old_lines);
  std::vector<std::uint32_t> b = intern(new_lines);

  // A line found on one side only is never part of a common subsequence, so
  // leaving such lines out of the search keeps the edit script minimal and
  // spares the search the cost of unrelated stretches of text.
  std::vector<std::uint8_t> in_a(ids.size(), 0);
  std::vector<std::uint8_t> in_b(ids.size(), 0);
  for (std::uint32_t id : a) in_a[id] = 1;
  for (std::uint32_t id : b) in_b[id] = 1;
  std::vector<std::size_t> a_index;
  std::vector<std::size_t> b_index;
  std::vector<std::uint32_t> fa;
  std::vector<std::uint32_t> fb;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (in_b[a[i]] != 0) {
      a_index.push_back(i);
      fa.push_back(a[i]);
    }
  }
  for (std::size_t j = 0; j < b.size(); ++j) {
    if (in_a[b[j]] != 0) {
      b_index.push_back(j);
      fb.push_back(b[j]);
    }
  }

  std::vector<DiffOp> ops;
  if (fa.size() == a.size() && fb.size() == b.size()) {
    ops = Myers(a, b).run();
  } else {
    std::vector<std::pair<std::size_t, std::size_t>> pairs;
    for (const DiffOp& op : Myers(fa, fb).run()) {
      if (op.tag != DiffTag::Equal) continue;
      for (std::size_t k = 0; k < op.old_len; ++k) pairs.emplace_back(a_index[op.old_index + k], b_index[op.new_index + k]);
    }
    ops = ops_from_pairs(pairs, a.size(), b.size());
  }
  Compactor(ops, old_lines, new_lines).run();
  return fuse(ops);
}

}  // namespace kl::merge3
