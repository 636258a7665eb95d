// libFuzzer target over the strict reader of the working copy's base record.
// No input may crash it, and a record that reads must read back unchanged
// from the text the writer makes of it.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "kl-commands/cmds/workcopy/base_info.hpp"
#include "tests/fuzz/fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = kl::fuzz::as_text(data, size);
  (void)kl::cmds::read_optional_change_set_ref(text);
  auto info = kl::cmds::read_base_info(text);
  if (!info) {
    // A failure always names where the reader stopped.
    if (info.error().text().find(" at line ") == std::string::npos) std::abort();
    return 0;
  }
  auto again = kl::cmds::read_base_info(kl::cmds::base_info_text(*info));
  if (!again || *again != *info) std::abort();
  return 0;
}
