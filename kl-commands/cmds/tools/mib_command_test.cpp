#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "kl-commands/cmds/tools/mib.hpp"
#include "tests/support/files.hpp"

namespace kl::cmds::tools {
namespace {

namespace fs = std::filesystem;

class MibCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "sub");
    out_.cwd = dir_;
    out_.out = &stdout_;
    out_.err = &stderr_;
  }

  void write(const std::string& name, const std::string& text) { test_support::write_file(dir_ / name, text); }

  record::CommandResult run(std::vector<std::string> files, std::vector<std::string> objects = {},
                         bool telegraf = false, bool json = false) {
    grammar::MibArgs args;
    args.objects = std::move(objects);
    args.telegraf = telegraf;
    for (auto& f : files) args.files.emplace_back(f);
    out_.json = json;
    return run_mib_tool(args, out_);
  }

  test_support::TempDir temp_;
  fs::path dir_ = temp_.path();
  io::StringWriter stdout_;
  io::StringWriter stderr_;
  record::Output out_;
};

const char* const kSample = R"(S-MIB DEFINITIONS ::= BEGIN
sysUpTime OBJECT-TYPE SYNTAX TimeTicks MAX-ACCESS read-only ::= { system 3 }
sysThing OBJECT-TYPE SYNTAX Integer32 UNITS "s" MAX-ACCESS read-write ::= { system 10 }
lost OBJECT IDENTIFIER ::= { acme 1 }
aTrap NOTIFICATION-TYPE OBJECTS { sysUpTime } ::= { snmpModules 9 }
END
)";

TEST_F(MibCommand, Table) {
  write("sub/s.mib", kSample);
  auto rc = run({"sub/s.mib"});
  ASSERT_TRUE(rc) << rc.error().text();
  EXPECT_EQ(*rc, 0);
  EXPECT_EQ(stdout_.text(),
            "NAME       OID               KIND          SYNTAX     ACCESS      UNITS\n"
            "sysUpTime  1.3.6.1.2.1.1.3   scalar        TimeTicks  read-only\n"
            "sysThing   1.3.6.1.2.1.1.10  scalar        Integer32  read-write  s\n"
            "aTrap      1.3.6.1.6.3.9     notification\n");
  EXPECT_EQ(stderr_.text(), "unresolved: lost (S-MIB) is under acme, which no given file defines\n");
}

TEST_F(MibCommand, JsonAndTelegraf) {
  write("s.mib", kSample);
  auto rc = run({"s.mib"}, {"sysUpTime"}, true, true);
  ASSERT_TRUE(rc) << rc.error().text();
  EXPECT_EQ(stdout_.text(), R"({
  "modules": [
    "S-MIB"
  ],
  "objects": [
    {
      "access": "read-only",
      "kind": "scalar",
      "module": "S-MIB",
      "name": "sysUpTime",
      "oid": "1.3.6.1.2.1.1.3",
      "syntax": "TimeTicks"
    }
  ],
  "telegraf": "[[spec.instances.\"inputs.snmp\".options.field]]\nname = \"sysUpTime\"\noid = \"1.3.6.1.2.1.1.3.0\"\n# TimeTicks\n\n",
  "unresolved": [
    {
      "module": "S-MIB",
      "name": "lost",
      "parent": "acme"
    }
  ]
}
)");
  EXPECT_EQ(stderr_.text(), "unresolved: lost (S-MIB) is under acme, which no given file defines\n");
}

// A draft names its place `xxx` until a number is assigned: its objects get
// no OID, so they are reported and cannot be polled under a borrowed one.
TEST_F(MibCommand, DraftWithoutNumber) {
  write("s.mib", kSample);
  write("draft.mib", R"(ANCP-AN-MIB DEFINITIONS ::= BEGIN
ancpAnMIB MODULE-IDENTITY LAST-UPDATED "201104010000Z" ::= { mib-2 xxx }
ancpAnObjects OBJECT IDENTIFIER ::= { ancpAnMIB 1 }
ancpAnPartitionsUsed OBJECT-TYPE SYNTAX Unsigned32 MAX-ACCESS read-only ::= { ancpAnObjects 1 }
END
)");
  auto rc = run({"draft.mib", "s.mib"}, {"ancpAnPartitionsUsed", "sysUpTime"}, true);
  ASSERT_FALSE(rc);
  EXPECT_EQ(rc.error().text(), "unknown object(s): ancpAnPartitionsUsed");
  EXPECT_EQ(stdout_.text(), "");
  EXPECT_EQ(stderr_.text(), "");

  ASSERT_TRUE(run({"draft.mib", "s.mib"}, {"sysUpTime"}, true));
  EXPECT_EQ(stdout_.text(),
            "[[spec.instances.\"inputs.snmp\".options.field]]\nname = \"sysUpTime\"\n"
            "oid = \"1.3.6.1.2.1.1.3.0\"\n# TimeTicks\n\n");
  EXPECT_EQ(stderr_.text(),
            "unresolved: ancpAnMIB (ANCP-AN-MIB) is under xxx, which no given file defines\n"
            "unresolved: ancpAnObjects (ANCP-AN-MIB) is under ancpAnMIB, which no given file defines\n"
            "unresolved: ancpAnPartitionsUsed (ANCP-AN-MIB) is under ancpAnObjects, which no given file defines\n"
            "unresolved: lost (S-MIB) is under acme, which no given file defines\n");
}

TEST_F(MibCommand, TelegrafText) {
  write("s.mib", kSample);
  ASSERT_TRUE(run({"s.mib"}, {"sysThing"}, true));
  EXPECT_EQ(stdout_.text(),
            "[[spec.instances.\"inputs.snmp\".options.field]]\nname = \"sysThing\"\noid = \"1.3.6.1.2.1.1.10.0\"\n"
            "# Integer32; units: s\n\n");
  stdout_.clear();
  ASSERT_TRUE(run({"s.mib"}, {"aTrap"}, true));
  EXPECT_EQ(stdout_.text(), "");
}

TEST_F(MibCommand, EmptyFiles) {
  write("empty.mib", "");
  write("junk.mib", "\xff\xfe not a mib at all ::= {");
  ASSERT_TRUE(run({"empty.mib", "junk.mib"}));
  EXPECT_EQ(stdout_.text(), "NAME  OID  KIND  SYNTAX  ACCESS  UNITS\n");
  stdout_.clear();
  ASSERT_TRUE(run({"empty.mib"}, {}, false, true));
  EXPECT_EQ(stdout_.text(), "{\n  \"modules\": [],\n  \"objects\": [],\n  \"unresolved\": []\n}\n");
  EXPECT_EQ(stderr_.text(), "");
}

TEST_F(MibCommand, HeaderlessModuleIsTheArgument) {
  write("sub/plain.mib", "x OBJECT IDENTIFIER ::= { nowhere 1 }\n\xff y OBJECT IDENTIFIER ::= { iso 7 }");
  ASSERT_TRUE(run({"sub/plain.mib"}, {}, false, true));
  EXPECT_EQ(stderr_.text(), "unresolved: x (sub/plain.mib) is under nowhere, which no given file defines\n");
  EXPECT_NE(stdout_.text().find("\"module\": \"sub/plain.mib\""), std::string::npos);
}

TEST_F(MibCommand, Errors) {
  write("s.mib", kSample);
  struct Case {
    std::vector<std::string> files;
    std::vector<std::string> objects;
    bool telegraf;
    std::string message;
  };
  const Case cases[] = {
      {{"s.mib", "missing.mib", "also-missing.mib"}, {}, false,
       (dir_ / "missing.mib").string() + ": No such file or directory"},
      {{"sub"}, {}, false, (dir_ / "sub").string() + ": Is a directory"},
      {{"s.mib"}, {"mib-2", "nope", "mib-2"}, true, "unknown object(s): mib-2, nope, mib-2"},
      {{"s.mib"}, {}, true, "--telegraf needs --object NAME"},
  };
  for (const auto& c : cases) {
    stdout_.clear();
    stderr_.clear();
    auto rc = run(c.files, c.objects, c.telegraf);
    ASSERT_FALSE(rc) << c.message;
    EXPECT_EQ(rc.error().text(), c.message);
    EXPECT_EQ(stdout_.text(), "") << c.message;
    EXPECT_EQ(stderr_.text(), "") << c.message;
  }
}

// The example of the repository gives the reviewed inputs.snmp options.
TEST_F(MibCommand, ExampleMatchesGolden) {
  const char* source = std::getenv("KL_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  out_.cwd = source;
  ASSERT_TRUE(run({"examples/mibs/SNMPv2-MIB.txt", "examples/mibs/IF-MIB.txt"}, {"sysUpTime", "ifTable"}, true));
  auto expected =
      test_support::read_file(fs::path(source) / "kl-mib" / "test" / "golden" / "telegraf-sysuptime-iftable.toml");
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(stdout_.text(), expected);
  EXPECT_EQ(stderr_.text(), "");
}

TEST_F(MibCommand, EndlessInputIsCapped) {
  if (!fs::exists("/dev/zero")) GTEST_SKIP() << "no /dev/zero";
  auto rc = run({"/dev/zero"});
  ASSERT_FALSE(rc);
  EXPECT_EQ(rc.error().text(), "/dev/zero: file is larger than 67108864 bytes");
  EXPECT_EQ(stdout_.text(), "");
}

TEST_F(MibCommand, AbsolutePathStays) {
  write("s.mib", kSample);
  out_.cwd = "/nonexistent-dir";
  ASSERT_TRUE(run({(dir_ / "s.mib").string()}, {"sysUpTime"}));
  EXPECT_NE(stdout_.text().find("sysUpTime"), std::string::npos);
}

}  // namespace
}  // namespace kl::cmds::tools
