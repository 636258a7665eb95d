#include "kl-mib/model.hpp"

#include <algorithm>

namespace kl::mib {

bool is_builtin_mib_root(std::string_view name) {
  return std::ranges::any_of(builtin_mib_roots, [&](const auto& root) { return root.first == name; });
}

std::string_view mib_object_kind_text(MibObjectKind kind) {
  switch (kind) {
    case MibObjectKind::Node: return "node";
    case MibObjectKind::Scalar: return "scalar";
    case MibObjectKind::Table: return "table";
    case MibObjectKind::Row: return "row";
    case MibObjectKind::Column: return "column";
    case MibObjectKind::Notification: return "notification";
    case MibObjectKind::Conformance: return "conformance";
  }
  return "node";
}

}  // namespace kl::mib
