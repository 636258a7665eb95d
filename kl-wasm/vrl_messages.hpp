#pragma once
// The messages of the VRL plug-in (ABI 1): the request the host writes to the
// module's standard input, and the answer it reads back from its standard
// output, first as `Raw` (only its `error`), then as a `VrlResponse`.
//
// Answers are read strictly (kl-core/strict_json.hpp): a record is an object
// or an array of its members in declaration order, unknown members are
// skipped, a member given twice, a missing required member, a value of the
// wrong type and anything but white space after the document fail with the
// reader's message and position.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kl-core/error.hpp"
#include "kl-core/json.hpp"
#include "kl-wasm/plugin_error.hpp"
#include "kl-wasm/plugin_request.hpp"

namespace kl::wasm {

// Written in this member order; absent optional members are left out.
struct VrlRequest {
  std::uint32_t abi = kPluginAbi;
  std::string program;
  std::vector<core::JsonValue> events;
  std::optional<std::string> default_time;
  std::optional<std::string> timezone;
};

// The answer's first reading: whether the module refused the request.
struct Raw {
  std::optional<std::string> error;
};

struct VrlLabel {
  std::string message;
  bool primary = false;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  bool operator==(const VrlLabel&) const = default;
};

struct VrlDiagnostic {
  std::string severity;
  std::uint64_t code = 0;
  std::string message;
  std::vector<VrlLabel> labels;  // default: none
  std::vector<std::string> notes;  // default: none
  bool operator==(const VrlDiagnostic&) const = default;
};

struct VrlResult {
  core::JsonValue event;                 // null included
  std::optional<core::JsonValue> output;  // null reads as no output
  bool dropped = false;
  std::optional<std::string> error;
  bool operator==(const VrlResult&) const = default;
};

struct VrlResponse {
  std::uint32_t abi = 0;
  std::string vector_version;
  std::string vrl_version;
  bool compiled = false;
  std::vector<VrlDiagnostic> diagnostics;  // default: none
  std::string diagnostics_text;            // default: empty
  std::vector<VrlResult> results;          // default: none
  bool operator==(const VrlResponse&) const = default;
};

// The compact request document: no white space, members in declaration
// order, events as their JSON values (object members sorted by name).
std::string write_vrl_request(const VrlRequest& request);

// The two readings of an answer, each of the whole text.
core::Result<Raw> read_raw(std::string_view answer);
core::Result<VrlResponse> read_vrl_response(std::string_view answer);

// Reads `Raw` (Response with its message on failure; Rejected when `error`
// holds a text, "" included), then the whole text again as a VrlResponse
// (Response on failure). Neither abi nor versions are compared.
PluginResult<VrlResponse> read_vrl_answer(std::string_view answer);

// JSON forms: every member, defaults included, absent optional ones as null.
core::JsonValue vrl_label_to_json(const VrlLabel& label);
core::JsonValue vrl_diagnostic_to_json(const VrlDiagnostic& diagnostic);
core::JsonValue vrl_result_to_json(const VrlResult& result);
core::JsonValue vrl_response_to_json(const VrlResponse& response);

// What one vector-vrl run is handed.
struct VrlRunInput {
  PluginCall call;
  std::string program;
  std::vector<core::JsonValue> events;
  std::optional<std::string> timezone;
};

// One run of the VRL module on the program and events (the abi check, the
// default time, the request, the run, the answer); the runtime made for it
// is dropped on every path.
PluginResult<VrlResponse> run_vrl_program(VrlRunInput input);

}  // namespace kl::wasm
