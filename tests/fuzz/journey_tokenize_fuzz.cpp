// libFuzzer target over the lint tokenizer of journey scripts. Besides not
// crashing: token lines start at 1, never go back and stay within the
// script's lines; identifiers are not empty, punctuation is one character
// or "?.", other literals carry no text; an error names one of its three
// messages on a line of the script.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "kl-core/utf8.hpp"
#include "kl-journey/checker.hpp"
#include "tests/fuzz/fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using kl::journey::ScriptTokenKind;
  const auto text = kl::fuzz::as_text(data, size);
  const auto lines = static_cast<std::uint32_t>(1 + std::count(text.begin(), text.end(), '\n'));
  const auto tokens = kl::journey::tokenize_journey_script(text);
  if (!tokens) {
    const auto& e = tokens.error();
    if (e.line < 1 || e.line > lines) std::abort();
    if (e.message != "unterminated string" && e.message != "unterminated template literal" &&
        e.message != "unterminated regular expression")
      std::abort();
    return 0;
  }
  std::uint32_t line = 1;
  for (const auto& t : *tokens) {
    if (t.line < line || t.line > lines) std::abort();
    line = t.line;
    switch (t.kind) {
      case ScriptTokenKind::Identifier:
        if (t.text.empty()) std::abort();
        break;
      case ScriptTokenKind::Punctuation:
        if (t.text != "?." && kl::core::scalar_count(t.text) != 1) std::abort();
        break;
      case ScriptTokenKind::StringLiteral: break;
      case ScriptTokenKind::OtherLiteral:
        if (!t.text.empty()) std::abort();
        break;
    }
    if (!kl::core::is_valid_utf8(t.text)) std::abort();
  }
  return 0;
}
