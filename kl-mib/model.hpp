#pragma once
// The records of the MIB tool: what the parser reads from MIB files, what the
// resolver works on and what the mib command prints.

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kl::mib {

// One input file: the argument as the user gave it and its text (UTF-8,
// invalid sequences already replaced by U+FFFD).
struct MibSource {
  std::string origin;
  std::string text;
};

enum class MibTokenKind : std::uint8_t {
  Word,    // an identifier or a number; also "''" for any hex or binary string
  Quoted,  // the characters between two double quotes, verbatim
  Symbol,  // one of "::=", "..", "(", ")", ",", ";", "[", "]", "{", "}", "|"
};

// A token views the text it was read from (a symbol views a static text), so
// a file's tokens cost no copies; they live no longer than that text.
struct MibToken {
  MibTokenKind kind = MibTokenKind::Word;
  std::string_view text;

  bool is_word() const { return kind == MibTokenKind::Word; }
  bool is_word(std::string_view w) const { return kind == MibTokenKind::Word && text == w; }
  bool is_symbol(std::string_view s) const { return kind == MibTokenKind::Symbol && text == s; }
  bool operator==(const MibToken&) const = default;
};

// One definition with an OID value, in input order: what resolving its OID
// needs. Its texts are views; the parser keeps what they view while it
// works (MibParser).
struct MibDefinition {
  std::string_view module;
  std::string_view name;
  std::string_view macro_name;  // one of the static macro names below
  std::optional<std::string_view> parent;
  std::vector<std::uint32_t> subids;
  // The first name after the value's first element that has no number beside
  // it, as drafts write `{ mib-2 xxx }` until a number is assigned. Such a
  // value gives no OID: guessing one (skipping the name, or numbering it 0)
  // would put the object at the place of another. The name is reported as
  // the definition's parent.
  std::optional<std::string_view> unnumbered;
};

// The definitions in input order. A deque grows without moving them: the
// list gets long, and a vector's growth would copy it, and hold it twice.
using MibDefinitions = std::deque<MibDefinition>;

// The nine macros whose invocations define objects.
inline constexpr std::array<std::string_view, 9> kMibMacroNames = {
    "OBJECT-TYPE",        "MODULE-IDENTITY",   "OBJECT-IDENTITY",
    "NOTIFICATION-TYPE",  "TRAP-TYPE",         "OBJECT-GROUP",
    "NOTIFICATION-GROUP", "MODULE-COMPLIANCE", "AGENT-CAPABILITIES",
};
inline constexpr std::string_view kObjectIdentifierMacro = "OBJECT IDENTIFIER";

// The names that resolve without any MIB file (name, dotted OID).
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 21> builtin_mib_roots = {{
    {"ccitt", "0"},
    {"iso", "1"},
    {"joint-iso-ccitt", "2"},
    {"zeroDotZero", "0.0"},
    {"org", "1.3"},
    {"dod", "1.3.6"},
    {"experimental", "1.3.6.1.3"},
    {"internet", "1.3.6.1"},
    {"directory", "1.3.6.1.1"},
    {"mgmt", "1.3.6.1.2"},
    {"mib-2", "1.3.6.1.2.1"},
    {"system", "1.3.6.1.2.1.1"},
    {"interfaces", "1.3.6.1.2.1.2"},
    {"transmission", "1.3.6.1.2.1.10"},
    {"private", "1.3.6.1.4"},
    {"enterprises", "1.3.6.1.4.1"},
    {"security", "1.3.6.1.5"},
    {"snmpV2", "1.3.6.1.6"},
    {"snmpDomains", "1.3.6.1.6.1"},
    {"snmpProxys", "1.3.6.1.6.2"},
    {"snmpModules", "1.3.6.1.6.3"},
}};

bool is_builtin_mib_root(std::string_view name);

enum class MibObjectKind : std::uint8_t {
  Node = 0,
  Scalar = 1,
  Table = 2,
  Row = 3,
  Column = 4,
  Notification = 5,
  Conformance = 6,
};

// "node", "scalar", "table", "row", "column", "notification", "conformance".
std::string_view mib_object_kind_text(MibObjectKind kind);

// A definition whose OID resolved.
struct MibObject {
  std::string name;
  std::string module;
  std::string oid;
  MibObjectKind kind = MibObjectKind::Node;
  std::optional<std::string> syntax;
  std::optional<std::string> access;
  std::optional<std::string> units;
  std::vector<std::string> index;
  std::optional<std::string> description;

  bool operator==(const MibObject&) const = default;
};

// A definition whose OID did not resolve; `parent` is empty when it has none.
struct MibUnresolved {
  std::string name;
  std::string module;
  std::string parent;

  bool operator==(const MibUnresolved&) const = default;
};

struct MibParseResult {
  std::vector<std::string> modules;      // one per module header, repeats kept
  std::vector<MibObject> objects;        // by OID, then name
  std::vector<MibUnresolved> unresolved;  // in definition order
};

}  // namespace kl::mib
