#include "kl-core/selector.hpp"

namespace kl::core {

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

Result<SelectorOperator> selector_operator_from_str(std::string_view) { return fail("todo"); }
Result<Selector> parse_short_selector(std::string_view) { return fail("todo"); }
Result<Selector> read_selector_table(const JsonValue&) { return fail("todo"); }
JsonValue selector_to_value(const Selector&) { return JsonValue::object(); }

}  // namespace kl::core
