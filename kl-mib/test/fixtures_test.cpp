// The parser on the real MIB modules of the fixture folder, and its OIDs
// against net-snmp's snmptranslate as an independent oracle.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>

#include "kl-mib/parser.hpp"
#include "kl-mib/test/run_program.hpp"
#include "tests/support/files.hpp"
#include "tests/support/fixtures.hpp"

namespace kl::mib {
namespace {

namespace fs = std::filesystem;

fs::path fixture_dir() { return fs::path(KL_FIXTURES_DIR) / "mibs"; }

std::vector<fs::path> fixture_files() {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(fixture_dir(), ec)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::ranges::sort(files);
  return files;
}

std::vector<MibSource> sources_of(const std::vector<fs::path>& files) {
  std::vector<MibSource> sources;
  for (const auto& f : files) sources.push_back({f.filename().string(), test_support::read_file(f)});
  return sources;
}

const MibObject* find(const MibParseResult& r, std::string_view name) {
  auto it = std::ranges::find_if(r.objects, [&](const MibObject& o) { return o.name == name; });
  return it == r.objects.end() ? nullptr : &*it;
}

TEST(MibFixtures, WholeFolderParses) {
  KL_REQUIRE_FIXTURES();
  auto files = fixture_files();
  ASSERT_FALSE(files.empty()) << "no fixtures under " << fixture_dir();
  auto r = parse_mib_module(sources_of(files));
  EXPECT_GE(r.modules.size(), files.size());
  EXPECT_GT(r.objects.size(), 3000u);
  ASSERT_NE(find(r, "sysUpTime"), nullptr);
  EXPECT_EQ(find(r, "sysUpTime")->oid, "1.3.6.1.2.1.1.3");
  EXPECT_EQ(find(r, "sysUpTime")->kind, MibObjectKind::Scalar);
  EXPECT_EQ(find(r, "ifTable")->kind, MibObjectKind::Table);
  EXPECT_EQ(find(r, "ifXEntry")->index, (std::vector<std::string>{"ifIndex"}));
  EXPECT_EQ(find(r, "hrStorageDescr")->oid, "1.3.6.1.2.1.25.2.3.1.3");
  EXPECT_EQ(find(r, "hrStorageDescr")->kind, MibObjectKind::Column);
  EXPECT_EQ(find(r, "laLoad")->oid, "1.3.6.1.4.1.2021.10.1.3");
}

TEST(MibFixtures, EachFileAloneParses) {
  KL_REQUIRE_FIXTURES();
  for (const auto& f : fixture_files()) {
    auto r = parse_mib_module(sources_of({f}));
    EXPECT_FALSE(r.modules.empty()) << f;
  }
}

bool have_snmptranslate() { return test::run_program({"snmptranslate", "-V"}).second == 0; }

// MODULE::name → numeric OID (without the leading dot), for the names that
// snmptranslate resolves. It stops at the first name it cannot translate, so
// the batch goes on after that name.
std::map<std::string, std::string> snmptranslate_oids(const std::vector<std::string>& queries) {
  std::map<std::string, std::string> oids;
  const std::string dir = fixture_dir().string();
  std::size_t next = 0;
  while (next < queries.size()) {
    std::vector<std::string> argv{"snmptranslate", "-M", dir, "-m", "ALL", "-On"};
    std::size_t end = std::min(queries.size(), next + 400);
    for (std::size_t k = next; k < end; ++k) argv.push_back(queries[k]);
    auto [out, status] = test::run_program(argv);
    std::istringstream lines(out);
    std::size_t k = next;
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with('.') && k < end) oids[queries[k++]] = line.substr(1);
    }
    next = status == 0 ? end : k + 1;  // skip the name it failed on
  }
  return oids;
}

TEST(MibFixtures, OidsAgreeWithSnmptranslate) {
  KL_REQUIRE_FIXTURES();
  if (!have_snmptranslate()) GTEST_SKIP() << "snmptranslate (Debian package snmp) is not installed";
  // net-snmp keeps state and reads configuration: give it an empty place.
  test_support::TempDir scratch;
  setenv("SNMP_PERSISTENT_DIR", scratch.path().c_str(), 1);
  setenv("SNMPCONFPATH", scratch.path().c_str(), 1);

  auto r = parse_mib_module(sources_of(fixture_files()));
  // Names defined more than once resolve by name here (the last definition
  // wins) but per module in net-snmp: they are left out.
  std::map<std::string, int> definitions;
  for (const auto& o : r.objects) ++definitions[o.name];
  for (const auto& u : r.unresolved) ++definitions[u.name];

  std::vector<std::string> queries;
  std::map<std::string, const MibObject*> by_query;
  std::vector<std::string> duplicates;
  for (const auto& o : r.objects) {
    if (definitions[o.name] > 1) {
      duplicates.push_back(o.module + "::" + o.name);
      continue;
    }
    auto q = o.module + "::" + o.name;
    queries.push_back(q);
    by_query[q] = &o;
  }
  auto oids = snmptranslate_oids(queries);

  std::vector<std::string> not_translated;
  std::size_t compared = 0;
  for (const auto& q : queries) {
    auto it = oids.find(q);
    if (it == oids.end()) {
      not_translated.push_back(q);
      continue;
    }
    ++compared;
    EXPECT_EQ(by_query[q]->oid, it->second) << q;
  }
  std::cout << "compared " << compared << " OIDs with snmptranslate\n";
  std::cout << "left out, defined more than once (" << duplicates.size() << "):";
  for (const auto& d : duplicates) std::cout << ' ' << d;
  std::cout << "\nleft out, not resolved by snmptranslate (" << not_translated.size() << "):";
  for (const auto& d : not_translated) std::cout << ' ' << d;
  std::cout << "\nleft out, not resolved here (" << r.unresolved.size() << "):";
  for (const auto& u : r.unresolved) std::cout << ' ' << u.module << "::" << u.name;
  std::cout << "\n";
  EXPECT_GT(compared, 2500u);
}

}  // namespace
}  // namespace kl::mib
