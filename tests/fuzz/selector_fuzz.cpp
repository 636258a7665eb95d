// libFuzzer target over both forms of a label selector: the input is read as
// the short text form and, when it is JSON, as the structured form. Besides
// not crashing, a selector that reads must read back unchanged from its
// structured value.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "kl-core/json.hpp"
#include "kl-core/selector.hpp"
#include "tests/fuzz/fuzz_input.hpp"

namespace {

void check_round_trip(const kl::core::Selector& selector) {
  const auto value = kl::core::selector_to_value(selector);
  auto again = kl::core::read_selector_table(value);
  if (!again || *again != selector) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = kl::fuzz::as_text(data, size);
  if (auto selector = kl::core::parse_short_selector(text)) check_round_trip(*selector);

  const auto value = kl::core::JsonValue::parse(text, nullptr, false);
  if (value.is_discarded()) return 0;
  if (auto selector = kl::core::read_selector_table(value)) check_round_trip(*selector);
  return 0;
}
