#include "kl-mib/resolver.hpp"

#include <algorithm>
#include <charconv>
#include <iterator>

#include <fmt/format.h>

namespace kl::mib {

MibRootMap mib_root_map() {
  MibRootMap roots;
  for (const auto& [name, oid] : builtin_mib_roots) roots.emplace(name, oid);
  return roots;
}

namespace {

// What a parent name gives: its entry's OID and arc count, a root's OID, or
// nothing.
struct Base {
  bool found = false;
  std::string_view oid;
  std::size_t arcs = 0;
};

std::size_t arc_count(std::string_view oid) {
  if (oid.empty()) return 0;
  return static_cast<std::size_t>(std::count(oid.begin(), oid.end(), '.')) + 1;
}

Base resolve_parent(std::string_view name, const MibDefinitions& definitions, const MibNameIndex& index,
                    const MibRootMap& roots, MibMemoTable& memo, std::size_t depth) {
  if (auto it = index.find(name); it != index.end()) {
    const auto& oid = resolve_mib_definition(it->second, definitions, index, roots, memo, depth);
    if (!oid) return {};
    return {true, *oid, memo.entries[it->second].arcs};
  }
  if (auto it = roots.find(name); it != roots.end()) return {true, it->second, arc_count(it->second)};
  return {};
}

}  // namespace

std::optional<std::string>& resolve_mib_definition(std::size_t place, const MibDefinitions& definitions,
                                                   const MibNameIndex& index, const MibRootMap& roots,
                                                   MibMemoTable& memo, std::size_t depth) {
  MibMemoTable::Entry& entry = memo.entries[place];
  if (entry.asked) return entry.oid;
  entry.asked = true;
  const MibDefinition& def = definitions[place];
  if (def.unnumbered) return entry.oid;
  std::string oid;
  std::size_t arcs = 0;
  if (def.parent) {
    if (depth >= kMibMaxDepth) return entry.oid;
    const Base base = resolve_parent(*def.parent, definitions, index, roots, memo, depth + 1);
    if (!base.found) return entry.oid;
    oid = base.oid;
    arcs = base.arcs;
  }
  if (arcs + def.subids.size() > kMibMaxArcs) return entry.oid;
  for (auto subid : def.subids) {
    if (!oid.empty()) oid.push_back('.');
    char digits[10];
    const auto end = std::to_chars(digits, digits + sizeof digits, subid).ptr;
    oid.append(digits, end);
  }
  entry.arcs = static_cast<std::uint8_t>(arcs + def.subids.size());
  entry.oid = std::move(oid);
  return entry.oid;
}

std::optional<std::string> resolve_mib_oid(std::string_view name,
                                           const MibDefinitions& definitions,
                                           const MibNameIndex& index, const MibRootMap& roots,
                                           MibMemoTable& memo, std::size_t depth) {
  if (auto it = index.find(name); it != index.end()) {
    return resolve_mib_definition(it->second, definitions, index, roots, memo, depth);
  }
  if (auto it = roots.find(name); it != roots.end()) return std::string(it->second);
  return std::nullopt;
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
