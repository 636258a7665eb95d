// libFuzzer target over the reader of a revision's gzip-compressed tar
// archive. No input may crash it, and every file it gives must have a
// relative path that stays below the root.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kl-commands/cmds/workcopy/spec_tree.hpp"
#include "tests/fuzz/fuzz_input.hpp"

namespace {

bool stays_below_root(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const auto part = path.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return path.find('\0') == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto tree = kl::cmds::unpack_spec_archive(kl::fuzz::as_text(data, size));
  if (!tree) return 0;
  for (const auto& [path, text] : *tree) {
    if (!stays_below_root(path)) std::abort();
  }
  return 0;
}
