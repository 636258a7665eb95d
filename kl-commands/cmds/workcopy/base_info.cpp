// The two small records of base.json, read with the strict record reader so
// that every failure names the place where it was found.

#include "kl-commands/cmds/workcopy/base_info.hpp"

#include <fmt/format.h>

#include "kl-commands/output/print.hpp"
#include "kl-core/strict_json.hpp"

namespace kl::cmds {

namespace {

using core::RecordField;
using core::RecordShape;
using core::StrictReader;

constexpr RecordField kChangeSetRefFields[] = {
    {"id", true, false}, {"number", true, false}, {"state", false, true}};
constexpr RecordShape kChangeSetRefShape{"struct ChangeSetRef", "struct ChangeSetRef with 3 elements",
                                         kChangeSetRefFields};

constexpr RecordField kBaseInfoFields[] = {{"revision", true, false}, {"change_set", false, true}};
constexpr RecordShape kBaseInfoShape{"struct BaseInfo", "struct BaseInfo with 2 elements", kBaseInfoFields};

core::Result<ChangeSetRef> read_change_set_ref(StrictReader& r) {
  ChangeSetRef ref;
  auto read = core::read_record(r, kChangeSetRefShape, [&](std::size_t field) -> core::Result<void> {
    switch (field) {
      case 0: return core::read_into(r.read_string(), ref.id);
      case 1: return core::read_into(r.read_i64(), ref.number);
      default: return core::read_into(r.read_optional_string(), ref.state);
    }
  });
  if (!read) return core::fail(std::move(read).error());
  return ref;
}

core::Result<std::optional<ChangeSetRef>> read_optional_ref(StrictReader& r) {
  return r.read_optional([&] { return read_change_set_ref(r); });
}

core::Result<BaseInfo> read_base_info_record(StrictReader& r) {
  BaseInfo info;
  auto read = core::read_record(r, kBaseInfoShape, [&](std::size_t field) -> core::Result<void> {
    if (field == 0) return core::read_into(r.read_i64(), info.revision);
    return core::read_into(read_optional_ref(r), info.change_set);
  });
  if (!read) return core::fail(std::move(read).error());
  return info;
}

std::string json_string(std::string_view text) {
  return output::compact_json_text(core::JsonValue(std::string(text)));
}

}  // namespace

core::Result<BaseInfo> read_base_info(std::string_view text) {
  return core::read_strict_document(text, read_base_info_record);
}

core::Result<std::optional<ChangeSetRef>> read_optional_change_set_ref(std::string_view text) {
  return core::read_strict_document(text, read_optional_ref);
}

void write_change_set_ref(std::string& out, const ChangeSetRef& ref, std::size_t indent) {
  std::string pad(indent, ' ');
  out += "{\n";
  out += fmt::format("{}\"id\": {},\n", pad, json_string(ref.id));
  out += fmt::format("{}\"number\": {}", pad, ref.number);
  if (ref.state) out += fmt::format(",\n{}\"state\": {}", pad, json_string(*ref.state));
  out += fmt::format("\n{}}}", std::string(indent >= 2 ? indent - 2 : 0, ' '));
}

std::string base_info_text(const BaseInfo& info) {
  std::string out = "{\n";
  out += fmt::format("  \"revision\": {}", info.revision);
  if (info.change_set) {
    out += ",\n  \"change_set\": ";
    write_change_set_ref(out, *info.change_set, 4);
  }
  out += "\n}\n";
  return out;
}

core::JsonValue change_set_ref_to_json(const ChangeSetRef& ref) {
  core::JsonValue v = core::JsonValue::object();
  v["id"] = ref.id;
  v["number"] = ref.number;
  if (ref.state) v["state"] = *ref.state;
  return v;
}

}  // namespace kl::cmds
