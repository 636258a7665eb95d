#include <gtest/gtest.h>

#include <deque>

#include <fmt/format.h>

#include "kl-mib/parser.hpp"
#include "kl-mib/resolver.hpp"

namespace kl::mib {
namespace {

// Definitions view their names; names made at run time are kept here.
std::string_view keep(std::string name) {
  static std::deque<std::string> names;
  return names.emplace_back(std::move(name));
}

MibDefinition def(std::string_view name, std::optional<std::string_view> parent, std::vector<std::uint32_t> subids) {
  MibDefinition d;
  d.module = "M";
  d.name = name;
  d.macro_name = kObjectIdentifierMacro;
  d.parent = parent;
  d.subids = std::move(subids);
  return d;
}

struct Tables {
  MibDefinitions defs;
  MibNameIndex index;
  MibRootMap roots = mib_root_map();
  MibMemoTable memo;

  explicit Tables(std::vector<MibDefinition> d)
      : defs(std::make_move_iterator(d.begin()), std::make_move_iterator(d.end())), memo(defs.size()) {
    for (std::size_t k = 0; k < defs.size(); ++k) index.insert_or_assign(defs[k].name, k);
  }
  std::optional<std::string> resolve(std::string_view name) {
    return resolve_mib_oid(name, defs, index, roots, memo, 0);
  }
  // The memo entry of a defined name.
  const MibMemoTable::Entry& remembered(std::string_view name) const { return memo.entries[index.at(name)]; }
};

TEST(BuiltinMibRoots, Table) {
  EXPECT_EQ(builtin_mib_roots.size(), 21u);
  int zero_zero = 0;
  for (const auto& [name, oid] : builtin_mib_roots) zero_zero += oid == "0.0";
  EXPECT_EQ(zero_zero, 1);
  EXPECT_EQ(mib_root_map().at("zeroDotZero"), "0.0");
  EXPECT_EQ(mib_root_map().at("snmpModules"), "1.3.6.1.6.3");
}

TEST(ResolveMibOid, Bases) {
  Tables t({def("ifTable", "interfaces", {2}), def("num", std::nullopt, {1, 3, 6, 1, 4, 1, 9}),
            def("empty", std::nullopt, {}), def("top", "mib-2", {}), def("vendor", "acmeRoot", {1}),
            def("below", "vendor", {2})});
  EXPECT_EQ(t.resolve("ifTable"), "1.3.6.1.2.1.2.2");
  EXPECT_EQ(t.resolve("num"), "1.3.6.1.4.1.9");
  EXPECT_EQ(t.resolve("empty"), "");
  EXPECT_EQ(t.resolve("top"), "1.3.6.1.2.1");
  EXPECT_EQ(t.resolve("below"), std::nullopt);
  EXPECT_EQ(t.resolve("mib-2"), "1.3.6.1.2.1");
  EXPECT_EQ(t.resolve("nowhere"), std::nullopt);
  // Every defined name asked for, at any depth, is remembered, unresolved ones too.
  EXPECT_TRUE(t.remembered("vendor").asked);
  EXPECT_EQ(t.remembered("vendor").oid, std::nullopt);
  EXPECT_EQ(t.resolve("acmeRoot"), std::nullopt);
}

TEST(ResolveMibOid, DefinitionOverridesRoot) {
  Tables t({def("interfaces", "mib-2", {99}), def("ifTable", "interfaces", {2})});
  EXPECT_EQ(t.resolve("ifTable"), "1.3.6.1.2.1.99.2");
}

TEST(ResolveMibOid, LastDefinitionOfANameWins) {
  Tables t({def("x", "iso", {1}), def("x", "iso", {2}), def("y", "x", {5})});
  EXPECT_EQ(t.resolve("y"), "1.2.5");
}

TEST(ResolveMibOid, CycleEndsAtTheDepthLimit) {
  Tables t({def("a", "b", {1}), def("b", "a", {2}), def("c", "a", {3})});
  EXPECT_EQ(t.resolve("a"), std::nullopt);
  EXPECT_EQ(t.resolve("b"), std::nullopt);
  EXPECT_EQ(t.resolve("c"), std::nullopt);
}

// A chain of n links from n0 (under iso) to n{n}.
std::vector<MibDefinition> chain(int n) {
  std::vector<MibDefinition> defs{def("n0", "iso", {0})};
  for (int k = 1; k <= n; ++k) defs.push_back(def(keep(fmt::format("n{}", k)), keep(fmt::format("n{}", k - 1)), {1}));
  return defs;
}

TEST(ResolveMibOid, DepthLimit) {
  // n63 → … → n0 → iso is 64 parent links: resolves.
  Tables ok(chain(63));
  EXPECT_TRUE(ok.resolve("n63").has_value());
  // One link more does not, even though the top is a built-in root.
  Tables too_deep(chain(64));
  EXPECT_EQ(too_deep.resolve("n64"), std::nullopt);
  EXPECT_TRUE(too_deep.remembered("n0").asked);
  EXPECT_EQ(too_deep.remembered("n0").oid, std::nullopt);
  // Resolving from the top first fills the memo table; then the long chain resolves.
  Tables top_first(chain(64));
  EXPECT_TRUE(top_first.resolve("n10").has_value());
  EXPECT_TRUE(top_first.resolve("n64").has_value());
}

TEST(ResolveMibOid, OidLengthIsBounded) {
  Tables t({def("long", std::nullopt, std::vector<std::uint32_t>(128, 1)),
            def("longer", std::nullopt, std::vector<std::uint32_t>(129, 1)), def("below", "long", {2})});
  EXPECT_EQ(t.resolve("long")->size(), 128u * 2 - 1);
  EXPECT_EQ(t.resolve("longer"), std::nullopt);
  EXPECT_EQ(t.resolve("below"), std::nullopt);
}

// A long chain resolved top-down never meets the depth limit; the bound on
// the OID length keeps every OID, and so the memory, small.
TEST(ParseMibModule, LongChainStaysLinear) {
  std::string text = "Y DEFINITIONS ::= BEGIN\nn0 OBJECT IDENTIFIER ::= { enterprises 1 }\n";
  constexpr int kLinks = 50000;
  for (int k = 1; k <= kLinks; ++k) text += fmt::format("n{} OBJECT IDENTIFIER ::= {{ n{} 1 }}\n", k, k - 1);
  text += "END\n";
  auto r = parse_mib_module({{"deep.mib", text}});
  // enterprises has 6 arcs and n0 adds one: n0 … n121 fit in 128 arcs.
  EXPECT_EQ(r.objects.size(), 122u);
  EXPECT_EQ(r.unresolved.size(), static_cast<std::size_t>(kLinks + 1 - 122));
  EXPECT_EQ(r.unresolved.front().name, "n122");
  EXPECT_EQ(r.unresolved.front().parent, "n121");
  std::size_t oid_bytes = 0;
  for (const auto& o : r.objects) oid_bytes += o.oid.size();
  EXPECT_LT(oid_bytes, 122u * 2 * 128);
}

MibParseResult sample() {
  return parse_mib_module({{"s", R"(
system OBJECT IDENTIFIER ::= { mib-2 1 }
sysDescr OBJECT-TYPE SYNTAX DisplayString ::= { system 1 }
sysDescrX OBJECT-TYPE SYNTAX DisplayString ::= { sysDescr 1 }
sysOther OBJECT-TYPE SYNTAX DisplayString ::= { system 10 }
ifTable OBJECT-TYPE SYNTAX SEQUENCE OF IfEntry ::= { interfaces 2 }
ifEntry OBJECT-TYPE SYNTAX IfEntry INDEX { ifIndex } ::= { ifTable 1 }
ifIndex OBJECT-TYPE SYNTAX InterfaceIndex ::= { ifEntry 1 }
ifDescr OBJECT-TYPE SYNTAX DisplayString ::= { ifEntry 2 }
)"}});
}

std::vector<std::string> select(const MibParseResult& r, std::vector<std::string> names) {
  auto selected = select_mib_objects(r, names);
  if (!selected) return {"error: " + selected.error().message()};
  std::vector<std::string> out;
  for (const auto* o : *selected) out.push_back(o->name);
  return out;
}

TEST(SelectMibObjects, Cases) {
  auto r = sample();
  EXPECT_EQ(select(r, {}).size(), r.objects.size());
  EXPECT_EQ(select(r, {"ifDescr", "ifTable"}),
            (std::vector<std::string>{"ifTable", "ifEntry", "ifIndex", "ifDescr"}));
  EXPECT_EQ(select(r, {"sysDescr"}), (std::vector<std::string>{"sysDescr", "sysDescrX"}));
  EXPECT_EQ(select(r, {"sysDescr", "sysDescr"}), (std::vector<std::string>{"sysDescr", "sysDescrX"}));
  EXPECT_EQ(select(r, {"mib-2"}), (std::vector<std::string>{"error: unknown object(s): mib-2"}));
  EXPECT_EQ(select(r, {"nope", "ifTable", "nope"}),
            (std::vector<std::string>{"error: unknown object(s): nope, nope"}));
}

TEST(SelectMibObjects, ErrorCarriesNames) {
  auto r = sample();
  auto selected = select_mib_objects(r, {"a", "b"});
  ASSERT_FALSE(selected);
  const auto* payload = selected.error().payload<UnknownObjectsError>();
  ASSERT_NE(payload, nullptr);
  EXPECT_EQ(payload->names, (std::vector<std::string>{"a", "b"}));
}

TEST(MibOidBelowOrAt, Cases) {
  EXPECT_TRUE(mib_oid_below_or_at("1.3.6.1.2.1.1", "1.3.6.1.2.1.1"));
  EXPECT_TRUE(mib_oid_below_or_at("1.3.6.1.2.1.1.5", "1.3.6.1.2.1.1"));
  EXPECT_FALSE(mib_oid_below_or_at("1.3.6.1.2.1.10", "1.3.6.1.2.1.1"));
  EXPECT_FALSE(mib_oid_below_or_at("1.3", "1.3.6"));
}

}  // namespace
}  // namespace kl::mib
