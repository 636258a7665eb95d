#include "kl-mib/resolver.hpp"

#include <algorithm>
#include <iterator>

#include <fmt/format.h>

namespace kl::mib {

MibRootMap mib_root_map() {
  MibRootMap roots;
  for (const auto& [name, oid] : builtin_mib_roots) roots.emplace(std::string(name), std::string(oid));
  return roots;
}

namespace {

std::size_t arc_count(std::string_view oid) {
  if (oid.empty()) return 0;
  return static_cast<std::size_t>(std::count(oid.begin(), oid.end(), '.')) + 1;
}

std::optional<std::string> compute_oid(std::string_view name, const std::vector<MibDefinition>& definitions,
                                       const MibNameIndex& index, const MibRootMap& roots,
                                       MibMemoTable& memo, std::size_t depth) {
  if (auto it = index.find(name); it != index.end()) {
    const MibDefinition& def = definitions[it->second];
    if (def.unnumbered) return std::nullopt;
    std::string oid;
    if (def.parent) {
      if (depth >= kMibMaxDepth) return std::nullopt;
      auto base = resolve_mib_oid(*def.parent, definitions, index, roots, memo, depth + 1);
      if (!base) return std::nullopt;
      oid = std::move(*base);
    }
    if (arc_count(oid) + def.subids.size() > kMibMaxArcs) return std::nullopt;
    for (auto subid : def.subids) {
      if (!oid.empty()) oid.push_back('.');
      fmt::format_to(std::back_inserter(oid), "{}", subid);
    }
    return oid;
  }
  if (auto it = roots.find(name); it != roots.end()) return it->second;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> resolve_mib_oid(std::string_view name,
                                           const std::vector<MibDefinition>& definitions,
                                           const MibNameIndex& index, const MibRootMap& roots,
                                           MibMemoTable& memo, std::size_t depth) {
  if (auto it = memo.find(name); it != memo.end()) return it->second;
  auto answer = compute_oid(name, definitions, index, roots, memo, depth);
  memo.insert_or_assign(std::string(name), answer);
  return answer;
}

std::string UnknownObjectsError::message() const {
  return fmt::format("unknown object(s): {}", fmt::join(names, ", "));
}

core::Error unknown_objects_error(std::vector<std::string> names) {
  UnknownObjectsError e{std::move(names)};
  auto message = e.message();
  return core::Error::with_payload(std::move(message), std::move(e));
}

bool mib_oid_below_or_at(std::string_view oid, std::string_view anchor) {
  if (!oid.starts_with(anchor)) return false;
  return oid.size() == anchor.size() || oid[anchor.size()] == '.';
}

core::Result<std::vector<const MibObject*>> select_mib_objects(const MibParseResult& result,
                                                               const std::vector<std::string>& names) {
  if (names.empty()) {
    std::vector<const MibObject*> all;
    all.reserve(result.objects.size());
    for (const auto& object : result.objects) all.push_back(&object);
    return all;
  }
  MibNameMap<const MibObject*> first_by_name;
  for (const auto& object : result.objects) first_by_name.try_emplace(object.name, &object);

  std::vector<std::string> unknown;
  std::vector<const MibObject*> anchors;
  for (const auto& name : names) {
    auto it = first_by_name.find(name);
    if (it == first_by_name.end()) {
      unknown.push_back(name);
    } else {
      anchors.push_back(it->second);
    }
  }
  if (!unknown.empty()) return core::fail(unknown_objects_error(std::move(unknown)));

  std::vector<const MibObject*> selected;
  for (const auto& object : result.objects) {
    bool chosen = names.empty();
    for (const auto* anchor : anchors) {
      if (chosen) break;
      chosen = mib_oid_below_or_at(object.oid, anchor->oid);
    }
    if (chosen) selected.push_back(&object);
  }
  return selected;
}

}  // namespace kl::mib
