#pragma once
// Numeric OIDs of defined names, and the choice of objects by name.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kl-core/error.hpp"
#include "kl-mib/model.hpp"

namespace kl::mib {

// Lookup tables keyed by name. Heterogeneous lookup lets a std::string_view
// find a std::string key without a copy.
struct MibNameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
template <class V>
using MibNameMap = std::unordered_map<std::string, V, MibNameHash, std::equal_to<>>;

using MibNameIndex = MibNameMap<std::size_t>;               // name → last definition of it
using MibRootMap = MibNameMap<std::string>;                 // built-in root → OID
using MibMemoTable = MibNameMap<std::optional<std::string>>;  // name → OID, or none

// Parent links followed at most from the name first asked for.
inline constexpr std::size_t kMibMaxDepth = 64;

// An OID has at most 128 sub-identifiers (RFC 2578). A longer one counts as
// unresolved: without the bound a long chain of definitions, each resolved
// from the memo table, would hold OIDs of every length up to the chain's and
// need memory quadratic in the file's size.
inline constexpr std::size_t kMibMaxArcs = 128;

MibRootMap mib_root_map();

// The dotted OID of `name`, or nothing when its chain of parents does not end
// at a definition without parent or at a built-in root, when a definition on
// the way has a name without a number in its value, or when the OID would be
// longer than kMibMaxArcs. Every name visited is remembered in `memo`,
// unresolved ones included.
std::optional<std::string> resolve_mib_oid(std::string_view name,
                                           const std::vector<MibDefinition>& definitions,
                                           const MibNameIndex& index, const MibRootMap& roots,
                                           MibMemoTable& memo, std::size_t depth);

// The names of `--object` that no object has, in the order given.
struct UnknownObjectsError {
  std::vector<std::string> names;
  std::string message() const;  // "unknown object(s): a, b"
};

// A core error carrying UnknownObjectsError as its payload.
core::Error unknown_objects_error(std::vector<std::string> names);

// The objects named in `names` and every object below them, in the order of
// `result.objects`; every object when `names` is empty. The pointers refer
// into `result`.
core::Result<std::vector<const MibObject*>> select_mib_objects(const MibParseResult& result,
                                                               const std::vector<std::string>& names);

// True when `oid` equals `anchor` or lies below it ("1.3.6" is below "1.3",
// "1.30" is not).
bool mib_oid_below_or_at(std::string_view oid, std::string_view anchor);

}  // namespace kl::mib
