#pragma once
// What the mib command prints: its JSON records, its table rows and the
// inputs.snmp options of the Telegraf SNMP input.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kl-core/error.hpp"
#include "kl-core/json.hpp"
#include "kl-mib/model.hpp"

namespace kl::cmds::tools {

core::JsonValue mib_object_kind_to_json(mib::MibObjectKind kind);
core::JsonValue mib_object_to_json(const mib::MibObject& object);
core::JsonValue mib_unresolved_entry_to_json(const mib::MibUnresolved& entry);

// The -o json document: "modules", "objects" (the selection), "telegraf" (only
// when given) and "unresolved" (every unresolved definition).
core::JsonValue mib_json_document(const mib::MibParseResult& result,
                                  const std::vector<const mib::MibObject*>& selected,
                                  const std::optional<std::string>& telegraf);

inline const std::vector<std::string> kMibTableHeaders = {"NAME", "OID", "KIND", "SYNTAX", "ACCESS", "UNITS"};
std::vector<std::vector<std::string>> mib_table_rows(const std::vector<const mib::MibObject*>& selected);
// The rows of all the objects, their texts moved into the cells.
std::vector<std::vector<std::string>> mib_table_rows(std::vector<mib::MibObject>&& objects);

// "unresolved: {} ({}) is under {}, which no given file defines"
std::string mib_unresolved_line(const mib::MibUnresolved& entry);

// Appends one field block: header, name, oid (with ".0" for a scalar
// instance), the tag and conversion lines its syntax calls for, a comment with
// the syntax and units, and an empty line.
void write_snmp_field(std::string& out, std::string_view header, const mib::MibObject& object,
                      bool instance_suffix, bool tag_strings);

// The inputs.snmp fields and tables for the objects named in `names`, as
// array-of-tables entries under spec.instances.<instance>.options.
core::Result<std::string> print_snmp_options(const mib::MibParseResult& result,
                                             const std::vector<std::string>& names,
                                             std::string_view instance);

}  // namespace kl::cmds::tools
