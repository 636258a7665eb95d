#pragma once
// Numeric OIDs of defined names, and the choice of objects by name.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kl-core/error.hpp"
#include "kl-mib/model.hpp"

namespace kl::mib {

// Lookup tables keyed by name. The keys view names that outlive the table:
// the definitions' (which view the sources), the built-in roots' and those
// given to `resolve_mib_oid`.
template <class V>
using MibNameMap = std::unordered_map<std::string_view, V>;

using MibNameIndex = MibNameMap<std::size_t>;     // name → place of its last definition
using MibRootMap = MibNameMap<std::string_view>;  // built-in root → OID

// The answers found so far. Answers are by name, and a defined name's is
// kept at the place of its last definition, the one the name index gives,
// so that a name is looked up once per question. A name that no file
// defines needs no entry: its answer is a root's OID or nothing, whatever
// asks.
struct MibMemoTable {
  explicit MibMemoTable(std::size_t definitions) : entries(definitions) {}

  struct Entry {
    bool asked = false;
    std::uint8_t arcs = 0;  // of the OID
    std::optional<std::string> oid;
  };
  std::vector<Entry> entries;  // by place in the definitions
};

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
// longer than kMibMaxArcs. Every defined name visited is remembered in
// `memo`, unresolved ones included.
std::optional<std::string> resolve_mib_oid(std::string_view name,
                                           const MibDefinitions& definitions,
                                           const MibNameIndex& index, const MibRootMap& roots,
                                           MibMemoTable& memo, std::size_t depth);

// The answer for the name whose last definition is at `place`, as the entry
// of `memo` that holds it. Once every name is resolved, a caller may take
// the text out of the entry.
std::optional<std::string>& resolve_mib_definition(std::size_t place, const MibDefinitions& definitions,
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
