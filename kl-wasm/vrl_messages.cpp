#include "kl-wasm/vrl_messages.hpp"

#include <utility>

#include "kl-commands/output/print.hpp"
#include "kl-core/strict_json.hpp"

namespace kl::wasm {
namespace {

using core::JsonValue;
using core::read_into;
using core::RecordField;
using core::RecordShape;
using core::Result;
using core::StrictReader;

constexpr RecordField kRawFields[] = {{"error", false, true}};
constexpr RecordShape kRawShape{"struct Raw", "struct Raw with 1 element", kRawFields};

constexpr RecordField kLabelFields[] = {
    {"message", true, false}, {"primary", true, false}, {"start", true, false}, {"end", true, false}};
constexpr RecordShape kLabelShape{"struct VrlLabel", "struct VrlLabel with 4 elements", kLabelFields};

constexpr RecordField kDiagnosticFields[] = {{"severity", true, false},
                                             {"code", true, false},
                                             {"message", true, false},
                                             {"labels", false, true},
                                             {"notes", false, true}};
constexpr RecordShape kDiagnosticShape{"struct VrlDiagnostic", "struct VrlDiagnostic with 5 elements",
                                       kDiagnosticFields};

// `output` and `error` may be left out of an object, not of an array.
constexpr RecordField kResultFields[] = {
    {"event", true, false}, {"output", false, false}, {"dropped", true, false}, {"error", false, false}};
constexpr RecordShape kResultShape{"struct VrlResult", "struct VrlResult with 4 elements", kResultFields};

constexpr RecordField kResponseFields[] = {{"abi", true, false},
                                           {"vector_version", true, false},
                                           {"vrl_version", true, false},
                                           {"compiled", true, false},
                                           {"diagnostics", false, true},
                                           {"diagnostics_text", false, true},
                                           {"results", false, true}};
constexpr RecordShape kResponseShape{"struct VrlResponse", "struct VrlResponse with 7 elements", kResponseFields};

Result<Raw> read_raw_record(StrictReader& r) {
  Raw raw;
  auto read = core::read_record(r, kRawShape, [&](std::size_t) { return read_into(r.read_optional_string(), raw.error); });
  if (!read) return core::fail(std::move(read).error());
  return raw;
}

Result<VrlLabel> read_vrl_label(StrictReader& r) {
  VrlLabel label;
  auto read = core::read_record(r, kLabelShape, [&](std::size_t field) -> Result<void> {
    switch (field) {
      case 0: return read_into(r.read_string(), label.message);
      case 1: return read_into(r.read_bool(), label.primary);
      case 2: return read_into(r.read_u64(), label.start);
      default: return read_into(r.read_u64(), label.end);
    }
  });
  if (!read) return core::fail(std::move(read).error());
  return label;
}

Result<VrlDiagnostic> read_vrl_diagnostic(StrictReader& r) {
  VrlDiagnostic diagnostic;
  auto read = core::read_record(r, kDiagnosticShape, [&](std::size_t field) -> Result<void> {
    switch (field) {
      case 0: return read_into(r.read_string(), diagnostic.severity);
      case 1: return read_into(r.read_u64(), diagnostic.code);
      case 2: return read_into(r.read_string(), diagnostic.message);
      case 3: return read_into(r.read_list([&] { return read_vrl_label(r); }), diagnostic.labels);
      default: return read_into(r.read_strings(), diagnostic.notes);
    }
  });
  if (!read) return core::fail(std::move(read).error());
  return diagnostic;
}

Result<VrlResult> read_vrl_result(StrictReader& r) {
  VrlResult result;
  auto read = core::read_record(r, kResultShape, [&](std::size_t field) -> Result<void> {
    switch (field) {
      case 0: return read_into(r.read_value(), result.event);
      case 1: return read_into(r.read_optional([&] { return r.read_value(); }), result.output);
      case 2: return read_into(r.read_bool(), result.dropped);
      default: return read_into(r.read_optional_string(), result.error);
    }
  });
  if (!read) return core::fail(std::move(read).error());
  return result;
}

Result<VrlResponse> read_vrl_response_record(StrictReader& r) {
  VrlResponse response;
  auto read = core::read_record(r, kResponseShape, [&](std::size_t field) -> Result<void> {
    switch (field) {
      case 0: return read_into(r.read_u32(), response.abi);
      case 1: return read_into(r.read_string(), response.vector_version);
      case 2: return read_into(r.read_string(), response.vrl_version);
      case 3: return read_into(r.read_bool(), response.compiled);
      case 4: return read_into(r.read_list([&] { return read_vrl_diagnostic(r); }), response.diagnostics);
      case 5: return read_into(r.read_string(), response.diagnostics_text);
      default: return read_into(r.read_list([&] { return read_vrl_result(r); }), response.results);
    }
  });
  if (!read) return core::fail(std::move(read).error());
  return response;
}

JsonValue optional_json(const std::optional<std::string>& text) {
  return text ? JsonValue(*text) : JsonValue(nullptr);
}

}  // namespace

std::string write_vrl_request(const VrlRequest& request) {
  std::string out;
  out.reserve(128);
  out += "{\"abi\":";
  out += std::to_string(request.abi);
  append_text_member(out, "program", request.program);
  out += ",\"events\":[";
  for (std::size_t k = 0; k < request.events.size(); ++k) {
    if (k > 0) out += ',';
    out += output::compact_json_text(request.events[k]);
  }
  out += ']';
  append_optional_text_member(out, "default_time", request.default_time);
  append_optional_text_member(out, "timezone", request.timezone);
  out += '}';
  return out;
}

core::Result<Raw> read_raw(std::string_view answer) { return core::read_strict_document(answer, read_raw_record); }

core::Result<VrlResponse> read_vrl_response(std::string_view answer) {
  return core::read_strict_document(answer, read_vrl_response_record);
}

PluginResult<VrlResponse> read_vrl_answer(std::string_view answer) {
  auto raw = read_raw(answer);
  if (!raw) return std::unexpected(PluginError::Response{raw.error().text()});
  if (raw->error) return std::unexpected(PluginError::Rejected{std::move(*raw->error)});
  auto response = read_vrl_response(answer);
  if (!response) return std::unexpected(PluginError::Response{response.error().text()});
  return std::move(*response);
}

JsonValue vrl_label_to_json(const VrlLabel& label) {
  JsonValue v = JsonValue::object();
  v["message"] = label.message;
  v["primary"] = label.primary;
  v["start"] = label.start;
  v["end"] = label.end;
  return v;
}

JsonValue vrl_diagnostic_to_json(const VrlDiagnostic& diagnostic) {
  JsonValue labels = JsonValue::array();
  for (const VrlLabel& label : diagnostic.labels) labels.push_back(vrl_label_to_json(label));
  JsonValue v = JsonValue::object();
  v["severity"] = diagnostic.severity;
  v["code"] = diagnostic.code;
  v["message"] = diagnostic.message;
  v["labels"] = std::move(labels);
  v["notes"] = diagnostic.notes;
  return v;
}

JsonValue vrl_result_to_json(const VrlResult& result) {
  JsonValue v = JsonValue::object();
  v["event"] = result.event;
  v["output"] = result.output ? *result.output : JsonValue(nullptr);
  v["dropped"] = result.dropped;
  v["error"] = optional_json(result.error);
  return v;
}

JsonValue vrl_response_to_json(const VrlResponse& response) {
  JsonValue diagnostics = JsonValue::array();
  for (const VrlDiagnostic& d : response.diagnostics) diagnostics.push_back(vrl_diagnostic_to_json(d));
  JsonValue results = JsonValue::array();
  for (const VrlResult& r : response.results) results.push_back(vrl_result_to_json(r));
  JsonValue v = JsonValue::object();
  v["abi"] = response.abi;
  v["vector_version"] = response.vector_version;
  v["vrl_version"] = response.vrl_version;
  v["compiled"] = response.compiled;
  v["diagnostics"] = std::move(diagnostics);
  v["diagnostics_text"] = response.diagnostics_text;
  v["results"] = std::move(results);
  return v;
}

PluginResult<VrlResponse> run_vrl_program(VrlRunInput input) {
  auto answer = run_plugin_call(input.call, [&](const std::string& default_time) {
    VrlRequest request;
    request.abi = input.call.abi;
    request.program = std::move(input.program);
    request.events = std::move(input.events);
    request.default_time = default_time;
    request.timezone = std::move(input.timezone);
    return write_vrl_request(request);
  });
  if (!answer) return std::unexpected(std::move(answer.error()));
  return read_vrl_answer(*answer);
}

}  // namespace kl::wasm
