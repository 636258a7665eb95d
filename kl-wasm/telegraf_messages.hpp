#pragma once
// The messages of the Telegraf-parser plug-in (ABI 1): the request with one
// SampleInput per sample file, and the answer with one SampleResult per
// sample, each with its metrics.
//
// Answers are read strictly, by the rules of kl-core/strict_json.hpp, as the
// VRL plug-in's are; here a record's optional members may also be left out
// of its array form.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kl-core/error.hpp"
#include "kl-core/json.hpp"
#include "kl-wasm/plugin_error.hpp"
#include "kl-wasm/plugin_request.hpp"

namespace kl::wasm {

struct SampleInput {
  std::string name;      // the final component of the sample's path
  std::string data_b64;  // the file's bytes in standard Base64
  bool operator==(const SampleInput&) const = default;
};

// Written in this member order; absent optional members are left out.
struct TelegrafParseRequest {
  std::uint32_t abi = kPluginAbi;
  std::string parser;
  std::string config_toml;
  std::optional<std::string> metric_name;
  std::optional<std::string> default_time;
  std::vector<SampleInput> samples;
};

struct Metric {
  std::string name;
  std::map<std::string, std::string> tags;       // default: none
  std::map<std::string, core::JsonValue> fields;  // default: none
  std::string time;
  bool operator==(const Metric&) const = default;
};

struct SampleResult {
  std::string sample;
  std::vector<Metric> metrics;        // default: none
  std::string line_protocol;          // default: empty
  std::vector<std::string> warnings;  // default: none
  std::optional<std::string> error;
  bool operator==(const SampleResult&) const = default;
};

struct RawResponse {
  std::uint32_t abi = 0;
  std::string telegraf_version;  // default: empty
  std::optional<std::vector<SampleResult>> results;
  std::optional<std::vector<std::string>> parsers;  // read, then dropped
  std::optional<std::string> error;
};

// An accepted answer.
struct TelegrafParseOutput {
  std::uint32_t abi = 0;
  std::string telegraf_version;
  std::vector<SampleResult> results;
  bool operator==(const TelegrafParseOutput&) const = default;
};

// The sample as sent: the last component of the path as given (ill-formed
// UTF-8 replaced by U+FFFD; empty for a path that ends in "..", or names
// only a root or "."), and the bytes in Base64.
SampleInput make_sample_input(const std::filesystem::path& given, std::string_view bytes);

// The compact request document: no white space, members in declaration order.
std::string write_telegraf_parse_request(const TelegrafParseRequest& request);

// The answer as a RawResponse, or the reader's message.
core::Result<RawResponse> read_telegraf_parse_response(std::string_view answer);

// The answer read and checked, in this order: Response with the reader's
// message; Rejected when `error` holds a text ("" included); Response
// "module answered with abi {}" for an abi other than 1; Response "no
// results" when `results` holds nothing.
PluginResult<TelegrafParseOutput> read_telegraf_answer(std::string_view answer);

// JSON forms: every member, defaults included, an absent error as null.
core::JsonValue metric_to_json(const Metric& metric);
core::JsonValue sample_result_to_json(const SampleResult& result);
core::JsonValue telegraf_parse_output_to_json(const TelegrafParseOutput& output);

// What one telegraf-parse run is handed.
struct TelegrafRunInput {
  PluginCall call;
  std::string parser;
  std::string config_toml;
  std::optional<std::string> metric_name;
  std::vector<SampleInput> samples;
};

// One run of the parser module on the samples; the runtime made for it is
// dropped on every path.
PluginResult<TelegrafParseOutput> run_telegraf_parser(TelegrafRunInput input);

}  // namespace kl::wasm
