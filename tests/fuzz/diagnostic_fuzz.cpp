// libFuzzer target over the reader of diagnostics in API answers: the input
// is JSON read both as one diagnostic and as an array of them, and every
// diagnostic that reads is put into its one-line form.

#include <cstddef>
#include <cstdint>

#include "kl-core/diagnostic_json.hpp"
#include "kl-core/json.hpp"
#include "tests/fuzz/fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto value = kl::core::JsonValue::parse(kl::fuzz::as_text(data, size), nullptr, false);
  if (value.is_discarded()) return 0;
  if (auto d = kl::core::diagnostic_from_json_value(value)) (void)kl::core::format_diagnostic(*d);
  for (const auto& d : kl::core::diagnostics_from_value(value)) (void)kl::core::format_diagnostic(d);
  return 0;
}
