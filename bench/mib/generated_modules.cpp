#include "bench/mib/generated_modules.hpp"

#include <array>
#include <cstdint>
#include <string_view>

#include <fmt/format.h>

namespace kl::bench {
namespace {

// A fixed generator, so that a count always gives the same modules (the
// standard distributions may differ between library versions).
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
  std::uint64_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return state_;
  }
  // From lo to hi, both included.
  int between(int lo, int hi) { return lo + static_cast<int>(next() % static_cast<std::uint64_t>(hi - lo + 1)); }

 private:
  std::uint64_t state_;
};

constexpr std::array<std::string_view, 64> kWords = {
    "the",       "value",      "of",         "this",      "object",     "is",         "a",
    "number",    "counter",    "which",      "entry",     "table",      "when",       "agent",
    "interface", "device",     "configured", "indicates", "current",    "state",      "manager",
    "may",       "set",        "to",         "and",       "in",         "for",        "an",
    "packets",   "received",   "sent",       "since",     "last",       "reset",      "operational",
    "status",    "row",        "created",    "deleted",   "notification", "generated", "threshold",
    "exceeded",  "seconds",    "octets",     "errors",    "discarded",  "port",       "module",
    "supported", "otherwise",  "not",        "be",        "used",       "by",         "management",
    "station",   "identifies", "instance",   "defined",   "above",      "below",      "each",
    "system",
};

// A description as MIB authors write it: sentences over indented lines.
std::string description(Random& random, int indent, int min_words, int max_words) {
  const std::string pad(static_cast<std::size_t>(indent), ' ');
  std::string text = pad + "\"";
  std::size_t line_start = 0;
  const int words = random.between(min_words, max_words);
  bool sentence_start = true;
  bool line_empty = true;
  for (int w = 0; w < words; ++w) {
    std::string word(kWords[random.next() % kWords.size()]);
    if (sentence_start) word[0] = static_cast<char>(word[0] - 'a' + 'A');
    sentence_start = false;
    if (text.size() - line_start > 60) {
      text += "\n" + pad + " ";
      line_start = text.size();
    } else if (!line_empty) {
      text += ' ';
    }
    line_empty = false;
    text += word;
    if (w + 1 == words || random.between(0, 11) == 0) {
      text += '.';
      sentence_start = true;
      if (w + 1 < words && random.between(0, 3) == 0) {
        text += "\n\n" + pad + " ";
        line_start = text.size();
        line_empty = true;
      }
    }
  }
  return text + "\"";
}

struct Column {
  std::string name;
  std::string syntax;  // as written in the SEQUENCE
  std::string full_syntax;
  std::string access;
  std::string units;
};

Column make_column(Random& random, const std::string& stem, int c, bool index) {
  Column col;
  col.name = fmt::format("{}C{}", stem, c);
  if (index) {
    col.name = stem + "Index";
    col.syntax = "Unsigned32";
    col.full_syntax = "Unsigned32 (1..4294967295)";
    col.access = "not-accessible";
    return col;
  }
  switch (random.between(0, 9)) {
    case 0: col.syntax = col.full_syntax = "Counter64"; col.units = "octets"; break;
    case 1: col.syntax = col.full_syntax = "Counter32"; col.units = "packets"; break;
    case 2: col.syntax = "DisplayString"; col.full_syntax = "DisplayString (SIZE (0..255))"; break;
    case 3: col.syntax = "INTEGER"; col.full_syntax = "INTEGER { up(1), down(2), testing(3), unknown(4) }"; break;
    case 4: col.syntax = col.full_syntax = "TruthValue"; break;
    case 5: col.syntax = col.full_syntax = "Gauge32"; col.units = "percent"; break;
    case 6: col.syntax = col.full_syntax = "IpAddress"; break;
    case 7: col.syntax = col.full_syntax = "PhysAddress"; break;
    case 8: col.syntax = "Integer32"; col.full_syntax = "Integer32 (-2147483648..2147483647)"; break;
    default: col.syntax = col.full_syntax = "TimeTicks"; break;
  }
  col.access = random.between(0, 4) == 0 ? "read-write" : "read-only";
  return col;
}

void object_type(std::string& out, Random& random, const std::string& name, const std::string& syntax,
                 const std::string& units, const std::string& access, const std::string& extra,
                 const std::string& parent, int arc) {
  out += fmt::format("{} OBJECT-TYPE\n    SYNTAX      {}\n", name, syntax);
  if (!units.empty()) out += fmt::format("    UNITS       \"{}\"\n", units);
  out += fmt::format("    MAX-ACCESS  {}\n    STATUS      current\n    DESCRIPTION\n{}\n", access,
                     description(random, 8, 12, 90));
  out += extra;
  out += fmt::format("    ::= {{ {} {} }}\n\n", parent, arc);
}

}  // namespace

GeneratedModule generated_mib_module(int k) {
  Random random(static_cast<std::uint64_t>(k));
  const std::string module = fmt::format("BENCH-GEN-{}-MIB", k);
  const std::string p = fmt::format("benchGen{}", k);  // descriptor prefix
  const std::string type_prefix = fmt::format("BenchGen{}", k);
  std::string out;
  out += module + " DEFINITIONS ::= BEGIN\n\n";
  out +=
      "IMPORTS\n"
      "    MODULE-IDENTITY, OBJECT-TYPE, NOTIFICATION-TYPE, Integer32,\n"
      "    Unsigned32, Counter32, Counter64, Gauge32, TimeTicks, IpAddress,\n"
      "    enterprises\n"
      "        FROM SNMPv2-SMI\n"
      "    TEXTUAL-CONVENTION, DisplayString, TruthValue, RowStatus,\n"
      "    PhysAddress\n"
      "        FROM SNMPv2-TC\n"
      "    MODULE-COMPLIANCE, OBJECT-GROUP, NOTIFICATION-GROUP\n"
      "        FROM SNMPv2-CONF;\n\n";
  out += fmt::format(
      "{}MIB MODULE-IDENTITY\n"
      "    LAST-UPDATED \"202401150000Z\"\n"
      "    ORGANIZATION \"Benchmark Networks\"\n"
      "    CONTACT-INFO\n"
      "        \"Benchmark Networks\n"
      "         Postal: 1 Example Road\n"
      "         E-mail: mibs@example.com\"\n"
      "    DESCRIPTION\n{}\n"
      "    REVISION     \"202401150000Z\"\n"
      "    DESCRIPTION\n        \"Initial version.\"\n"
      "    ::= {{ enterprises {} }}\n\n",
      p, description(random, 8, 40, 160), 60000 + k);

  out += "-- Textual conventions\n\n";
  out += fmt::format(
      "{}Level ::= TEXTUAL-CONVENTION\n    STATUS       current\n    DESCRIPTION\n{}\n"
      "    SYNTAX       INTEGER {{ low(1), medium(2), high(3), critical(4) }}\n\n",
      type_prefix, description(random, 8, 10, 40));

  out += fmt::format("{0}Notifications OBJECT IDENTIFIER ::= {{ {0}MIB 0 }}\n", p);
  out += fmt::format("{0}Objects       OBJECT IDENTIFIER ::= {{ {0}MIB 1 }}\n", p);
  out += fmt::format("{0}Conformance   OBJECT IDENTIFIER ::= {{ {0}MIB 2 }}\n\n", p);

  std::vector<std::string> group_objects;
  const int scalars = random.between(2, 8);
  for (int s = 1; s <= scalars; ++s) {
    const std::string name = fmt::format("{}Scalar{}", p, s);
    object_type(out, random, name, s % 2 ? "Integer32 (0..65535)" : type_prefix + "Level", s % 3 ? "seconds" : "",
                "read-write", s % 2 ? "    DEFVAL      { 30 }\n" : "    DEFVAL      { low }\n", p + "Objects", s);
    group_objects.push_back(name);
  }

  const int tables = random.between(1, 4);
  for (int t = 1; t <= tables; ++t) {
    const std::string stem = fmt::format("{}T{}", p, t);
    const std::string entry_type = fmt::format("{}T{}Entry", type_prefix, t);
    object_type(out, random, stem + "Table", "SEQUENCE OF " + entry_type, "", "not-accessible", "",
                p + "Objects", 10 + t);
    std::vector<Column> columns{make_column(random, stem, 1, true)};
    const int count = random.between(4, 14);
    for (int c = 2; c <= count; ++c) columns.push_back(make_column(random, stem, c, false));
    columns.push_back({stem + "RowStatus", "RowStatus", "RowStatus", "read-create", ""});
    object_type(out, random, stem + "Entry", entry_type, "", "not-accessible",
                fmt::format("    INDEX       {{ {} }}\n", columns.front().name), stem + "Table", 1);
    out += entry_type + " ::= SEQUENCE {\n";
    for (std::size_t c = 0; c < columns.size(); ++c) {
      out += fmt::format("    {:<28} {}{}\n", columns[c].name, columns[c].syntax, c + 1 < columns.size() ? "," : "");
    }
    out += "}\n\n";
    for (std::size_t c = 0; c < columns.size(); ++c) {
      object_type(out, random, columns[c].name, columns[c].full_syntax, columns[c].units, columns[c].access, "",
                  stem + "Entry", static_cast<int>(c) + 1);
      if (columns[c].access != "not-accessible") group_objects.push_back(columns[c].name);
    }
  }

  std::vector<std::string> notifications;
  const int events = random.between(1, 3);
  for (int e = 1; e <= events; ++e) {
    const std::string name = fmt::format("{}Event{}", p, e);
    out += fmt::format("{} NOTIFICATION-TYPE\n    OBJECTS     {{ {} }}\n    STATUS      current\n"
                       "    DESCRIPTION\n{}\n    ::= {{ {}Notifications {} }}\n\n",
                       name, group_objects.front(), description(random, 8, 10, 50), p, e);
    notifications.push_back(name);
  }

  out += fmt::format("{0}Groups      OBJECT IDENTIFIER ::= {{ {0}Conformance 1 }}\n", p);
  out += fmt::format("{0}Compliances OBJECT IDENTIFIER ::= {{ {0}Conformance 2 }}\n\n", p);
  out += fmt::format("{}ObjectGroup OBJECT-GROUP\n    OBJECTS {{\n        {}\n    }}\n    STATUS      current\n"
                     "    DESCRIPTION\n        \"The objects of this module.\"\n    ::= {{ {}Groups 1 }}\n\n",
                     p, fmt::join(group_objects, ",\n        "), p);
  out += fmt::format("{}NotificationGroup NOTIFICATION-GROUP\n    NOTIFICATIONS {{ {} }}\n    STATUS      current\n"
                     "    DESCRIPTION\n        \"The notifications of this module.\"\n    ::= {{ {}Groups 2 }}\n\n",
                     p, fmt::join(notifications, ", "), p);
  out += fmt::format("{0}Compliance MODULE-COMPLIANCE\n    STATUS      current\n    DESCRIPTION\n{1}\n"
                     "    MODULE      -- this module\n        MANDATORY-GROUPS {{ {0}ObjectGroup, {0}NotificationGroup }}\n"
                     "    ::= {{ {0}Compliances 1 }}\n\nEND\n",
                     p, description(random, 8, 10, 30));
  return {module + ".txt", std::move(out)};
}

}  // namespace kl::bench
