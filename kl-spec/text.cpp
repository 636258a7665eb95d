#include "kl-spec/text.hpp"

#include "kl-core/utf8.hpp"

namespace kl::spec {

namespace {

// Unicode White_Space.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

std::string_view trim_white_space(std::string_view s) {
  std::size_t begin = s.size();
  std::size_t end = 0;
  for (std::size_t pos = 0; pos < s.size();) {
    const core::Utf8Step step = core::decode_utf8(s, pos);
    if (!step.valid || !is_white_space(step.scalar)) {
      if (begin == s.size()) begin = pos;
      end = pos + step.length;
    }
    pos += step.length;
  }
  if (begin >= end) return {};
  return s.substr(begin, end - begin);
}

}  // namespace kl::spec
