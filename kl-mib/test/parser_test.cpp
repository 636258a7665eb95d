#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "kl-mib/parser.hpp"

namespace kl::mib {
namespace {

MibParseResult parse(std::vector<MibSource> sources) { return parse_mib_module(sources); }
MibParseResult parse(std::string text) { return parse({{"test.mib", std::move(text)}}); }

const MibObject* find(const MibParseResult& r, std::string_view name) {
  for (const auto& o : r.objects) {
    if (o.name == name) return &o;
  }
  return nullptr;
}

std::vector<std::string> names(const MibParseResult& r) {
  std::vector<std::string> out;
  for (const auto& o : r.objects) out.push_back(o.name);
  return out;
}

const char* const kIfLike = R"(
IF-MIB DEFINITIONS ::= BEGIN
IMPORTS
    MODULE-IDENTITY, OBJECT-TYPE, Counter32, mib-2 FROM SNMPv2-SMI
    DisplayString FROM SNMPv2-TC;

ifMIB MODULE-IDENTITY
    LAST-UPDATED "200006140000Z"
    ORGANIZATION "IETF"
    DESCRIPTION "The MIB module
                 to describe   generic objects."
    ::= { mib-2 31 }

OwnerString ::= TEXTUAL-CONVENTION
    DISPLAY-HINT "255a"
    STATUS       current
    DESCRIPTION  "an owner"
    SYNTAX       OCTET STRING (SIZE(0..255))

ifNumber OBJECT-TYPE
    SYNTAX      Integer32
    MAX-ACCESS  read-only
    STATUS      current
    DESCRIPTION "count"
    ::= { interfaces 1 }

ifTable OBJECT-TYPE
    SYNTAX      SEQUENCE OF IfEntry
    MAX-ACCESS  not-accessible
    STATUS      current
    DESCRIPTION "table"
    ::= { interfaces 2 }

ifEntry OBJECT-TYPE
    SYNTAX      IfEntry
    MAX-ACCESS  not-accessible
    STATUS      current
    DESCRIPTION "row"
    INDEX   { ifIndex }
    ::= { ifTable 1 }

IfEntry ::=
    SEQUENCE {
        ifIndex   InterfaceIndex,
        ifDescr   DisplayString
    }

ifIndex OBJECT-TYPE
    SYNTAX      InterfaceIndex
    MAX-ACCESS  read-only
    STATUS      current
    DESCRIPTION "index"
    ::= { ifEntry 1 }

ifDescr OBJECT-TYPE
    SYNTAX      DisplayString (SIZE (0..255))
    MAX-ACCESS  read-only
    STATUS      current
    DESCRIPTION "descr"
    ::= { ifEntry 2 }

ifInOctets OBJECT-TYPE
    SYNTAX      Counter32
    UNITS       "octets"
    MAX-ACCESS  read-only
    STATUS      current
    DESCRIPTION "in"
    DEFVAL { '00'H }
    ::= { ifEntry 10 }

ifXTable OBJECT-TYPE
    SYNTAX      SEQUENCE OF IfXEntry
    MAX-ACCESS  not-accessible
    STATUS      current
    DESCRIPTION "x"
    ::= { ifMIBObjects 1 }

ifXEntry OBJECT-TYPE
    SYNTAX      IfXEntry
    MAX-ACCESS  not-accessible
    STATUS      current
    DESCRIPTION "x row"
    AUGMENTS    { ifEntry }
    ::= { ifXTable 1 }

ifName OBJECT-TYPE
    SYNTAX      DisplayString
    MAX-ACCESS  read-only
    STATUS      current
    DESCRIPTION "name"
    ::= { ifXEntry 1 }

ifMIBObjects OBJECT IDENTIFIER ::= { ifMIB 1 }

ifGroup OBJECT-GROUP
    OBJECTS { ifIndex, ifDescr }
    STATUS  current
    DESCRIPTION "group"
    ::= { ifMIBObjects 99 }

linkDown NOTIFICATION-TYPE
    OBJECTS { ifIndex }
    STATUS  current
    DESCRIPTION "down"
    ::= { snmpTraps 3 }

END
)";

TEST(ParseMibModule, IfLikeModule) {
  auto r = parse(kIfLike);
  EXPECT_EQ(r.modules, (std::vector<std::string>{"IF-MIB"}));
  EXPECT_EQ(names(r), (std::vector<std::string>{"ifNumber", "ifTable", "ifEntry", "ifIndex", "ifDescr",
                                                "ifInOctets", "ifMIB", "ifMIBObjects", "ifXTable",
                                                "ifXEntry", "ifName", "ifGroup"}));
  ASSERT_EQ(r.unresolved.size(), 1u);
  EXPECT_EQ(r.unresolved[0], (MibUnresolved{"linkDown", "IF-MIB", "snmpTraps"}));

  const auto* mib = find(r, "ifMIB");
  EXPECT_EQ(mib->oid, "1.3.6.1.2.1.31");
  EXPECT_EQ(mib->kind, MibObjectKind::Node);
  EXPECT_EQ(mib->description, "The MIB module to describe generic objects.");
  EXPECT_EQ(mib->syntax, std::nullopt);

  const auto* number = find(r, "ifNumber");
  EXPECT_EQ(number->oid, "1.3.6.1.2.1.2.1");
  EXPECT_EQ(number->kind, MibObjectKind::Scalar);
  EXPECT_EQ(number->access, "read-only");

  EXPECT_EQ(find(r, "ifTable")->kind, MibObjectKind::Table);
  EXPECT_EQ(find(r, "ifTable")->syntax, "SEQUENCE OF IfEntry");
  const auto* entry = find(r, "ifEntry");
  EXPECT_EQ(entry->kind, MibObjectKind::Row);
  EXPECT_EQ(entry->index, (std::vector<std::string>{"ifIndex"}));

  const auto* descr = find(r, "ifDescr");
  EXPECT_EQ(descr->kind, MibObjectKind::Column);
  EXPECT_EQ(descr->oid, "1.3.6.1.2.1.2.2.1.2");
  EXPECT_EQ(descr->syntax, "DisplayString (SIZE (0..255))");
  EXPECT_EQ(descr->module, "IF-MIB");

  const auto* octets = find(r, "ifInOctets");
  EXPECT_EQ(octets->units, "octets");
  EXPECT_EQ(octets->oid, "1.3.6.1.2.1.2.2.1.10");

  const auto* xentry = find(r, "ifXEntry");
  EXPECT_EQ(xentry->kind, MibObjectKind::Row);
  EXPECT_EQ(xentry->index, (std::vector<std::string>{"ifIndex"}));
  EXPECT_EQ(find(r, "ifName")->kind, MibObjectKind::Column);
  EXPECT_EQ(find(r, "ifName")->oid, "1.3.6.1.2.1.31.1.1.1.1");
  EXPECT_EQ(find(r, "ifGroup")->kind, MibObjectKind::Conformance);
  EXPECT_EQ(find(r, "ifMIBObjects")->kind, MibObjectKind::Node);
  // A textual convention and a SEQUENCE type are no definitions.
  EXPECT_EQ(find(r, "OwnerString"), nullptr);
  EXPECT_EQ(find(r, "IfEntry"), nullptr);
}

TEST(ParseMibModule, ModuleHeaders) {
  auto r = parse({{"a.txt", "A-MIB DEFINITIONS ::= BEGIN a OBJECT IDENTIFIER ::= { iso 1 } END\n"
                            "B-MIB DEFINITIONS ::= BEGIN b OBJECT IDENTIFIER ::= { iso 2 } END"},
                  {"dir/plain.txt", "c OBJECT IDENTIFIER ::= { iso 3 }"},
                  {"again.txt", "A-MIB DEFINITIONS ::= BEGIN END"}});
  EXPECT_EQ(r.modules, (std::vector<std::string>{"A-MIB", "B-MIB", "A-MIB"}));
  ASSERT_EQ(r.objects.size(), 3u);
  EXPECT_EQ(r.objects[0].module, "A-MIB");
  EXPECT_EQ(r.objects[1].module, "B-MIB");
  EXPECT_EQ(r.objects[2].module, "dir/plain.txt");
}

TEST(ParseMibModule, EmptyInputs) {
  for (auto r : {parse(std::vector<MibSource>{}), parse(""), parse("X-MIB DEFINITIONS ::= BEGIN END")}) {
    EXPECT_TRUE(r.objects.empty());
    EXPECT_TRUE(r.unresolved.empty());
  }
}

struct ScanCase {
  const char* name;
  const char* text;
  std::vector<std::string> objects;  // "name=oid"
};

TEST(ParseMibModule, ScanCases) {
  const ScanCase cases[] = {
      {"imports without semicolon swallow the file",
       "IMPORTS a FROM B a OBJECT IDENTIFIER ::= { iso 1 }", {}},
      {"upper-case first letter is no definition",
       "IfName OBJECT-TYPE SYNTAX X ::= { iso 1 } ok OBJECT IDENTIFIER ::= { iso 2 }", {"ok=1.2"}},
      {"SMIv1 trap value without braces records nothing",
       "myTrap TRAP-TYPE ENTERPRISE acme VARIABLES { a } ::= 6 x OBJECT IDENTIFIER ::= { iso 5 }",
       {"x=1.5"}},
      {"SMIv1 trap with braces", "acme OBJECT IDENTIFIER ::= { enterprises 9 }\n"
                                 "myTrap TRAP-TYPE ENTERPRISE acme ::= { acme 0 6 }",
       {"acme=1.3.6.1.4.1.9", "myTrap=1.3.6.1.4.1.9.0.6"}},
      {"object identifier needs ::= right behind", "foo OBJECT IDENTIFIER, bar ::= { iso 1 }", {}},
      {"definition without ::= ends the file",
       "a OBJECT IDENTIFIER ::= { iso 1 } b OBJECT-TYPE SYNTAX X", {"a=1.1"}},
      {"braces do not nest", "a OBJECT IDENTIFIER ::= { iso 1 }\nb OBJECT IDENTIFIER ::= { a { 2 } 7 }",
       {"a=1.1", "b=1.1.2"}},
      {"numeric value", "cisco OBJECT IDENTIFIER ::= { 1 3 6 1 4 1 9 }", {"cisco=1.3.6.1.4.1.9"}},
      {"empty value", "nothing OBJECT IDENTIFIER ::= { }", {"nothing="}},
      {"root as parent", "top OBJECT IDENTIFIER ::= { mib-2 }", {"top=1.3.6.1.2.1"}},
      {"definitions under each other, forward reference",
       "c OBJECT IDENTIFIER ::= { b 3 } b OBJECT IDENTIFIER ::= { a 2 } a OBJECT IDENTIFIER ::= { iso 1 }",
       {"a=1.1", "b=1.1.2", "c=1.1.2.3"}},
      {"macro definitions are passed over",
       "OBJECT-TYPE MACRO ::= BEGIN TYPE NOTATION ::= \"SYNTAX\" type(TYPE ObjectSyntax) END\n"
       "x OBJECT IDENTIFIER ::= { iso 9 }",
       {"x=1.9"}},
      {"value assignment of another type", "zero INTEGER ::= 0 x OBJECT IDENTIFIER ::= { iso 4 }", {"x=1.4"}},
      {"named numbers in values", "ip OBJECT IDENTIFIER ::= { mib-2 ip(4) 20 }", {"ip=1.3.6.1.2.1.4.20"}},
  };
  for (const auto& c : cases) {
    auto r = parse(c.text);
    std::vector<std::string> got;
    for (const auto& o : r.objects) got.push_back(o.name + "=" + o.oid);
    EXPECT_EQ(got, c.objects) << c.name;
  }
}

TEST(ParseMibModule, FieldRules) {
  auto r = parse(R"(
a OBJECT-TYPE SYNTAX Integer32 (-1..100) MAX-ACCESS read-write ACCESS read-only ::= { iso 1 }
b OBJECT-TYPE SYNTAX INTEGER {up(1),down(2)} ACCESS read-only UNITS seconds ::= { iso 2 }
c OBJECT-TYPE MAX-ACCESS "x" ACCESS read-only DESCRIPTION word SYNTAX ::= { iso 3 }
d OBJECT-TYPE DESCRIPTION "
      spread
      over lines  " UNITS "1/100 s" ::= { iso 4 }
e OBJECT-TYPE DESCRIPTION "  " INDEX { IMPLIED ifName } ::= { iso 5 }
f OBJECT-TYPE INDEX { ifIndex, ipAdEntAddr } ::= { iso 6 }
g MODULE-COMPLIANCE MODULE X OBJECT a SYNTAX Integer32 (0..1) OBJECT b SYNTAX INTEGER { up(1) } ::= { iso 7 }
)");
  const auto* a = find(r, "a");
  EXPECT_EQ(a->syntax, "Integer32 (1..100)");
  EXPECT_EQ(a->access, "read-write");
  const auto* b = find(r, "b");
  EXPECT_EQ(b->syntax, "INTEGER { up(1), down(2) }");
  EXPECT_EQ(b->access, "read-only");
  EXPECT_EQ(b->units, std::nullopt);
  EXPECT_EQ(b->kind, MibObjectKind::Scalar);
  const auto* c = find(r, "c");
  EXPECT_EQ(c->syntax, "");  // an empty SYNTAX value
  EXPECT_EQ(c->access, std::nullopt);  // MAX-ACCESS present but not a word; ACCESS ignored
  EXPECT_EQ(c->description, std::nullopt);
  const auto* d = find(r, "d");
  EXPECT_EQ(d->description, "spread over lines");
  EXPECT_EQ(d->units, "1/100 s");
  EXPECT_EQ(d->syntax, std::nullopt);
  const auto* e = find(r, "e");
  EXPECT_EQ(e->description, "");
  EXPECT_EQ(e->kind, MibObjectKind::Row);
  EXPECT_EQ(e->index, (std::vector<std::string>{"ifName"}));
  EXPECT_EQ(find(r, "f")->index, (std::vector<std::string>{"ifIndex", "ipAdEntAddr"}));
  // OBJECT is no clause keyword, so the first refinement runs on to the next SYNTAX.
  EXPECT_EQ(find(r, "g")->syntax, "Integer32 (0..1) OBJECT b");
  EXPECT_EQ(find(r, "g")->kind, MibObjectKind::Conformance);
}

TEST(ParseMibModule, ColumnsAndAugments) {
  auto r = parse(R"(
ifEntry OBJECT-TYPE SYNTAX IfEntry INDEX { ifIndex } ::= { iso 1 }
col OBJECT-TYPE SYNTAX Integer32 ::= { ifEntry 2 }
sysThing OBJECT-TYPE SYNTAX Integer32 ::= { system 1 }
xEntry OBJECT-TYPE SYNTAX X AUGMENTS { ifEntry } ::= { iso 2 }
xCol OBJECT-TYPE SYNTAX Integer32 ::= { xEntry 1 }
lost OBJECT-TYPE SYNTAX X AUGMENTS { nowhere } ::= { iso 3 }
)");
  EXPECT_EQ(find(r, "col")->kind, MibObjectKind::Column);
  EXPECT_EQ(find(r, "sysThing")->kind, MibObjectKind::Scalar);
  EXPECT_EQ(find(r, "xEntry")->index, (std::vector<std::string>{"ifIndex"}));
  EXPECT_EQ(find(r, "xCol")->kind, MibObjectKind::Column);
  EXPECT_EQ(find(r, "lost")->kind, MibObjectKind::Row);
  EXPECT_TRUE(find(r, "lost")->index.empty());
}

TEST(ParseMibModule, SortsByArcsThenName) {
  auto r = parse(R"(
z OBJECT IDENTIFIER ::= { 1 3 6 1 2 1 10 }
y OBJECT IDENTIFIER ::= { 1 3 6 1 2 1 2 1 }
x OBJECT IDENTIFIER ::= { 1 3 6 1 2 1 2 }
b OBJECT IDENTIFIER ::= { 1 3 6 1 2 1 2 }
e OBJECT IDENTIFIER ::= { }
)");
  EXPECT_EQ(names(r), (std::vector<std::string>{"e", "b", "x", "y", "z"}));
}

TEST(ParseMibModule, SameNameInTwoFiles) {
  auto r = parse({{"one", "dup OBJECT IDENTIFIER ::= { iso 1 }"}, {"two", "dup OBJECT IDENTIFIER ::= { iso 2 }"}});
  ASSERT_EQ(r.objects.size(), 2u);
  EXPECT_EQ(r.objects[0].module, "one");
  EXPECT_EQ(r.objects[1].module, "two");
  EXPECT_EQ(r.objects[0].oid, "1.2");
  EXPECT_EQ(r.objects[1].oid, "1.2");
}

TEST(ParseMibModule, ChainWithUndefinedTop) {
  auto r = parse("a OBJECT IDENTIFIER ::= { b 1 } b OBJECT IDENTIFIER ::= { c 2 }");
  EXPECT_TRUE(r.objects.empty());
  EXPECT_EQ(r.unresolved, (std::vector<MibUnresolved>{{"a", "test.mib", "b"}, {"b", "test.mib", "c"}}));
}

// A name without a number after the first element gives no OID, not the
// parent's nor one borrowed from a definition of that name; the name is
// reported as the parent, and everything below follows.
TEST(ParseMibModule, NameWithoutNumberInValue) {
  auto r = parse(R"(
FOO-MIB DEFINITIONS ::= BEGIN
fooMIB MODULE-IDENTITY LAST-UPDATED "202401010000Z" ::= { mib-2 xxx }
fooObjects OBJECT IDENTIFIER ::= { fooMIB 1 }
fooCount OBJECT-TYPE SYNTAX Counter32 MAX-ACCESS read-only ::= { fooObjects 1 }
foo OBJECT IDENTIFIER ::= { enterprises 9 }
bar OBJECT IDENTIFIER ::= { 1 foo 3 }
baz OBJECT IDENTIFIER ::= { mib-2 ip(4) 20 }
END
)");
  EXPECT_EQ(names(r), (std::vector<std::string>{"baz", "foo"}));
  EXPECT_EQ(r.unresolved, (std::vector<MibUnresolved>{{"fooMIB", "FOO-MIB", "xxx"},
                                                      {"fooObjects", "FOO-MIB", "fooMIB"},
                                                      {"fooCount", "FOO-MIB", "fooObjects"},
                                                      {"bar", "FOO-MIB", "foo"}}));
}

// The parser copies out what it keeps: a source may go as soon as it is
// added (its text overwritten here, which a view into it would show, and
// which the sanitizer build reports as a use after free once the text is
// freed). Names still resolve across the sources, in either order.
TEST(MibParser, KeepsNothingOfASource) {
  const std::string second = "late OBJECT IDENTIFIER ::= { ifMIBObjects 7 }";
  const MibParseResult whole = parse({{"a.mib", kIfLike}, {"b.mib", second}});
  for (const bool late_first : {false, true}) {
    MibParser parser;
    auto add = [&](const char* origin, const std::string& text) {
      auto source = std::make_unique<MibSource>(MibSource{origin, text});
      parser.add(*source);
      std::ranges::fill(source->text, 'x');
      std::ranges::fill(source->origin, 'y');
    };
    if (late_first) add("b.mib", second);
    add("a.mib", kIfLike);
    if (!late_first) add("b.mib", second);
    const MibParseResult r = parser.finish();
    EXPECT_EQ(r.modules, whole.modules);
    EXPECT_EQ(r.unresolved, whole.unresolved);
    if (!late_first) {
      EXPECT_EQ(r.objects, whole.objects);
    }
    ASSERT_NE(find(r, "late"), nullptr);
    EXPECT_EQ(find(r, "late")->oid, "1.3.6.1.2.1.31.1.7");
    EXPECT_EQ(find(r, "ifXEntry")->index, (std::vector<std::string>{"ifIndex"}));
  }
}

TEST(ParseMibModule, DescriptionsOnlyWhenAsked) {
  const MibParseResult with = parse(kIfLike);
  const MibParseResult without = parse_mib_module({{"test.mib", kIfLike}}, {.descriptions = false});
  ASSERT_EQ(with.objects.size(), without.objects.size());
  EXPECT_EQ(find(with, "ifMIB")->description, "The MIB module to describe generic objects.");
  for (std::size_t k = 0; k < with.objects.size(); ++k) {
    MibObject expected = with.objects[k];
    expected.description.reset();
    EXPECT_EQ(without.objects[k], expected);
  }
}

}  // namespace
}  // namespace kl::mib
