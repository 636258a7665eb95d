// libFuzzer target over the journey script checker: the input is compiled in
// QuickJS-ng inside the WebAssembly engine and linted. Besides not crashing
// (in the host, the engine or the module): every line is well-formed UTF-8,
// not empty and without a line feed at its end; no line repeats the one
// before it; a compile failure gives its syntax-error line first and at most
// the hint after it.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kl-core/utf8.hpp"
#include "kl-journey/checker.hpp"
#include "tests/fuzz/fuzz_input.hpp"

namespace {

bool is_syntax_error_line(std::string_view line) {
  if (line.starts_with("syntax error: ")) return true;
  if (!line.starts_with("line ")) return false;
  const auto colon = line.find(": ");
  return colon != std::string_view::npos && line.substr(colon + 2).starts_with("syntax error: ");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Every check compiles the whole script in the interpreted engine: keep
  // the inputs small enough for many runs a second.
  if (size > 16384) return 0;
  const auto lines = kl::journey::check_journey_script(kl::fuzz::as_text(data, size));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.empty() || line.back() == '\n' || !kl::core::is_valid_utf8(line)) std::abort();
    if (i > 0 && line == lines[i - 1]) std::abort();
  }
  if (!lines.empty() && is_syntax_error_line(lines[0])) {
    if (lines.size() > 2) std::abort();
    if (lines.size() == 2 && lines[1].find("the journey API is synchronous: no async or await") == std::string::npos)
      std::abort();
  }
  return 0;
}
