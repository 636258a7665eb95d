#include "kl-mib/parser.hpp"

#include <algorithm>
#include <charconv>
#include <compare>
#include <iterator>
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

bool is_clause_keyword(const MibToken& token) {
  return token.is_word() && std::ranges::find(kClauseKeywords, token.text) != kClauseKeywords.end();
}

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

// The first value token when it is a Word (access) or Quoted (units).
const MibToken* first_value_token(std::span<const MibToken> clauses, std::string_view keyword, MibTokenKind kind) {
  auto value = find_mib_clause(clauses, keyword);
  if (!value || value->empty() || value->front().kind != kind) return nullptr;
  return &value->front();
}

std::optional<std::string> first_token_text(std::span<const MibToken> clauses, std::string_view keyword,
                                            MibTokenKind kind) {
  const MibToken* token = first_value_token(clauses, keyword, kind);
  if (!token) return std::nullopt;
  return token->text;
}

struct ObjectFields {
  std::optional<std::string> syntax;
  std::optional<std::string> access;
  std::optional<std::string> units;
  std::optional<std::string> description;
  std::vector<std::string> index;
  std::vector<std::string> augments;
};

ObjectFields read_fields(std::span<const MibToken> clauses) {
  ObjectFields f;
  if (auto syntax = find_mib_clause(clauses, "SYNTAX")) f.syntax = join_syntax_tokens(*syntax);
  // ACCESS (SMIv1) counts only where there is no MAX-ACCESS clause at all.
  if (find_mib_clause(clauses, "MAX-ACCESS")) {
    f.access = first_token_text(clauses, "MAX-ACCESS", MibTokenKind::Word);
  } else {
    f.access = first_token_text(clauses, "ACCESS", MibTokenKind::Word);
  }
  f.units = first_token_text(clauses, "UNITS", MibTokenKind::Quoted);
  if (const MibToken* text = first_value_token(clauses, "DESCRIPTION", MibTokenKind::Quoted)) {
    f.description = collapse_mib_white_space(text->text);
  }
  if (auto index = find_mib_clause(clauses, "INDEX")) f.index = mib_clause_names(*index);
  if (auto augments = find_mib_clause(clauses, "AUGMENTS")) f.augments = mib_clause_names(*augments);
  return f;
}

MibObjectKind kind_of(std::string_view macro, const ObjectFields& f) {
  if (macro == "OBJECT-TYPE") {
    if (f.syntax && f.syntax->starts_with("SEQUENCE OF")) return MibObjectKind::Table;
    if (!f.index.empty() || !f.augments.empty()) return MibObjectKind::Row;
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
// a number is skipped.
void append_oid_arcs(std::string_view oid, std::vector<std::uint64_t>& arcs) {
  while (true) {
    auto dot = oid.find('.');
    auto part = oid.substr(0, dot);
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (!part.empty() && ec == std::errc{} && end == part.data() + part.size()) arcs.push_back(value);
    if (dot == std::string_view::npos) break;
    oid.remove_prefix(dot + 1);
  }
}

void sort_objects(std::vector<MibObject>& objects) {
  // The arcs of every object in one array: object k's are arcs[start[k]] up
  // to arcs[start[k + 1]].
  std::vector<std::uint64_t> arcs;
  std::vector<std::size_t> start;
  start.reserve(objects.size() + 1);
  for (const auto& object : objects) {
    start.push_back(arcs.size());
    append_oid_arcs(object.oid, arcs);
  }
  start.push_back(arcs.size());
  auto arcs_of = [&](std::size_t k) {
    return std::span<const std::uint64_t>(arcs.data() + start[k], start[k + 1] - start[k]);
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
  auto start = static_cast<std::size_t>(at - clauses.begin()) + 1;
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
    } else if (depth == 0 && is_clause_keyword(t)) {
      break;
    }
  }
  return clauses.subspan(start, end - start);
}

std::vector<std::string> mib_clause_names(std::span<const MibToken> tokens) {
  std::vector<std::string> names;
  for (const auto& t : tokens) {
    if (t.is_word() && t.text != "IMPLIED") names.push_back(t.text);
  }
  return names;
}

std::string join_syntax_tokens(std::span<const MibToken> tokens) {
  std::string out;
  for (const auto& t : tokens) {
    std::string piece = t.kind == MibTokenKind::Quoted ? "\"" + t.text + "\"" : t.text;
    bool space = !out.empty() && piece != ".." && piece != ")" && piece != "," && !out.ends_with('(') &&
                 !out.ends_with("..");
    if (space && piece == "(") {
      auto last_space = out.rfind(' ');
      auto last_part = last_space == std::string::npos ? std::string_view(out)
                                                       : std::string_view(out).substr(last_space + 1);
      if (starts_lowercase(last_part)) space = false;
    }
    if (space) out.push_back(' ');
    out += piece;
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

void scan_mib_source(const MibSource& source, std::vector<std::string>& modules,
                     std::vector<MibDefinition>& definitions) {
  // A definition's clauses are moved out of the list: the scan never reads
  // tokens before the end of a recorded definition again.
  auto tokens = tokenize_mib(source.text);
  const std::size_t n = tokens.size();
  std::string module = source.origin;
  std::size_t i = 0;
  while (i < n) {
    const MibToken& t = tokens[i];
    if (t.is_word() && i + 1 < n && tokens[i + 1].is_word("DEFINITIONS")) {
      module = t.text;
      modules.push_back(module);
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
    if (assign == n) return;  // a definition without "::=" ends the file
    if (assign + 1 >= n || !tokens[assign + 1].is_symbol("{")) {
      i = assign + 1;
      continue;
    }
    const std::size_t close = find_symbol(tokens, assign + 2, "}");
    MibDefinition def;
    def.module = module;
    def.name = t.text;
    def.macro_name = *macro;
    def.clauses.assign(std::make_move_iterator(tokens.begin() + static_cast<std::ptrdiff_t>(body)),
                       std::make_move_iterator(tokens.begin() + static_cast<std::ptrdiff_t>(assign)));
    read_mib_value(std::span(tokens).subspan(assign + 2, close - (assign + 2)), def);
    definitions.push_back(std::move(def));
    i = close + 1;
  }
}

MibParseResult parse_mib_module(const std::vector<MibSource>& sources) {
  MibParseResult result;
  std::vector<MibDefinition> definitions;
  for (const auto& source : sources) scan_mib_source(source, result.modules, definitions);

  MibNameIndex index;
  for (std::size_t k = 0; k < definitions.size(); ++k) index.insert_or_assign(definitions[k].name, k);
  const MibRootMap roots = mib_root_map();
  MibMemoTable memo;

  // The augments table is kept in name order so that the outcome for a row
  // that augments an augmenting row does not depend on hashing.
  std::map<std::string, std::string> augments;
  std::vector<std::string> parents;  // beside result.objects, for the column rule
  result.objects.reserve(definitions.size());
  parents.reserve(definitions.size());
  for (auto& def : definitions) {
    // Resolving reads names, parents and numbers only: the clause tokens are
    // let go after this definition, and their memory serves the objects.
    const std::vector<MibToken> clauses = std::move(def.clauses);
    auto oid = resolve_mib_oid(def.name, definitions, index, roots, memo, 0);
    if (!oid) {
      result.unresolved.push_back({def.name, def.module, def.unnumbered.value_or(def.parent.value_or(""))});
      continue;
    }
    ObjectFields f = read_fields(clauses);
    MibObject object;
    object.name = def.name;
    object.module = def.module;
    object.oid = std::move(*oid);
    object.kind = kind_of(def.macro_name, f);
    object.syntax = std::move(f.syntax);
    object.access = std::move(f.access);
    object.units = std::move(f.units);
    object.index = std::move(f.index);
    object.description = std::move(f.description);
    if (!f.augments.empty()) augments.insert_or_assign(def.name, f.augments.front());
    result.objects.push_back(std::move(object));
    parents.push_back(def.parent.value_or(""));
  }

  MibNameMap<std::vector<std::string>> row_index;
  for (const auto& object : result.objects) {
    if (object.kind == MibObjectKind::Row) row_index.insert_or_assign(object.name, object.index);
  }
  for (const auto& [row, augmented] : augments) {
    auto it = row_index.find(augmented);
    auto list = it == row_index.end() ? std::vector<std::string>{} : it->second;
    row_index.insert_or_assign(row, std::move(list));
  }

  for (std::size_t k = 0; k < result.objects.size(); ++k) {
    MibObject& object = result.objects[k];
    if (object.kind == MibObjectKind::Scalar && row_index.contains(parents[k])) {
      object.kind = MibObjectKind::Column;
    } else if (object.kind == MibObjectKind::Row) {
      auto it = row_index.find(object.name);
      object.index = it == row_index.end() ? std::vector<std::string>{} : it->second;
    }
  }
  sort_objects(result.objects);
  return result;
}

}  // namespace kl::mib
