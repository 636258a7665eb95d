#include "kl-commands/cmds/tools/mib_view.hpp"

#include <map>
#include <set>
#include <span>

#include <fmt/format.h>

#include "kl-commands/output/print.hpp"
#include "kl-mib/resolver.hpp"

namespace kl::cmds::tools {

using mib::MibObject;
using mib::MibObjectKind;

core::JsonValue mib_object_kind_to_json(MibObjectKind kind) {
  return core::JsonValue(std::string(mib::mib_object_kind_text(kind)));
}

core::JsonValue mib_object_to_json(const MibObject& object) {
  core::JsonValue doc = core::JsonValue::object();
  doc["name"] = object.name;
  doc["module"] = object.module;
  doc["oid"] = object.oid;
  doc["kind"] = mib_object_kind_to_json(object.kind);
  if (object.syntax) doc["syntax"] = *object.syntax;
  if (object.access) doc["access"] = *object.access;
  if (object.units) doc["units"] = *object.units;
  if (!object.index.empty()) doc["index"] = object.index;
  if (object.description) doc["description"] = *object.description;
  return doc;
}

core::JsonValue mib_unresolved_entry_to_json(const mib::MibUnresolved& entry) {
  return core::JsonValue{{"name", entry.name}, {"module", entry.module}, {"parent", entry.parent}};
}

core::JsonValue mib_json_document(const mib::MibParseResult& result,
                                  const std::vector<const MibObject*>& selected,
                                  const std::optional<std::string>& telegraf) {
  core::JsonValue doc = core::JsonValue::object();
  doc["modules"] = result.modules;
  doc["objects"] = core::JsonValue::array();
  for (const auto* object : selected) doc["objects"].push_back(mib_object_to_json(*object));
  if (telegraf) doc["telegraf"] = *telegraf;
  doc["unresolved"] = core::JsonValue::array();
  for (const auto& entry : result.unresolved) doc["unresolved"].push_back(mib_unresolved_entry_to_json(entry));
  return doc;
}

namespace {

// A const object's texts are copied, another's moved.
template <class Object>
std::vector<std::string> table_row(Object&& o) {
  std::vector<std::string> row;
  row.reserve(6);
  row.push_back(std::forward<Object>(o).name);
  row.push_back(std::forward<Object>(o).oid);
  row.emplace_back(mib::mib_object_kind_text(o.kind));
  row.push_back(std::forward<Object>(o).syntax.value_or(""));
  row.push_back(std::forward<Object>(o).access.value_or(""));
  row.push_back(std::forward<Object>(o).units.value_or(""));
  return row;
}

}  // namespace

std::vector<std::vector<std::string>> mib_table_rows(const std::vector<const MibObject*>& selected) {
  std::vector<std::vector<std::string>> rows;
  rows.reserve(selected.size());
  for (const auto* o : selected) rows.push_back(table_row(*o));
  return rows;
}

std::vector<std::vector<std::string>> mib_table_rows(std::vector<MibObject>&& objects) {
  std::vector<std::vector<std::string>> rows;
  rows.reserve(objects.size());
  for (auto& o : objects) rows.push_back(table_row(std::move(o)));
  objects.clear();
  return rows;
}

std::string mib_unresolved_line(const mib::MibUnresolved& entry) {
  return fmt::format("unresolved: {} ({}) is under {}, which no given file defines", entry.name, entry.module,
                     entry.parent);
}

namespace {

// Names, OIDs and the instance key are written as JSON string literals, which
// are TOML basic strings too once DEL, which JSON leaves as it is and TOML
// does not allow bare, is written \u007f (a JSON escape as well).
std::string json_literal(std::string_view text) {
  std::string literal = output::compact_json_text(core::JsonValue(std::string(text)));
  std::string out;
  out.reserve(literal.size());
  for (char c : literal) {
    if (c == '\x7f') {
      out += "\\u007f";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// A TOML comment ends at the line break and may hold no control character
// but tab. Syntax and units texts come from the file, where a quoted text
// keeps its line breaks, so every other control character becomes a space;
// otherwise a MIB file could put TOML lines of its own into the fragment.
std::string comment_text(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    auto b = static_cast<unsigned char>(c);
    if ((b < 0x20 && b != '\t') || b == 0x7f) c = ' ';
  }
  return out;
}

bool accessible(const MibObject& object) {
  return object.access != "not-accessible" && object.access != "accessible-for-notify";
}

std::string_view leading_type_name(const MibObject& object) {
  std::string_view syntax = object.syntax ? std::string_view(*object.syntax) : std::string_view();
  return syntax.substr(0, syntax.find_first_of(" ("));
}

// The objects below or at `top`, which must be a member of `objects`. The
// list is sorted by OID, so they form one run around `top`: objects of the
// same OID may stand before it (they sort by name), the rest follow it.
std::span<const MibObject> subtree(const std::vector<MibObject>& objects, const MibObject& top) {
  auto begin = static_cast<std::size_t>(&top - objects.data());
  while (begin > 0 && objects[begin - 1].oid == top.oid) --begin;
  auto end = begin;
  while (end < objects.size() && mib::mib_oid_below_or_at(objects[end].oid, top.oid)) ++end;
  return std::span(objects).subspan(begin, end - begin);
}

const MibObject* first_table_above(const std::vector<MibObject>& objects, const MibObject& object) {
  for (const auto& candidate : objects) {
    if (candidate.kind == MibObjectKind::Table && mib::mib_oid_below_or_at(object.oid, candidate.oid)) {
      return &candidate;
    }
  }
  return nullptr;
}

}  // namespace

void write_snmp_field(std::string& out, std::string_view header, const MibObject& object, bool instance_suffix,
                      bool tag_strings) {
  out += header;
  out += "\nname = " + json_literal(object.name) + "\n";
  out += "oid = " + json_literal(instance_suffix ? object.oid + ".0" : object.oid) + "\n";
  const auto type = leading_type_name(object);
  if (tag_strings && (type == "DisplayString" || type == "SnmpAdminString")) out += "is_tag = true\n";
  if (type == "MacAddress" || type == "PhysAddress") out += "conversion = \"hwaddr\"\n";
  if (type == "IpAddress") out += "conversion = \"ipaddr\"\n";
  std::vector<std::string> parts;
  if (object.syntax) parts.push_back(comment_text(*object.syntax));
  if (object.units) parts.push_back("units: " + comment_text(*object.units));
  if (!parts.empty()) out += fmt::format("# {}\n", fmt::join(parts, "; "));
  out += "\n";
}

core::Result<std::string> print_snmp_options(const mib::MibParseResult& result,
                                             const std::vector<std::string>& names, std::string_view instance) {
  // The last object of a shared name in the sorted list stands for it.
  std::map<std::string_view, const MibObject*> by_name;
  for (const auto& object : result.objects) by_name.insert_or_assign(object.name, &object);

  std::vector<std::string> unknown;
  for (const auto& name : names) {
    if (!by_name.contains(name)) unknown.push_back(name);
  }
  if (!unknown.empty()) return core::fail(mib::unknown_objects_error(std::move(unknown)));

  std::vector<const MibObject*> scalars;
  // Table name → the columns to poll; an empty set stands for all columns.
  std::map<std::string, std::set<std::string>> tables;
  for (const auto& name : names) {
    const MibObject& object = *by_name.at(name);
    switch (object.kind) {
      case MibObjectKind::Node:
        for (const auto& below : subtree(result.objects, object)) {
          if (!mib::mib_oid_below_or_at(below.oid, object.oid)) continue;
          if (below.kind == MibObjectKind::Table) tables.insert_or_assign(below.name, std::set<std::string>{});
          if (below.kind == MibObjectKind::Scalar && accessible(below)) scalars.push_back(&below);
        }
        break;
      case MibObjectKind::Scalar:
        scalars.push_back(&object);  // named directly: polled whatever its access
        break;
      case MibObjectKind::Table:
        tables.insert_or_assign(object.name, std::set<std::string>{});
        break;
      case MibObjectKind::Row:
        if (const auto* table = first_table_above(result.objects, object)) {
          tables.insert_or_assign(table->name, std::set<std::string>{});
        }
        break;
      case MibObjectKind::Column:
        if (const auto* table = first_table_above(result.objects, object)) tables[table->name].insert(object.name);
        break;
      case MibObjectKind::Notification:
      case MibObjectKind::Conformance:
        break;
    }
  }

  const std::string instance_key = json_literal(instance);
  std::string out;
  std::set<std::string_view> written;
  for (const auto* scalar : scalars) {
    if (!written.insert(scalar->name).second) continue;
    write_snmp_field(out, fmt::format("[[spec.instances.{}.options.field]]", instance_key), *scalar, true, false);
  }
  for (const auto& [name, columns] : tables) {
    const MibObject& table = *by_name.at(name);
    out += fmt::format("[[spec.instances.{}.options.table]]\nname = {}\noid = {}\nindex_as_tag = true\n\n",
                       instance_key, json_literal(table.name), json_literal(table.oid));
    const auto header = fmt::format("[[spec.instances.{}.options.table.field]]", instance_key);
    for (const auto& column : subtree(result.objects, table)) {
      if (column.kind != MibObjectKind::Column) continue;
      if (!accessible(column)) continue;
      if (!columns.empty() && !columns.contains(column.name)) continue;
      write_snmp_field(out, header, column, false, true);
    }
  }
  return out;
}

}  // namespace kl::cmds::tools
