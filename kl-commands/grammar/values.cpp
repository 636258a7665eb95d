#include "kl-commands/grammar/values.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "kl-core/ascii.hpp"
#include "kl-core/utf8.hpp"

namespace kl::grammar {
namespace {

std::vector<std::string> texts(std::initializer_list<std::string_view> list) {
  std::vector<std::string> out;
  for (auto t : list) out.emplace_back(t);
  return out;
}

// Jaro similarity of the ASCII-lower-cased texts; a candidate scoring above
// 0.8 is offered as a hint (a lower bar suggests unrelated words, such as
// "telegraf" for "helper").
double jaro(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return 1.0;
  if (a.empty() || b.empty()) return 0.0;
  std::size_t window = std::max(a.size(), b.size()) / 2;
  window = window > 0 ? window - 1 : 0;
  std::vector<bool> a_hit(a.size()), b_hit(b.size());
  std::size_t matches = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    std::size_t lo = i > window ? i - window : 0;
    std::size_t hi = std::min(b.size(), i + window + 1);
    for (std::size_t j = lo; j < hi; ++j) {
      if (b_hit[j] || a[i] != b[j]) continue;
      a_hit[i] = b_hit[j] = true;
      ++matches;
      break;
    }
  }
  if (matches == 0) return 0.0;
  std::size_t transpositions = 0;
  std::size_t k = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!a_hit[i]) continue;
    while (!b_hit[k]) ++k;
    if (a[i] != b[k]) ++transpositions;
    ++k;
  }
  double m = static_cast<double>(matches);
  return (m / static_cast<double>(a.size()) + m / static_cast<double>(b.size()) +
          (m - static_cast<double>(transpositions) / 2.0) / m) /
         3.0;
}

template <class E>
core::Result<E> parse_closed(std::string_view word, std::string_view arg,
                             const std::vector<std::string>& values) {
  if (!core::is_valid_utf8(word)) {
    return core::fail(core::Error::usage(invalid_value_message(word, arg, values)));
  }
  auto index = match_possible_value(values, word);
  if (!index) return core::fail(core::Error::usage(invalid_value_message(word, arg, values)));
  return static_cast<E>(*index);
}

std::string range_text(std::optional<std::int64_t> min, std::optional<std::int64_t> max) {
  std::string lo = min ? std::to_string(*min) : "";
  if (max) return fmt::format("{}..={}", lo, *max);
  return fmt::format("{}..", lo);
}

}  // namespace

std::vector<std::string> agent_kind_possible_values() {
  std::vector<std::string> out;
  for (auto kind : core::all_agent_kinds) out.emplace_back(core::agent_kind_as_str(kind));
  return out;
}
std::vector<std::string> enroll_kind_possible_values() {
  return texts({"telegraf", "vector", "helper"});
}
std::vector<std::string> output_format_possible_values() { return texts({"table", "json"}); }
std::vector<std::string> review_decision_possible_values() {
  return texts({"approve", "reject", "comment"});
}

std::string_view enroll_kind_as_str(EnrollKind kind) {
  switch (kind) {
    case EnrollKind::Telegraf: return "telegraf";
    case EnrollKind::Vector: return "vector";
    case EnrollKind::Helper: return "helper";
  }
  return "";
}
std::string_view output_format_as_str(OutputFormat format) {
  return format == OutputFormat::Json ? "json" : "table";
}
std::string_view review_decision_as_str(ReviewDecision decision) {
  switch (decision) {
    case ReviewDecision::Approve: return "approve";
    case ReviewDecision::Reject: return "reject";
    case ReviewDecision::Comment: return "comment";
  }
  return "";
}

std::optional<std::size_t> match_possible_value(const std::vector<std::string>& values,
                                                std::string_view word) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (values[i] == word) return i;
  }
  return std::nullopt;
}

std::optional<std::string> similar_value(std::string_view word,
                                         const std::vector<std::string>& candidates) {
  std::optional<std::string> best;
  double best_score = 0.8;
  std::string typed = core::ascii_lowercase(word);
  for (const auto& c : candidates) {
    double score = jaro(typed, core::ascii_lowercase(c));
    if (score > best_score) {
      best_score = score;
      best = c;
    }
  }
  return best;
}

std::string invalid_value_message(std::string_view word, std::string_view arg,
                                  const std::vector<std::string>& values) {
  std::string shown = lossy_text(word);
  std::string text = fmt::format("invalid value '{}' for '{}' [possible values: {}]", shown, arg,
                                 fmt::join(values, ", "));
  if (auto hint = similar_value(shown, values)) text += fmt::format("; did you mean '{}'?", *hint);
  return text;
}

core::Result<AgentKind> parse_agent_kind(std::string_view word, std::string_view arg) {
  return parse_closed<AgentKind>(word, arg, agent_kind_possible_values());
}
core::Result<EnrollKind> parse_enroll_kind(std::string_view word, std::string_view arg) {
  return parse_closed<EnrollKind>(word, arg, enroll_kind_possible_values());
}
core::Result<OutputFormat> parse_output_format(std::string_view word, std::string_view arg) {
  return parse_closed<OutputFormat>(word, arg, output_format_possible_values());
}
core::Result<ReviewDecision> parse_review_decision(std::string_view word, std::string_view arg) {
  return parse_closed<ReviewDecision>(word, arg, review_decision_possible_values());
}

std::optional<std::string> i64_refusal_reason(std::string_view word, std::int64_t* value) {
  if (word.empty()) return "cannot parse integer from empty string";
  bool negative = false;
  std::size_t pos = 0;
  if (word[0] == '+' || word[0] == '-') {
    negative = word[0] == '-';
    pos = 1;
    // A sign alone is a digit missing, as in the standard integer readers.
    if (word.size() == 1) return "invalid digit found in string";
  }
  // Accumulate towards the sign so that the minimum value is reachable.
  std::int64_t acc = 0;
  bool overflow = false;
  for (; pos < word.size(); ++pos) {
    char c = word[pos];
    if (c < '0' || c > '9') return "invalid digit found in string";
    if (overflow) continue;
    int digit = c - '0';
    if (negative) {
      if (acc < (std::numeric_limits<std::int64_t>::min() + digit) / 10) {
        overflow = true;
        continue;
      }
      acc = acc * 10 - digit;
    } else {
      if (acc > (std::numeric_limits<std::int64_t>::max() - digit) / 10) {
        overflow = true;
        continue;
      }
      acc = acc * 10 + digit;
    }
  }
  if (overflow) {
    return negative ? "number too small to fit in target type"
                    : "number too large to fit in target type";
  }
  if (value) *value = acc;
  return std::nullopt;
}

core::Result<std::int64_t> parse_i64_in_range(std::string_view word, std::string_view arg,
                                              std::optional<std::int64_t> min,
                                              std::optional<std::int64_t> max) {
  if (!core::is_valid_utf8(word)) {
    return core::fail(core::Error::usage("invalid UTF-8 was detected in one or more arguments"));
  }
  std::int64_t value = 0;
  if (auto reason = i64_refusal_reason(word, &value)) {
    return core::fail(
        core::Error::usage(fmt::format("invalid value '{}' for '{}': {}", word, arg, *reason)));
  }
  if ((min && value < *min) || (max && value > *max)) {
    return core::fail(core::Error::usage(fmt::format("invalid value '{}' for '{}': {} is not in {}",
                                                     word, arg, value, range_text(min, max))));
  }
  return value;
}

const std::string& default_precedence_text() {
  static const std::string text = std::to_string(400);
  return text;
}

const std::string& default_catalog_kind_text() {
  static const std::string text{core::agent_kind_as_str(AgentKind::Telegraf)};
  return text;
}

std::string lossy_text(std::string_view word) {
  std::string out;
  for (std::size_t pos = 0; pos < word.size();) {
    auto step = core::decode_utf8(word, pos);
    if (step.valid) {
      out.append(word.substr(pos, step.length));
    } else {
      core::append_utf8(out, U'\uFFFD');
    }
    pos += step.length > 0 ? step.length : 1;
  }
  return out;
}

}  // namespace kl::grammar
