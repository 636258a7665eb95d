#include "kl-mib/parser.hpp"

#include <algorithm>
#include <charconv>
#include <compare>
#include <cstring>
#include <iterator>
#include <limits>
#include <map>
#include <span>

#include "kl-mib/resolver.hpp"
#include "kl-mib/tokenizer.hpp"

namespace kl::mib {
namespace {

constexpr std::array<std::string_view, 21> kClauseKeywords = {
    "SYNTAX",       "MAX-ACCESS",   "MIN-ACCESS", "ACCESS",       "STATUS",        "DESCRIPTION",
    "REFERENCE",    "INDEX",        "AUGMENTS",   "DEFVAL",       "UNITS",         "DISPLAY-HINT",
    "LAST-UPDATED", "ORGANIZATION", "CONTACT-INFO", "REVISION",   "OBJECTS",       "NOTIFICATIONS",
    "ENTERPRISE",   "VARIABLES",    "MODULE",
};

// The keywords by length, each with its place in kClauseKeywords; every
// keyword is 5 to 13 characters long.
constexpr std::size_t kShortestKeyword = 5;
constexpr std::size_t kLongestKeyword = 13;
struct KeywordsOfLength {
  std::array<std::uint8_t, 5> places{};
  std::uint8_t count = 0;
};
constexpr auto kKeywordsByLength = [] {
  std::array<KeywordsOfLength, kLongestKeyword + 1> table{};
  for (std::size_t k = 0; k < kClauseKeywords.size(); ++k) {
    auto& of_length = table[kClauseKeywords[k].size()];
    of_length.places[of_length.count++] = static_cast<std::uint8_t>(k);
  }
  return table;
}();

// The place of the clause keyword `token` is in kClauseKeywords, or -1.
int clause_keyword(const MibToken& token) {
  const std::string_view w = token.text;
  // Most words of a value (names, numbers) fail the length or the capital.
  if (!token.is_word() || w.size() < kShortestKeyword || w.size() > kLongestKeyword || w.front() < 'A' ||
      w.front() > 'Z') {
    return -1;
  }
  const auto& candidates = kKeywordsByLength[w.size()];
  for (std::uint8_t c = 0; c < candidates.count; ++c) {
    if (kClauseKeywords[candidates.places[c]] == w) return candidates.places[c];
  }
  return -1;
}

enum Keyword : std::uint8_t { kSyntax = 0, kMaxAccess = 1, kAccess = 3, kDescription = 5, kIndex = 7, kAugments = 8, kUnits = 10 };

std::optional<std::string_view> macro_name_of(const MibToken& token) {
  if (!token.is_word()) return std::nullopt;
  auto it = std::ranges::find(kMibMacroNames, token.text);
  if (it == kMibMacroNames.end()) return std::nullopt;
  return *it;
}

bool is_ascii_digits(std::string_view s) {
  return !s.empty() && std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; });
}

// A number that fits 32 bits, digits with an optional leading "+".
std::optional<std::uint32_t> parse_u32(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (!is_ascii_digits(s)) return std::nullopt;
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return value;
}

bool starts_lowercase(std::string_view s) { return !s.empty() && s.front() >= 'a' && s.front() <= 'z'; }

std::size_t find_symbol(const std::vector<MibToken>& tokens, std::size_t from, std::string_view symbol) {
  for (std::size_t k = from; k < tokens.size(); ++k) {
    if (tokens[k].is_symbol(symbol)) return k;
  }
  return tokens.size();
}

// The value of a clause whose first token is at `start`: up to the next
// keyword outside brackets, the first token never ending it.
std::span<const MibToken> clause_value(std::span<const MibToken> clauses, std::size_t start) {
  if (start >= clauses.size()) return clauses.subspan(clauses.size());
  int depth = 0;
  const MibToken& first = clauses[start];
  if (first.is_symbol("(") || first.is_symbol("{")) depth = 1;
  if (first.is_symbol(")") || first.is_symbol("}")) depth = -1;
  std::size_t end = start + 1;
  for (; end < clauses.size(); ++end) {
    const MibToken& t = clauses[end];
    if (t.kind == MibTokenKind::Symbol) {
      if (t.text == "(" || t.text == "{") ++depth;
      if (t.text == ")" || t.text == "}") --depth;
    } else if (depth == 0 && clause_keyword(t) >= 0) {
      break;
    }
  }
  return clauses.subspan(start, end - start);
}

// The clauses an object takes from its definition, as views of the
// definition's tokens. `description` is the quoted text as written.
struct ClauseFields {
  std::optional<std::string> syntax;
  std::optional<std::string_view> access;
  std::optional<std::string_view> units;
  std::optional<std::string_view> description;
  std::vector<std::string_view> index;
  std::optional<std::string_view> augments;  // the first AUGMENTS name
};

// The clauses an object takes. One pass finds the first place of every
// keyword; only the values that are read in full are walked again.
ClauseFields read_fields(std::span<const MibToken> clauses) {
  constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
  std::array<std::size_t, kClauseKeywords.size()> first;
  first.fill(kNone);
  for (std::size_t k = 0; k < clauses.size(); ++k) {
    const int keyword = clause_keyword(clauses[k]);
    if (keyword >= 0 && first[static_cast<std::size_t>(keyword)] == kNone) {
      first[static_cast<std::size_t>(keyword)] = k;
    }
  }
  // The token after the keyword, when the clause is there and the token is
  // of `kind`.
  auto first_value = [&](Keyword keyword, MibTokenKind kind) -> std::optional<std::string_view> {
    const std::size_t at = first[keyword];
    if (at == kNone || at + 1 >= clauses.size() || clauses[at + 1].kind != kind) return std::nullopt;
    return clauses[at + 1].text;
  };
  ClauseFields f;
  if (first[kSyntax] != kNone) f.syntax = join_syntax_tokens(clause_value(clauses, first[kSyntax] + 1));
  // ACCESS (SMIv1) counts only where there is no MAX-ACCESS clause at all.
  f.access = first_value(first[kMaxAccess] != kNone ? kMaxAccess : kAccess, MibTokenKind::Word);
  f.units = first_value(kUnits, MibTokenKind::Quoted);
  f.description = first_value(kDescription, MibTokenKind::Quoted);
  if (first[kIndex] != kNone) f.index = mib_clause_names(clause_value(clauses, first[kIndex] + 1));
  if (first[kAugments] != kNone) {
    for (const auto& t : clause_value(clauses, first[kAugments] + 1)) {
      if (t.is_word() && t.text != "IMPLIED") {
        f.augments = t.text;
        break;
      }
    }
  }
  return f;
}

MibObjectKind kind_of(std::string_view macro, const ClauseFields& f) {
  if (macro == "OBJECT-TYPE") {
    if (f.syntax && f.syntax->starts_with("SEQUENCE OF")) return MibObjectKind::Table;
    if (!f.index.empty() || f.augments) return MibObjectKind::Row;
    return MibObjectKind::Scalar;
  }
  if (macro == "TRAP-TYPE" || macro == "NOTIFICATION-TYPE") return MibObjectKind::Notification;
  if (macro == "OBJECT-GROUP" || macro == "NOTIFICATION-GROUP" || macro == "MODULE-COMPLIANCE" ||
      macro == "AGENT-CAPABILITIES") {
    return MibObjectKind::Conformance;
  }
  return MibObjectKind::Node;
}

// Appends the arcs of an OID text to `key`, each as four bytes, high byte
// first, so that keys compare bytewise as the OIDs do arc by arc (a prefix
// first). The texts are the resolver's: decimal numbers of 32 bits (the
// sub-identifiers and the roots' small arcs) between single dots.
void append_oid_key(std::string_view oid, std::string& key) {
  auto append_arc = [&](std::uint32_t value) {
    const char bytes[4] = {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
                           static_cast<char>(value >> 8), static_cast<char>(value)};
    key.append(bytes, 4);
  };
  std::uint32_t value = 0;
  bool digits = false;
  for (const char c : oid) {
    if (c == '.') {
      if (digits) append_arc(value);
      value = 0;
      digits = false;
    } else {
      value = value * 10 + static_cast<std::uint32_t>(c - '0');
      digits = true;
    }
  }
  if (digits) append_arc(value);
}

// What a view holds, or nothing for a view of no text (data() null).
std::optional<std::string> text_of(std::string_view view) {
  if (view.data() == nullptr) return std::nullopt;
  return std::string(view);
}

}  // namespace

std::optional<std::span<const MibToken>> find_mib_clause(std::span<const MibToken> clauses,
                                                         std::string_view keyword) {
  auto at = std::ranges::find_if(clauses, [&](const MibToken& t) { return t.is_word(keyword); });
  if (at == clauses.end()) return std::nullopt;
  return clause_value(clauses, static_cast<std::size_t>(at - clauses.begin()) + 1);
}

std::vector<std::string_view> mib_clause_names(std::span<const MibToken> tokens) {
  std::vector<std::string_view> names;
  for (const auto& t : tokens) {
    if (t.is_word() && t.text != "IMPLIED") names.push_back(t.text);
  }
  return names;
}

std::string join_syntax_tokens(std::span<const MibToken> tokens) {
  std::string out;
  for (const auto& t : tokens) {
    // A quoted text's piece is wrapped in double quotes, so it is never one
    // of the pieces that take no space before them.
    const bool quoted = t.kind == MibTokenKind::Quoted;
    const std::string_view piece = t.text;
    bool space = !out.empty() && (quoted || (piece != ".." && piece != ")" && piece != ",")) &&
                 !out.ends_with('(') && !out.ends_with("..");
    if (space && !quoted && piece == "(") {
      auto last_space = out.rfind(' ');
      auto last_part = last_space == std::string::npos ? std::string_view(out)
                                                       : std::string_view(out).substr(last_space + 1);
      if (starts_lowercase(last_part)) space = false;
    }
    if (space) out.push_back(' ');
    if (quoted) out.push_back('"');
    out += piece;
    if (quoted) out.push_back('"');
  }
  return out;
}

void read_mib_value(std::span<const MibToken> value, MibDefinition& definition) {
  std::size_t p = 0;
  while (p < value.size()) {
    const MibToken& t = value[p];
    if (!t.is_word()) {
      p += 1;
    } else if (is_ascii_digits(t.text)) {
      definition.subids.push_back(parse_u32(t.text).value_or(0));
      p += 1;
    } else if (p + 1 < value.size() && value[p + 1].is_symbol("(")) {
      // name(number): at the front a built-in root names the parent, anywhere
      // else only the number counts.
      std::optional<std::uint32_t> number;
      if (p + 2 < value.size() && value[p + 2].is_word()) number = parse_u32(value[p + 2].text);
      if (number) {
        if (p == 0 && is_builtin_mib_root(t.text)) {
          definition.parent = t.text;
        } else {
          definition.subids.push_back(*number);
        }
      }
      p += 4;
    } else {
      if (p == 0) {
        definition.parent = t.text;
      } else if (!definition.unnumbered) {
        definition.unnumbered = t.text;
      }
      p += 1;
    }
  }
}

std::string_view MibTextArena::keep(std::string_view text) {
  if (text.empty()) return std::string_view("", 0);
  if (capacity_ - used_ < text.size()) {
    capacity_ = std::max<std::size_t>(std::size_t{64} << 10, text.size());
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(capacity_));
    used_ = 0;
  }
  char* at = blocks_.back().get() + used_;
  std::memcpy(at, text.data(), text.size());
  used_ += text.size();
  return {at, text.size()};
}

MibParser::MibParser(MibParseOptions options) : options_(options) {}

void MibParser::add(const MibSource& source) {
  tokenize_mib(source.text, tokens_);
  const auto& tokens = tokens_;
  const std::size_t n = tokens.size();
  // A view of no text stands for an absent clause in a draft.
  auto keep = [&](std::optional<std::string_view> text) {
    return text ? texts_.keep(*text) : std::string_view();
  };
  std::string_view module = texts_.keep(source.origin);
  std::size_t i = 0;
  while (i < n) {
    const MibToken& t = tokens[i];
    if (t.is_word() && i + 1 < n && tokens[i + 1].is_word("DEFINITIONS")) {
      module = texts_.keep(t.text);
      modules_.emplace_back(module);
    }
    if (!t.is_word()) {
      ++i;
      continue;
    }
    if (t.text == "IMPORTS") {
      i = find_symbol(tokens, i + 1, ";");
      continue;
    }
    std::optional<std::string_view> macro;
    std::size_t body = 0;
    if (starts_lowercase(t.text) && i + 1 < n) {
      if ((macro = macro_name_of(tokens[i + 1]))) {
        body = i + 2;
      } else if (i + 3 < n && tokens[i + 1].is_word("OBJECT") && tokens[i + 2].is_word("IDENTIFIER") &&
                 tokens[i + 3].is_symbol("::=")) {
        macro = kObjectIdentifierMacro;
        body = i + 3;
      }
    }
    if (!macro) {
      ++i;
      continue;
    }
    const std::size_t assign = find_symbol(tokens, body, "::=");
    if (assign == n) break;  // a definition without "::=" ends the file
    if (assign + 1 >= n || !tokens[assign + 1].is_symbol("{")) {
      i = assign + 1;
      continue;
    }
    const std::size_t close = find_symbol(tokens, assign + 2, "}");
    MibDefinition& def = definitions_.emplace_back();
    def.module = module;
    def.name = texts_.keep(t.text);
    def.macro_name = *macro;
    read_mib_value(std::span(tokens).subspan(assign + 2, close - (assign + 2)), def);
    if (def.parent) def.parent = texts_.keep(*def.parent);
    if (def.unnumbered) def.unnumbered = texts_.keep(*def.unnumbered);

    ClauseFields f = read_fields(std::span(tokens).subspan(body, assign - body));
    kinds_.push_back(kind_of(def.macro_name, f));
    if (f.augments) augments_.emplace_back(definitions_.size() - 1, texts_.keep(*f.augments));
    Draft& draft = drafts_.emplace_back();
    draft.syntax = std::move(f.syntax);
    draft.access = keep(f.access);
    draft.units = keep(f.units);
    draft.index_start = index_names_.size();
    for (const auto name : f.index) index_names_.push_back(texts_.keep(name));
    draft.index_count = index_names_.size() - draft.index_start;
    if (options_.descriptions && f.description) draft.description = collapse_mib_white_space(*f.description);
    i = close + 1;
  }
  tokens_.clear();
}

MibParseResult MibParser::finish() {
  MibParseResult result;
  result.modules = std::move(modules_);
  const MibDefinitions& definitions = definitions_;
  const std::size_t n = definitions.size();

  MibNameIndex index;
  index.reserve(n);
  for (std::size_t k = 0; k < n; ++k) index.insert_or_assign(definitions[k].name, k);
  const MibRootMap roots = mib_root_map();
  MibMemoTable memo(n);

  // The augments table is kept in name order so that the outcome for a row
  // that augments an augmenting row does not depend on hashing.
  std::map<std::string_view, std::string_view> augments;
  // Per definition, the place of its name's last definition, whose memo
  // entry holds the OID of them all; unresolved ones are left out of places.
  std::vector<std::size_t> last(n);
  std::vector<std::size_t> places;  // of the objects, ascending
  places.reserve(n);
  for (std::size_t k = 0; k < n; ++k) {
    const MibDefinition& def = definitions[k];
    last[k] = index.at(def.name);
    if (!resolve_mib_definition(last[k], definitions, index, roots, memo, 0)) {
      result.unresolved.push_back({std::string(def.name), std::string(def.module),
                                   std::string(def.unnumbered.value_or(def.parent.value_or("")))});
      continue;
    }
    places.push_back(k);
  }
  auto oid_of = [&](std::size_t k) -> std::optional<std::string>& { return memo.entries[last[k]].oid; };
  for (const auto& [k, augmented] : augments_) {
    if (oid_of(k)) augments.insert_or_assign(definitions[k].name, augmented);
  }

  // Index lists are ranges of index_names_, which no longer changes: a row
  // that takes another's list takes its range.
  struct Range {
    std::size_t start = 0;
    std::size_t count = 0;
  };
  MibNameMap<Range> row_index;
  for (const std::size_t k : places) {
    if (kinds_[k] == MibObjectKind::Row) {
      row_index.insert_or_assign(definitions[k].name, Range{drafts_[k].index_start, drafts_[k].index_count});
    }
  }
  for (const auto& [row, augmented] : augments) {
    auto it = row_index.find(augmented);
    row_index.insert_or_assign(row, it == row_index.end() ? Range{} : it->second);
  }
  for (const std::size_t k : places) {
    if (kinds_[k] == MibObjectKind::Scalar && row_index.contains(definitions[k].parent.value_or(""))) {
      kinds_[k] = MibObjectKind::Column;
    } else if (kinds_[k] == MibObjectKind::Row) {
      const Range list = row_index.at(definitions[k].name);
      drafts_[k].index_start = list.start;
      drafts_[k].index_count = list.count;
    }
  }

  // By OID, arc by arc, then by name; stable. The keys of all objects sit in
  // one text: the k-th place's from key_start[k] to key_start[k + 1].
  std::string keys;
  std::vector<std::size_t> key_start;
  key_start.reserve(places.size() + 1);
  for (const std::size_t k : places) {
    key_start.push_back(keys.size());
    append_oid_key(*oid_of(k), keys);
  }
  key_start.push_back(keys.size());
  std::vector<std::size_t> order(places.size());
  for (std::size_t j = 0; j < order.size(); ++j) order[j] = j;
  const std::string_view all_keys = keys;
  std::ranges::stable_sort(order, [&](std::size_t a, std::size_t b) {
    const auto x = all_keys.substr(key_start[a], key_start[a + 1] - key_start[a]);
    const auto y = all_keys.substr(key_start[b], key_start[b + 1] - key_start[b]);
    if (const int c = x.compare(y); c != 0) return c < 0;
    return definitions[places[a]].name < definitions[places[b]].name;
  });

  // Objects of one name share their OID, the memo's entry for the name: the
  // last of them, which is also the last in the sorted order, takes it over.
  result.objects.reserve(places.size());
  for (const std::size_t j : order) {
    const std::size_t k = places[j];
    const MibDefinition& def = definitions[k];
    Draft& d = drafts_[k];
    MibObject& object = result.objects.emplace_back();
    object.name = def.name;
    object.module = def.module;
    object.oid = last[k] == k ? std::move(*oid_of(k)) : *oid_of(k);
    object.kind = kinds_[k];
    object.syntax = std::move(d.syntax);
    object.access = text_of(d.access);
    object.units = text_of(d.units);
    object.index.assign(index_names_.begin() + static_cast<std::ptrdiff_t>(d.index_start),
                        index_names_.begin() + static_cast<std::ptrdiff_t>(d.index_start + d.index_count));
    object.description = std::move(d.description);
  }
  definitions_.clear();
  drafts_.clear();
  kinds_.clear();
  augments_.clear();
  index_names_.clear();
  return result;
}

MibParseResult parse_mib_module(const std::vector<MibSource>& sources, const MibParseOptions& options) {
  MibParser parser(options);
  for (const auto& source : sources) parser.add(source);
  return parser.finish();
}

}  // namespace kl::mib
