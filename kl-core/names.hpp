#pragma once
// Rules for label keys and values, object names and owner slugs.

#include <string_view>

#include "kl-core/error.hpp"
#include "kl-core/kinds.hpp"

namespace kl::core {

// 1 to 128 bytes of a-z, 0-9, ".", "_", "/", "-", the first and the last a
// letter or digit. Fails with "invalid label key {}" (the key in quoted form).
Result<void> check_label_key(std::string_view key);

// At most 256 Unicode scalar values (empty allowed), none below U+0020 or in
// U+007F..U+009F. Text that is not UTF-8 is refused.
bool check_label_value(std::string_view value);

// Secret: one or more bytes of A-Z, a-z, 0-9, "_". Every other kind: 1 to 253
// bytes of a-z, 0-9, "-", ".", the first and the last a letter or digit.
bool check_object_name(SpecKind kind, std::string_view name);

// 1 to 63 bytes of a-z, 0-9, "-", the first a letter or digit.
bool check_owner_slug(std::string_view owner);

}  // namespace kl::core
