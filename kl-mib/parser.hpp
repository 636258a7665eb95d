#pragma once
// A tolerant scanner for SMIv1 and SMIv2 MIB modules. It picks out module
// headers and OID-valued definitions, reads a few clauses of each and leaves
// everything else alone; it reports nothing and cannot fail.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kl-mib/model.hpp"

namespace kl::mib {

// The modules, the objects with their OIDs and the definitions without one.
MibParseResult parse_mib_module(const std::vector<MibSource>& sources);

// The value of the first clause `keyword` among a definition's clause tokens,
// or nothing when the keyword does not occur (a present value may be empty).
std::optional<std::span<const MibToken>> find_mib_clause(std::span<const MibToken> clauses,
                                                         std::string_view keyword);

// The words of an INDEX or AUGMENTS value, without "IMPLIED".
std::vector<std::string> mib_clause_names(std::span<const MibToken> tokens);

// The tokens of a SYNTAX value as one readable text ("OCTET STRING (SIZE (0..255))").
std::string join_syntax_tokens(std::span<const MibToken> tokens);

// Reads a definition's value, the tokens between "{" and "}", into its parent
// name and sub-identifiers.
void read_mib_value(std::span<const MibToken> value, MibDefinition& definition);

// The definitions of every source in order, and the module headers met.
void scan_mib_source(const MibSource& source, std::vector<std::string>& modules,
                     std::vector<MibDefinition>& definitions);

}  // namespace kl::mib
