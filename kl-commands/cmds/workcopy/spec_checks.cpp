#include "kl-commands/cmds/workcopy/spec_checks.hpp"

namespace kl::cmds {

namespace {

bool is_control(std::string_view path, std::size_t i, std::size_t& skip) {
  unsigned char c = static_cast<unsigned char>(path[i]);
  skip = 1;
  if (c < 0x20 || c == 0x7f) return true;
  // U+0080..U+009F are C2 80..C2 9F in UTF-8.
  if (c == 0xc2 && i + 1 < path.size()) {
    unsigned char d = static_cast<unsigned char>(path[i + 1]);
    if (d >= 0x80 && d <= 0x9f) return true;
  }
  return false;
}

}  // namespace

// Stand-in for the spec layer's own rule until it is wired in.
bool is_spec_file_path(std::string_view path) {
  if (!path.ends_with(".toml") || path.size() > 1024 || path.starts_with('/')) return false;
  std::size_t skip = 1;
  for (std::size_t i = 0; i < path.size(); i += skip) {
    if (path[i] == '\\' || is_control(path, i, skip)) return false;
  }
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    std::size_t end = slash == std::string_view::npos ? path.size() : slash;
    std::string_view seg = path.substr(start, end - start);
    if (seg.empty() || seg == "." || seg == ".." || seg.starts_with('.')) return false;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return true;
}

std::optional<std::string> canonical_spec_text(std::string_view, std::string_view) {
  return std::nullopt;
}

std::size_t spec_diagnostic_count(std::string_view, std::string_view) { return 0; }

}  // namespace kl::cmds
