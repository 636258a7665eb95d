// libFuzzer target over the path arguments of the working-copy commands: the
// input split at NUL gives the working copy's root, the current directory
// and the typed path. A path that is accepted must be a plain relative path
// below the root (no "." or ".." component, no empty one, no leading "/")
// that names the same place as the typed one.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "kl-commands/cmds/workcopy/spec_tree.hpp"
#include "kl-commands/cmds/workcopy/working_copy.hpp"
#include "tests/fuzz/fuzz_input.hpp"

namespace {

bool plain_relative(std::string_view path) {
  if (path.empty()) return true;  // the root itself
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const auto part = path.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  auto parts = kl::fuzz::split_at_nul(kl::fuzz::as_text(data, size));
  parts.resize(3);
  kl::cmds::WorkingCopy copy;
  copy.root = std::filesystem::path("/") / std::string(parts[0]);
  const std::filesystem::path cwd = std::filesystem::path("/") / std::string(parts[1]);
  auto relative = kl::cmds::working_copy_relative_path(copy, cwd, parts[2]);
  if (!relative) return 0;
  if (!plain_relative(*relative)) std::abort();
  const auto typed = kl::cmds::normalize_path(cwd / std::string(parts[2]));
  const auto rebuilt = kl::cmds::normalize_path(kl::cmds::normalize_path(copy.root) / *relative);
  if (typed.lexically_normal() != rebuilt.lexically_normal()) std::abort();
  return 0;
}
