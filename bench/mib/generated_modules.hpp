#pragma once
// Made-up SMIv2 modules for timing a collection larger than the fixtures
// without shipping anyone's MIB files: vendor-style modules under
// enterprises, each with textual conventions, scalars, tables, notifications
// and conformance groups, and descriptions of the length real modules have.
// The same count always gives the same texts.

#include <string>
#include <vector>

namespace kl::bench {

struct GeneratedModule {
  std::string file_name;  // "<module name>.txt"
  std::string text;
};

// Module `k` (from 1) of a generated collection. It imports only from
// SNMPv2-SMI, SNMPv2-TC and SNMPv2-CONF, which the fixture folder holds.
GeneratedModule generated_mib_module(int k);

}  // namespace kl::bench
