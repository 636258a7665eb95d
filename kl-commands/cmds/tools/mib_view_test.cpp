#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "kl-commands/cmds/tools/mib_view.hpp"
#include "kl-mib/parser.hpp"
#include "tests/support/files.hpp"
#include "tests/support/fixtures.hpp"

namespace kl::cmds::tools {
namespace {

namespace fs = std::filesystem;
using mib::MibParseResult;

fs::path source_dir() {
  const char* dir = std::getenv("KL_SOURCE_DIR");
  return dir ? fs::path(dir) : fs::current_path();
}

MibParseResult parse_fixtures(const std::vector<std::string>& names) {
  std::vector<mib::MibSource> sources;
  for (const auto& n : names) {
    sources.push_back({n, test_support::read_file(fs::path(KL_FIXTURES_DIR) / "mibs" / n)});
  }
  return mib::parse_mib_module(sources);
}

std::string options(const MibParseResult& r, std::vector<std::string> names, std::string_view instance = "inputs.snmp") {
  auto text = print_snmp_options(r, names, instance);
  return text ? *text : "error: " + text.error().message();
}

TEST(PrintSnmpOptions, SysUpTimeAndIfTableGolden) {
  KL_REQUIRE_FIXTURES();
  auto r = parse_fixtures({"SNMPv2-SMI.txt", "SNMPv2-TC.txt", "SNMPv2-CONF.txt", "SNMPv2-MIB.txt",
                           "IANAifType-MIB.txt", "IF-MIB.txt"});
  auto golden = test_support::read_file(source_dir() / "kl-mib" / "test" / "golden" / "telegraf-sysuptime-iftable.toml");
  ASSERT_FALSE(golden.empty());
  const std::string head =
      "[[spec.instances.\"inputs.snmp\".options.field]]\n"
      "name = \"sysUpTime\"\n"
      "oid = \"1.3.6.1.2.1.1.3.0\"\n"
      "# TimeTicks\n"
      "\n"
      "[[spec.instances.\"inputs.snmp\".options.table]]\n"
      "name = \"ifTable\"\n"
      "oid = \"1.3.6.1.2.1.2.2\"\n"
      "index_as_tag = true\n"
      "\n"
      "[[spec.instances.\"inputs.snmp\".options.table.field]]\n"
      "name = \"ifIndex\"\n"
      "oid = \"1.3.6.1.2.1.2.2.1.1\"\n"
      "# InterfaceIndex\n"
      "\n"
      "[[spec.instances.\"inputs.snmp\".options.table.field]]\n"
      "name = \"ifDescr\"\n"
      "oid = \"1.3.6.1.2.1.2.2.1.2\"\n"
      "is_tag = true\n"
      "# DisplayString (SIZE (0..255))\n"
      "\n";
  ASSERT_TRUE(golden.starts_with(head));
  EXPECT_EQ(options(r, {"sysUpTime", "ifTable"}), golden);
}

const char* const kSample = R"(
S-MIB DEFINITIONS ::= BEGIN
system OBJECT IDENTIFIER ::= { mib-2 1 }
sysDescr OBJECT-TYPE SYNTAX DisplayString (SIZE (0..255)) MAX-ACCESS read-only ::= { system 1 }
sysSecret OBJECT-TYPE SYNTAX Integer32 MAX-ACCESS not-accessible ::= { system 2 }
sysUpTime OBJECT-TYPE SYNTAX TimeTicks UNITS "hundredths" MAX-ACCESS read-only ::= { system 3 }
sysNoType OBJECT-TYPE MAX-ACCESS read-only ::= { system 4 }
sysAddr OBJECT-TYPE SYNTAX IpAddress MAX-ACCESS read-only ::= { system 5 }
sysTable OBJECT-TYPE SYNTAX SEQUENCE OF SysEntry MAX-ACCESS not-accessible ::= { system 9 }
sysEntry OBJECT-TYPE SYNTAX SysEntry MAX-ACCESS not-accessible INDEX { sysIdx } ::= { sysTable 1 }
sysIdx OBJECT-TYPE SYNTAX Integer32 MAX-ACCESS not-accessible ::= { sysEntry 1 }
sysName2 OBJECT-TYPE SYNTAX SnmpAdminString MAX-ACCESS read-only ::= { sysEntry 2 }
ifTable OBJECT-TYPE SYNTAX SEQUENCE OF IfEntry MAX-ACCESS not-accessible ::= { mib-2 2 }
ifEntry OBJECT-TYPE SYNTAX IfEntry MAX-ACCESS not-accessible INDEX { ifIndex } ::= { ifTable 1 }
ifIndex OBJECT-TYPE SYNTAX InterfaceIndex MAX-ACCESS read-only ::= { ifEntry 1 }
ifDescr OBJECT-TYPE SYNTAX DisplayString (SIZE (0..255)) MAX-ACCESS read-only ::= { ifEntry 2 }
ifPhys OBJECT-TYPE SYNTAX PhysAddress MAX-ACCESS read-only ::= { ifEntry 6 }
ifNotify OBJECT-TYPE SYNTAX Integer32 MAX-ACCESS accessible-for-notify ::= { ifEntry 7 }
hidTable OBJECT-TYPE SYNTAX SEQUENCE OF HidEntry ::= { mib-2 3 }
hidEntry OBJECT-TYPE SYNTAX HidEntry INDEX { hidIdx } ::= { hidTable 1 }
hidIdx OBJECT-TYPE SYNTAX Integer32 MAX-ACCESS not-accessible ::= { hidEntry 1 }
aTrap NOTIFICATION-TYPE OBJECTS { ifIndex } ::= { mib-2 4 }
aGroup OBJECT-GROUP OBJECTS { ifIndex } ::= { mib-2 5 }
END
)";

MibParseResult sample() { return mib::parse_mib_module({{"s.mib", kSample}}); }

std::string field(std::string_view header, std::string_view name, std::string_view oid, std::string_view extra) {
  return fmt::format("[[spec.instances.\"inputs.snmp\".options.{}]]\nname = \"{}\"\noid = \"{}\"\n{}\n", header,
                     name, oid, extra);
}
std::string table(std::string_view name, std::string_view oid) {
  return fmt::format(
      "[[spec.instances.\"inputs.snmp\".options.table]]\nname = \"{}\"\noid = \"{}\"\nindex_as_tag = true\n\n",
      name, oid);
}

TEST(PrintSnmpOptions, ColumnSelection) {
  auto r = sample();
  const auto if_table = table("ifTable", "1.3.6.1.2.1.2");
  const auto descr = field("table.field", "ifDescr", "1.3.6.1.2.1.2.1.2", "is_tag = true\n# DisplayString (SIZE (0..255))\n");
  const auto index = field("table.field", "ifIndex", "1.3.6.1.2.1.2.1.1", "# InterfaceIndex\n");
  const auto phys = field("table.field", "ifPhys", "1.3.6.1.2.1.2.1.6", "conversion = \"hwaddr\"\n# PhysAddress\n");
  EXPECT_EQ(options(r, {"ifDescr"}), if_table + descr);
  EXPECT_EQ(options(r, {"ifDescr", "ifTable"}), if_table + index + descr + phys);
  EXPECT_EQ(options(r, {"ifTable", "ifDescr"}), if_table + descr);
  EXPECT_EQ(options(r, {"ifEntry"}), if_table + index + descr + phys);
  EXPECT_EQ(options(r, {"ifPhys", "ifDescr"}), if_table + descr + phys);
  // A table whose columns are all not accessible: the table block alone.
  EXPECT_EQ(options(r, {"hidTable"}), table("hidTable", "1.3.6.1.2.1.3"));
}

TEST(PrintSnmpOptions, ScalarsAndNodes) {
  auto r = sample();
  const auto descr = field("field", "sysDescr", "1.3.6.1.2.1.1.1.0", "# DisplayString (SIZE (0..255))\n");
  const auto uptime = field("field", "sysUpTime", "1.3.6.1.2.1.1.3.0", "# TimeTicks; units: hundredths\n");
  const auto no_type = field("field", "sysNoType", "1.3.6.1.2.1.1.4.0", "");
  const auto addr = field("field", "sysAddr", "1.3.6.1.2.1.1.5.0", "conversion = \"ipaddr\"\n# IpAddress\n");
  const auto sys_table = table("sysTable", "1.3.6.1.2.1.1.9") +
                         field("table.field", "sysName2", "1.3.6.1.2.1.1.9.1.2", "is_tag = true\n# SnmpAdminString\n");
  EXPECT_EQ(options(r, {"sysUpTime", "sysDescr", "sysUpTime"}), uptime + descr);
  EXPECT_EQ(options(r, {"sysDescr", "system"}), descr + uptime + no_type + addr + sys_table);
  // Named directly, a not-accessible scalar is polled; under a node it is not.
  EXPECT_EQ(options(r, {"sysSecret"}), field("field", "sysSecret", "1.3.6.1.2.1.1.2.0", "# Integer32\n"));
  EXPECT_EQ(options(r, {"aTrap", "aGroup"}), "");
}

// A node sharing its OID with a table that sorts before it by name still
// covers that table.
TEST(PrintSnmpOptions, NodeWithTheOidOfATable) {
  auto r = mib::parse_mib_module({{"t.mib", R"(
aTab OBJECT-TYPE SYNTAX SEQUENCE OF AEntry MAX-ACCESS not-accessible ::= { mib-2 50 }
bNode OBJECT IDENTIFIER ::= { mib-2 50 }
aEntry OBJECT-TYPE SYNTAX AEntry INDEX { aIdx } ::= { aTab 1 }
aIdx OBJECT-TYPE SYNTAX Integer32 MAX-ACCESS read-only ::= { aEntry 1 }
)"}});
  EXPECT_EQ(options(r, {"bNode"}),
            table("aTab", "1.3.6.1.2.1.50") + field("table.field", "aIdx", "1.3.6.1.2.1.50.1.1", "# Integer32\n"));
}

// Texts from the file cannot end the comment line and add TOML of their own.
TEST(PrintSnmpOptions, CommentStaysOneLine) {
  auto r = mib::parse_mib_module({{"t.mib", "x OBJECT-TYPE SYNTAX Integer32 UNITS \"octets\n[evil]\r\nk = 1\x01\"\n"
                                             "  ::= { iso 1 }\n"
                                             "y OBJECT-TYPE SYNTAX OCTET STRING \"a\nb\tc\" ::= { iso 2 }"}});
  EXPECT_EQ(options(r, {"x", "y"}),
            field("field", "x", "1.1.0", "# Integer32; units: octets [evil]  k = 1 \n") +
                field("field", "y", "1.2.0", "# OCTET STRING \"a b\tc\"\n"));
}

TEST(PrintSnmpOptions, InstanceKeyAndErrors) {
  auto r = sample();
  EXPECT_EQ(options(r, {"sysNoType"}, "a\"b\\c"),
            "[[spec.instances.\"a\\\"b\\\\c\".options.field]]\nname = \"sysNoType\"\noid = \"1.3.6.1.2.1.1.4.0\"\n\n");
  EXPECT_EQ(options(r, {"sysNoType"}, "a\x7f\n"),
            "[[spec.instances.\"a\\u007f\\n\".options.field]]\nname = \"sysNoType\"\noid = \"1.3.6.1.2.1.1.4.0\"\n\n");
  EXPECT_EQ(options(r, {"mib-2", "sysDescr", "nope"}), "error: unknown object(s): mib-2, nope");
}

TEST(MibJson, Records) {
  auto r = sample();
  const mib::MibObject* up = nullptr;
  for (const auto& o : r.objects) {
    if (o.name == "sysUpTime") up = &o;
  }
  ASSERT_NE(up, nullptr);
  EXPECT_EQ(mib_object_to_json(*up).dump(),
            R"({"access":"read-only","kind":"scalar","module":"S-MIB","name":"sysUpTime","oid":"1.3.6.1.2.1.1.3","syntax":"TimeTicks","units":"hundredths"})");
  mib::MibObject bare{"n", "M", "1", mib::MibObjectKind::Node, {}, {}, {}, {}, {}};
  EXPECT_EQ(mib_object_to_json(bare).dump(), R"({"kind":"node","module":"M","name":"n","oid":"1"})");
  mib::MibObject row{"r", "M", "1.1", mib::MibObjectKind::Row, {}, {}, {}, {"a", "b"}, "d"};
  EXPECT_EQ(mib_object_to_json(row).dump(),
            R"({"description":"d","index":["a","b"],"kind":"row","module":"M","name":"r","oid":"1.1"})");
  EXPECT_EQ(mib_unresolved_entry_to_json({"a", "M", ""}).dump(), R"({"module":"M","name":"a","parent":""})");
  const char* kinds[] = {"node", "scalar", "table", "row", "column", "notification", "conformance"};
  for (int k = 0; k < 7; ++k) {
    EXPECT_EQ(mib_object_kind_to_json(static_cast<mib::MibObjectKind>(k)), kinds[k]);
  }
}

TEST(MibJson, Document) {
  auto empty = mib::parse_mib_module({{"x", ""}});
  EXPECT_EQ(mib_json_document(empty, {}, std::nullopt).dump(), R"({"modules":[],"objects":[],"unresolved":[]})");
  auto r = mib::parse_mib_module({{"x", "M DEFINITIONS ::= BEGIN a OBJECT IDENTIFIER ::= { b 1 } c OBJECT IDENTIFIER ::= { iso 3 } END"}});
  std::vector<const mib::MibObject*> selected{&r.objects[0]};
  EXPECT_EQ(mib_json_document(r, selected, std::string("t")).dump(),
            R"({"modules":["M"],"objects":[{"kind":"node","module":"M","name":"c","oid":"1.3"}],"telegraf":"t","unresolved":[{"module":"M","name":"a","parent":"b"}]})");
  EXPECT_EQ(mib_unresolved_line(r.unresolved[0]), "unresolved: a (M) is under b, which no given file defines");
}

TEST(MibTable, Rows) {
  auto r = sample();
  std::vector<const mib::MibObject*> selected;
  for (const auto& o : r.objects) {
    if (o.name == "sysUpTime" || o.name == "sysNoType" || o.name == "system") selected.push_back(&o);
  }
  auto rows = mib_table_rows(selected);
  using Row = std::vector<std::string>;
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], (Row{"system", "1.3.6.1.2.1.1", "node", "", "", ""}));
  EXPECT_EQ(rows[1], (Row{"sysUpTime", "1.3.6.1.2.1.1.3", "scalar", "TimeTicks", "read-only", "hundredths"}));
  EXPECT_EQ(rows[2], (Row{"sysNoType", "1.3.6.1.2.1.1.4", "scalar", "", "read-only", ""}));
}

}  // namespace
}  // namespace kl::cmds::tools
