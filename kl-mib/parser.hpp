#pragma once
// A tolerant scanner for SMIv1 and SMIv2 MIB modules. It picks out module
// headers and OID-valued definitions, reads a few clauses of each and leaves
// everything else alone; it reports nothing and cannot fail.

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kl-mib/model.hpp"

namespace kl::mib {

struct MibParseOptions {
  // Descriptions are the bulk of a MIB's text, and only some outputs show
  // them: without, every object's `description` stays absent.
  bool descriptions = true;
};

// Texts copied into large blocks that never move: a view of one stays valid
// while more are added.
class MibTextArena {
 public:
  std::string_view keep(std::string_view text);

 private:
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::size_t used_ = 0;      // in the last block
  std::size_t capacity_ = 0;  // of the last block
};

// Parses sources one after another. A source is scanned when it is added and
// only what its objects need is copied out of it, so whoever reads the files
// need hold one text at a time. Names resolve across all sources added.
class MibParser {
 public:
  explicit MibParser(MibParseOptions options = {});

  void add(const MibSource& source);
  // The modules, the objects with their OIDs and the definitions without one.
  MibParseResult finish();

 private:
  // The object of a definition before its OID is known. A view of no text
  // (data() null) stands for an absent clause.
  struct Draft {
    std::optional<std::string> syntax;
    std::string_view access;
    std::string_view units;
    std::optional<std::string> description;
    std::size_t index_start = 0;  // the INDEX names, in index_names_
    std::size_t index_count = 0;
  };

  MibParseOptions options_;
  MibTextArena texts_;
  std::vector<MibToken> tokens_;  // of the source being scanned
  std::vector<std::string> modules_;
  // Deques grow without moving what they hold: the lists get long, and
  // copying them as a vector grows would double the memory they take.
  MibDefinitions definitions_;
  std::deque<Draft> drafts_;  // one per definition
  // What assembly reads of every definition, apart, so that its passes read
  // little memory.
  std::vector<MibObjectKind> kinds_;  // one per definition
  std::vector<std::pair<std::size_t, std::string_view>> augments_;  // definition, the row it augments
  std::vector<std::string_view> index_names_;
};

// All sources through one MibParser.
MibParseResult parse_mib_module(const std::vector<MibSource>& sources, const MibParseOptions& options = {});

// The value of the first clause `keyword` among a definition's clause tokens,
// or nothing when the keyword does not occur (a present value may be empty).
std::optional<std::span<const MibToken>> find_mib_clause(std::span<const MibToken> clauses,
                                                         std::string_view keyword);

// The words of an INDEX or AUGMENTS value, without "IMPLIED" (views of the
// tokens' texts).
std::vector<std::string_view> mib_clause_names(std::span<const MibToken> tokens);

// The tokens of a SYNTAX value as one readable text ("OCTET STRING (SIZE (0..255))").
std::string join_syntax_tokens(std::span<const MibToken> tokens);

// Reads a definition's value, the tokens between "{" and "}", into its parent
// name and sub-identifiers (views of the tokens' texts).
void read_mib_value(std::span<const MibToken> value, MibDefinition& definition);

}  // namespace kl::mib
