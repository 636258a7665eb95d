#include "kl-core/selector.hpp"

#include <array>

#include "kl-core/names.hpp"
#include "kl-core/quote.hpp"
#include "kl-core/utf8.hpp"

namespace kl::core {

namespace {

constexpr std::array<SelectorOperator, 8> all_operators{
    SelectorOperator::In,      SelectorOperator::NotIn, SelectorOperator::Exists,
    SelectorOperator::DoesNotExist, SelectorOperator::Glob, SelectorOperator::NotGlob,
    SelectorOperator::Gt,      SelectorOperator::Lt};

Result<void> check_value(std::string_view key, std::string_view value) {
  if (check_label_value(value)) return {};
  return failf("invalid label value {} for key {}", core::quoted(value), core::quoted(key));
}

// The short form, read the way Kubernetes label selectors are: blanks
// between tokens are skipped; a word runs up to a blank or one of ! = , ( )
// < >; "in" and "notin" are operators only right after a key.
class ShortParser {
 public:
  explicit ShortParser(std::string_view text) : text_(text) {}

  Result<Selector> parse() {
    Selector selector;
    skip_blanks();
    if (at_end()) return selector;
    while (true) {
      if (auto r = term(selector); !r) return std::unexpected(r.error());
      skip_blanks();
      if (at_end()) return selector;
      if (peek() != ',') return unexpected();
      ++pos_;
    }
  }

 private:
  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }
  void skip_blanks() {
    while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) {
      ++pos_;
    }
  }
  static bool is_special(char c) {
    return c == '!' || c == '=' || c == ',' || c == '(' || c == ')' || c == '<' || c == '>' ||
           c == ' ' || c == '\t' || c == '\n' || c == '\r';
  }
  std::string_view word() {
    const std::size_t start = pos_;
    while (!at_end() && !is_special(peek())) ++pos_;
    return text_.substr(start, pos_ - start);
  }
  std::unexpected<Error> unexpected() const {
    if (at_end()) return failf("unexpected end of selector {}", core::quoted(text_));
    const Utf8Step step = decode_utf8(text_, pos_);
    return failf("unexpected {} in selector {}", quoted_char(step.scalar), core::quoted(text_));
  }

  Result<std::string> key() {
    skip_blanks();
    const std::string_view k = word();
    if (k.empty()) {
      if (at_end() || peek() == ',') return failf("missing label key in selector {}", core::quoted(text_));
      return unexpected();
    }
    if (auto r = check_label_key(k); !r) return std::unexpected(r.error());
    return std::string(k);
  }

  Result<void> term(Selector& selector) {
    skip_blanks();
    if (!at_end() && peek() == '!') {
      ++pos_;
      auto k = key();
      if (!k) return std::unexpected(k.error());
      selector.match_expressions.push_back({std::move(*k), SelectorOperator::DoesNotExist, {}});
      return {};
    }
    auto k = key();
    if (!k) return std::unexpected(k.error());
    skip_blanks();
    if (at_end() || peek() == ',') {
      selector.match_expressions.push_back({std::move(*k), SelectorOperator::Exists, {}});
      return {};
    }
    if (peek() == '=' || peek() == '!') {
      const bool negated = peek() == '!';
      ++pos_;
      if (negated && (at_end() || peek() != '=')) {
        --pos_;
        return unexpected();
      }
      if (negated || (!at_end() && peek() == '=')) ++pos_;
      skip_blanks();
      const std::string value(word());
      if (auto r = check_value(*k, value); !r) return r;
      if (negated) {
        selector.match_expressions.push_back({std::move(*k), SelectorOperator::NotIn, {value}});
        return {};
      }
      if (selector.match_labels.contains(*k)) {
        return failf("label key {} is given twice in selector", core::quoted(*k));
      }
      selector.match_labels.emplace(std::move(*k), value);
      return {};
    }
    const std::size_t op_start = pos_;
    const std::string_view op = word();
    if (op != "in" && op != "notin") {
      pos_ = op_start;
      return unexpected();
    }
    auto values = value_list(*k, op);
    if (!values) return std::unexpected(values.error());
    selector.match_expressions.push_back(
        {std::move(*k), op == "in" ? SelectorOperator::In : SelectorOperator::NotIn,
         std::move(*values)});
    return {};
  }

  // "(" value ("," value)* ")"; values may be empty texts, repeats are kept.
  Result<std::vector<std::string>> value_list(const std::string& k, std::string_view op) {
    skip_blanks();
    if (at_end() || peek() != '(') {
      return failf("expected \"(\" after {} for key {}", op, core::quoted(k));
    }
    ++pos_;
    skip_blanks();
    if (!at_end() && peek() == ')') {
      return failf("{} () for key {} needs at least one value", op, core::quoted(k));
    }
    std::vector<std::string> values;
    while (true) {
      skip_blanks();
      std::string value(word());
      if (auto r = check_value(k, value); !r) return std::unexpected(r.error());
      values.push_back(std::move(value));
      skip_blanks();
      if (at_end()) return failf("missing \")\" after the values of key {}", core::quoted(k));
      if (peek() == ')') {
        ++pos_;
        return values;
      }
      if (peek() != ',') return unexpected();
      ++pos_;
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

Result<std::map<std::string, std::string>> read_match_labels(const JsonValue& value) {
  if (!value.is_object()) return fail("matchLabels must be a table");
  std::map<std::string, std::string> labels;
  for (const auto& [k, v] : value.items()) {
    if (!v.is_string()) return failf("matchLabels.{} must be a string", k);
    if (auto r = check_label_key(k); !r) return std::unexpected(r.error());
    const auto& text = v.get_ref<const std::string&>();
    if (auto r = check_value(k, text); !r) return std::unexpected(r.error());
    labels.emplace(k, text);
  }
  return labels;
}

Result<SelectorExpression> read_expression(const JsonValue& value) {
  if (!value.is_object()) return fail("matchExpressions items must be tables");
  for (const auto& [k, v] : value.items()) {
    if (k != "key" && k != "operator" && k != "values") {
      return failf("unknown expression field {}", core::quoted(k));
    }
  }
  SelectorExpression e;
  auto key = value.find("key");
  if (key == value.end()) return fail("expression is missing key");
  if (!key->is_string()) return fail("key must be a string");
  auto op = value.find("operator");
  if (op == value.end()) return fail("expression is missing operator");
  if (!op->is_string()) return fail("operator must be a string");
  auto parsed = selector_operator_from_str(op->get_ref<const std::string&>());
  if (!parsed) return std::unexpected(parsed.error());
  e.op = *parsed;
  e.key = key->get<std::string>();
  if (auto r = check_label_key(e.key); !r) return std::unexpected(r.error());
  if (auto values = value.find("values"); values != value.end()) {
    if (!values->is_array()) return fail("values must be an array");
    for (const JsonValue& item : *values) {
      if (!item.is_string()) return fail("values must be strings");
      const auto& text = item.get_ref<const std::string&>();
      if (auto r = check_value(e.key, text); !r) return std::unexpected(r.error());
      e.values.push_back(text);
    }
  }
  return e;
}

}  // namespace

std::string_view selector_operator_as_str(SelectorOperator op) {
  switch (op) {
    case SelectorOperator::In: return "In";
    case SelectorOperator::NotIn: return "NotIn";
    case SelectorOperator::Exists: return "Exists";
    case SelectorOperator::DoesNotExist: return "DoesNotExist";
    case SelectorOperator::Glob: return "Glob";
    case SelectorOperator::NotGlob: return "NotGlob";
    case SelectorOperator::Gt: return "Gt";
    case SelectorOperator::Lt: return "Lt";
  }
  return "In";
}

Result<SelectorOperator> selector_operator_from_str(std::string_view text) {
  for (SelectorOperator op : all_operators) {
    if (selector_operator_as_str(op) == text) return op;
  }
  return failf("unknown operator {}", core::quoted(text));
}

Result<Selector> parse_short_selector(std::string_view text) { return ShortParser(text).parse(); }

// Checks run in key order: a foreign top-level key is reported before any
// fault inside matchExpressions or matchLabels.
Result<Selector> read_selector_table(const JsonValue& value) {
  if (!value.is_object()) return fail("selector must be a table");
  for (const auto& [k, v] : value.items()) {
    if (k != "matchLabels" && k != "matchExpressions") {
      return failf("unknown selector field {}", core::quoted(k));
    }
  }
  Selector selector;
  if (auto it = value.find("matchExpressions"); it != value.end()) {
    if (!it->is_array()) return fail("matchExpressions must be an array");
    for (const JsonValue& item : *it) {
      auto e = read_expression(item);
      if (!e) return std::unexpected(e.error());
      selector.match_expressions.push_back(std::move(*e));
    }
  }
  if (auto it = value.find("matchLabels"); it != value.end()) {
    auto labels = read_match_labels(*it);
    if (!labels) return std::unexpected(labels.error());
    selector.match_labels = std::move(*labels);
  }
  return selector;
}

JsonValue selector_to_value(const Selector& selector) {
  JsonValue out = JsonValue::object();
  if (!selector.match_labels.empty()) {
    JsonValue labels = JsonValue::object();
    for (const auto& [k, v] : selector.match_labels) labels[k] = v;
    out["matchLabels"] = std::move(labels);
  }
  if (!selector.match_expressions.empty()) {
    JsonValue list = JsonValue::array();
    for (const SelectorExpression& e : selector.match_expressions) {
      list.push_back({{"key", e.key},
                      {"operator", std::string(selector_operator_as_str(e.op))},
                      {"values", e.values}});
    }
    out["matchExpressions"] = std::move(list);
  }
  return out;
}

}  // namespace kl::core
