#include "kl-core/uuid.hpp"

#include "kl-core/ascii.hpp"

namespace kl::core {
namespace {

bool all_hex(std::string_view text) {
  for (char c : text) {
    if (!is_hex_digit(c)) return false;
  }
  return true;
}

// 8-4-4-4-12 hex digits joined by hyphens.
bool is_hyphenated(std::string_view t) {
  if (t.size() != 36) return false;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen_place ? t[i] != '-' : !is_hex_digit(t[i])) return false;
  }
  return true;
}

}  // namespace

bool is_uuid(std::string_view t) {
  switch (t.size()) {
    case 32: return all_hex(t);
    case 36: return is_hyphenated(t);
    case 38: return t.front() == '{' && t.back() == '}' && is_hyphenated(t.substr(1, 36));
    case 45: return equals_ignoring_ascii_case(t.substr(0, 9), "urn:uuid:") && is_hyphenated(t.substr(9));
    default: return false;
  }
}

}  // namespace kl::core
