// libFuzzer target over the command-line parser: the input split at NUL bytes
// is the argument list after the program name. Whatever it holds, the parser
// gives a command or a text to print with exit code 0 (to standard output) or
// 2 (to standard error), never an empty one.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kl-commands/grammar/cli.hpp"
#include "tests/fuzz/fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::vector<std::string> args;
  for (const auto part : kl::fuzz::split_at_nul(kl::fuzz::as_text(data, size))) args.emplace_back(part);
  // The environment fallbacks are read from a fixed table, never the process.
  const kl::grammar::EnvLookup env = [](const std::string& name) -> std::optional<std::string> {
    if (name.size() % 2 == 0) return std::nullopt;
    return "fuzz-" + name;
  };
  const auto parsed = kl::grammar::parse_cli(args, env);
  if (const auto* exit = std::get_if<kl::grammar::ParseExit>(&parsed)) {
    if (exit->text.empty()) std::abort();
    if (exit->to_stdout ? exit->exit_code != 0 : exit->exit_code != 2) std::abort();
  }
  return 0;
}
