#pragma once
// Label selectors: the short text form ("stage in (prod),!decommissioned")
// and the structured form {matchLabels, matchExpressions}.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "kl-core/error.hpp"
#include "kl-core/json.hpp"

namespace kl::core {

enum class SelectorOperator : std::uint8_t { In, NotIn, Exists, DoesNotExist, Glob, NotGlob, Gt, Lt };

// "In", "NotIn", "Exists", "DoesNotExist", "Glob", "NotGlob", "Gt", "Lt".
std::string_view selector_operator_as_str(SelectorOperator op);
// Exact match; otherwise "unknown operator {}" (quoted form).
Result<SelectorOperator> selector_operator_from_str(std::string_view text);

struct SelectorExpression {
  std::string key;
  SelectorOperator op = SelectorOperator::Exists;  // `operator` in JSON
  std::vector<std::string> values;                 // kept as written

  bool operator==(const SelectorExpression&) const = default;
};

struct Selector {
  // Ordered by key (byte order).
  std::map<std::string, std::string> match_labels;
  // In the order written.
  std::vector<SelectorExpression> match_expressions;

  bool empty() const { return match_labels.empty() && match_expressions.empty(); }
  bool operator==(const Selector&) const = default;
};

// The short form: terms joined by ","; `key` (Exists), `!key`
// (DoesNotExist), `key=value` and `key==value` (matchLabels), `key!=value`
// (NotIn [value]), `key in (a,b)` (In), `key notin (a,b)` (NotIn). The empty
// (or blank) text is the selector without terms.
Result<Selector> parse_short_selector(std::string_view text);

// The structured form: a table with the optional keys `matchLabels` and
// `matchExpressions`. A value that is not a table fails with "selector must
// be a table".
Result<Selector> read_selector_table(const JsonValue& value);

// {"matchLabels": {...}} when there are labels, then {"matchExpressions":
// [{"key", "operator", "values"}, ...]} when there are expressions; the
// selector without terms gives {}.
JsonValue selector_to_value(const Selector& selector);

}  // namespace kl::core
