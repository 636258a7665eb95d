#include "kl-core/names.hpp"

#include "kl-core/quote.hpp"
#include "kl-core/utf8.hpp"

namespace kl::core {
namespace {

bool is_lower_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool is_ascii_alnum(char c) { return is_lower_or_digit(c) || (c >= 'A' && c <= 'Z'); }

}  // namespace

Result<void> check_label_key(std::string_view key) {
  bool ok = !key.empty() && key.size() <= 128 && is_lower_or_digit(key.front()) &&
            is_lower_or_digit(key.back());
  for (char c : key) {
    if (!ok) break;
    ok = is_lower_or_digit(c) || c == '.' || c == '_' || c == '/' || c == '-';
  }
  if (!ok) return failf("invalid label key {}", core::quoted(key));
  return {};
}

bool check_label_value(std::string_view value) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < value.size();) {
    Utf8Step step = decode_utf8(value, pos);
    if (!step.valid) return false;
    if (step.scalar < 0x20 || (step.scalar >= 0x7f && step.scalar <= 0x9f)) return false;
    if (++count > 256) return false;
    pos += step.length;
  }
  return true;
}

bool check_object_name(SpecKind kind, std::string_view name) {
  if (kind == SpecKind::Secret) {
    if (name.empty()) return false;
    for (char c : name) {
      if (!is_ascii_alnum(c) && c != '_') return false;
    }
    return true;
  }
  if (name.empty() || name.size() > 253) return false;
  if (!is_lower_or_digit(name.front()) || !is_lower_or_digit(name.back())) return false;
  for (char c : name) {
    if (!is_lower_or_digit(c) && c != '-' && c != '.') return false;
  }
  return true;
}

bool check_owner_slug(std::string_view owner) {
  if (owner.empty() || owner.size() > 63 || !is_lower_or_digit(owner.front())) return false;
  for (char c : owner) {
    if (!is_lower_or_digit(c) && c != '-') return false;
  }
  return true;
}

}  // namespace kl::core
