// libFuzzer target over what the plug-in commands read from outside: the
// answers of both plug-in kinds and event files. No input may crash them; a
// failed answer reading names where the reader stopped; an accepted answer
// reads back unchanged from its JSON form.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "kl-commands/cmds/tools/plugin_report.hpp"
#include "kl-wasm/telegraf_messages.hpp"
#include "kl-wasm/vrl_messages.hpp"
#include "tests/fuzz/fuzz_input.hpp"

namespace {

// Failures of the readers end with a position; the checks after a reading
// have fixed texts.
void check_failure(const kl::wasm::PluginError& error) {
  if (const auto* response = error.get<kl::wasm::PluginError::Response>()) {
    const std::string& text = response->text;
    if (text.find(" at line ") == std::string::npos && text != "no results" &&
        text.rfind("module answered with abi ", 0) != 0) {
      std::abort();
    }
  } else if (!error.get<kl::wasm::PluginError::Rejected>()) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = kl::fuzz::as_text(data, size);

  auto vrl = kl::wasm::read_vrl_answer(text);
  if (!vrl) {
    check_failure(vrl.error());
  } else {
    auto again = kl::wasm::read_vrl_answer(kl::wasm::vrl_response_to_json(*vrl).dump());
    if (!again || *again != *vrl) std::abort();
  }

  auto telegraf = kl::wasm::read_telegraf_answer(text);
  if (!telegraf) {
    check_failure(telegraf.error());
  } else {
    auto again = kl::wasm::read_telegraf_answer(kl::wasm::telegraf_parse_output_to_json(*telegraf).dump());
    if (!again || *again != *telegraf) std::abort();
    (void)kl::cmds::tools::telegraf_parse_summary(telegraf->results);
  }

  if (auto events = kl::cmds::tools::read_event_file("events", text)) {
    for (const auto& event : *events) (void)event.dump(-1, ' ', false, kl::core::JsonValue::error_handler_t::replace);
  }
  return 0;
}
