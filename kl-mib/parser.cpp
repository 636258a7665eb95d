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

// The place of the clause keyword `token` is in kClauseKeywords, or -1.
int clause_keyword(const MibToken& token) {
  // Every keyword is 5 to 13 characters long and starts with a capital from
  // A to V: most words of a value (names, numbers) fail that at once.
  const std::string_view w = token.text;
  if (!token.is_word() || w.size() < 5 || w.size() > 13 || w.front() < 'A' || w.front() > 'V') return -1;
  for (std::size_t k = 0; k < kClauseKeywords.size(); ++k) {
    if (kClauseKeywords[k] == w) return static_cast<int>(k);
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

// The clauses an object takes from its definition. `description` is the
// quoted text as written: its white space is collapsed only for an object
// that keeps it.
struct MibClauseFields {
  std::optional<std::string> syntax;
  std::optional<std::string_view> access;
  std::optional<std::string_view> units;
  std::optional<std::string_view> description;
  std::vector<std::string_view> index;
  std::optional<std::string_view> augments;  // the first AUGMENTS name
};

// The clauses an object takes. One pass finds the first place of every
// keyword; only the values that are read in full are walked again.
MibClauseFields read_fields(std::span<const MibToken> clauses) {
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
  MibClauseFields f;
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

MibObjectKind kind_of(std::string_view macro, const MibClauseFields& f) {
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

// The numeric arcs of an OID text appended to `arcs`; a component that is not
// a number is skipped. The resolver writes sub-identifiers of 32 bits and the
// roots' small numbers, so 32 bits hold every arc.
void append_oid_arcs(std::string_view oid, std::vector<std::uint32_t>& arcs) {
  while (true) {
    auto dot = oid.find('.');
    auto part = oid.substr(0, dot);
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (!part.empty() && ec == std::errc{} && end == part.data() + part.size()) arcs.push_back(value);
    if (dot == std::string_view::npos) break;
    oid.remove_prefix(dot + 1);
  }
}

void sort_objects(std::vector<MibObject>& objects) {
  // The arcs of every object in one array: object k's are arcs[start[k]] up
  // to arcs[start[k + 1]].
  std::vector<std::uint32_t> arcs;
  std::vector<std::size_t> start;
  start.reserve(objects.size() + 1);
  for (const auto& object : objects) {
    start.push_back(arcs.size());
    append_oid_arcs(object.oid, arcs);
  }
  start.push_back(arcs.size());
  auto arcs_of = [&](std::size_t k) {
    return std::span<const std::uint32_t>(arcs.data() + start[k], start[k + 1] - start[k]);
  };
  std::vector<std::size_t> order(objects.size());
  for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
  std::ranges::stable_sort(order, [&](std::size_t a, std::size_t b) {
    const auto x = arcs_of(a), y = arcs_of(b);
    const auto by_arcs = std::lexicographical_compare_three_way(x.begin(), x.end(), y.begin(), y.end());
    if (by_arcs != 0) return by_arcs < 0;
    return objects[a].name < objects[b].name;
  });
  // Object order[k] goes to place k. Each cycle of the permutation is walked
  // once, moving the objects along it, so no second list of objects is
  // needed; a place filled is marked by order[k] == k.
  for (std::size_t k = 0; k < order.size(); ++k) {
    if (order[k] == k) continue;
    MibObject first = std::move(objects[k]);
    std::size_t place = k;
    while (order[place] != k) {
      const std::size_t from = order[place];
      objects[place] = std::move(objects[from]);
      order[place] = place;
      place = from;
    }
    objects[place] = std::move(first);
    order[place] = place;
  }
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

namespace {

std::vector<std::string> to_strings(const std::vector<std::string_view>& views) {
  return {views.begin(), views.end()};
}

std::optional<std::string> to_string(std::optional<std::string_view> view) {
  if (!view) return std::nullopt;
  return std::string(*view);
}

// Takes the front of a deque into a vector, freeing the deque's blocks as
// they empty, so the two are never both whole.
template <class T>
std::vector<T> drain(std::deque<T>& from) {
  std::vector<T> to;
  to.reserve(from.size());
  while (!from.empty()) {
    to.push_back(std::move(from.front()));
    from.pop_front();
  }
  return to;
}

}  // namespace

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

    MibClauseFields f = read_fields(std::span(tokens).subspan(body, assign - body));
    Draft& draft = drafts_.emplace_back();
    MibObject& object = draft.object;
    object.name = def.name;
    object.module = module;
    object.kind = kind_of(def.macro_name, f);
    object.syntax = std::move(f.syntax);
    object.access = to_string(f.access);
    object.units = to_string(f.units);
    object.index = to_strings(f.index);
    if (options_.descriptions && f.description) object.description = collapse_mib_white_space(*f.description);
    if (f.augments) draft.augments = texts_.keep(*f.augments);
    i = close + 1;
  }
  tokens_.clear();
}

MibParseResult MibParser::finish() {
  MibParseResult result;
  result.modules = std::move(modules_);
  const std::vector<MibDefinition> definitions = drain(definitions_);
  auto& drafts = drafts_;

  MibNameIndex index;
  index.reserve(definitions.size());
  for (std::size_t k = 0; k < definitions.size(); ++k) index.insert_or_assign(definitions[k].name, k);
  const MibRootMap roots = mib_root_map();
  MibMemoTable memo;
  memo.reserve(definitions.size());

  // The augments table is kept in name order so that the outcome for a row
  // that augments an augmenting row does not depend on hashing.
  std::map<std::string_view, std::string_view> augments;
  std::vector<bool> resolved(definitions.size());
  std::size_t resolved_count = 0;
  for (std::size_t k = 0; k < definitions.size(); ++k) {
    const MibDefinition& def = definitions[k];
    const auto& oid = resolve_mib_oid_entry(def.name, definitions, index, roots, memo, 0);
    if (!oid) {
      result.unresolved.push_back({std::string(def.name), std::string(def.module),
                                   std::string(def.unnumbered.value_or(def.parent.value_or("")))});
      continue;
    }
    drafts[k].object.oid = *oid;
    if (!drafts[k].augments.empty()) augments.insert_or_assign(def.name, drafts[k].augments);
    resolved[k] = true;
    ++resolved_count;
  }

  // A row's index list: its own, or for a row that augments another, the
  // one the other has. The lists are copied before any row takes one.
  MibNameMap<const std::vector<std::string>*> row_index;
  for (std::size_t k = 0; k < drafts.size(); ++k) {
    if (resolved[k] && drafts[k].object.kind == MibObjectKind::Row) {
      row_index.insert_or_assign(definitions[k].name, &drafts[k].object.index);
    }
  }
  static const std::vector<std::string> kNoIndex;
  for (const auto& [row, augmented] : augments) {
    auto it = row_index.find(augmented);
    row_index.insert_or_assign(row, it == row_index.end() ? &kNoIndex : it->second);
  }
  std::vector<std::pair<std::size_t, std::vector<std::string>>> row_lists;
  for (std::size_t k = 0; k < drafts.size(); ++k) {
    if (!resolved[k]) continue;
    MibObject& object = drafts[k].object;
    if (object.kind == MibObjectKind::Scalar && row_index.contains(definitions[k].parent.value_or(""))) {
      object.kind = MibObjectKind::Column;
    } else if (object.kind == MibObjectKind::Row) {
      row_lists.emplace_back(k, *row_index.at(definitions[k].name));
    }
  }
  for (auto& [k, list] : row_lists) drafts[k].object.index = std::move(list);

  result.objects.reserve(resolved_count);
  for (std::size_t k = 0; !drafts.empty(); ++k) {
    if (resolved[k]) result.objects.push_back(std::move(drafts.front().object));
    drafts.pop_front();
  }
  sort_objects(result.objects);
  return result;
}

MibParseResult parse_mib_module(const std::vector<MibSource>& sources, const MibParseOptions& options) {
  MibParser parser(options);
  for (const auto& source : sources) parser.add(source);
  return parser.finish();
}

}  // namespace kl::mib
