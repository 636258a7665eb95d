#include "kl-wasm/telegraf_messages.hpp"

#include <utility>

#include <fmt/format.h>

#include "kl-core/base64.hpp"
#include "kl-core/strict_json.hpp"
#include "kl-core/utf8.hpp"

namespace kl::wasm {
namespace {

using core::JsonValue;
using core::read_into;
using core::RecordField;
using core::RecordShape;
using core::Result;
using core::StrictReader;

// Optional members may be left out of the array form as well.
// A short array leaves tags and fields at their defaults, but `time`, the
// last element, is required.
constexpr RecordField kMetricFields[] = {
    {"name", true, false}, {"tags", false, true}, {"fields", false, true}, {"time", true, false}};
constexpr RecordShape kMetricShape{"struct Metric", "struct Metric with 4 elements", kMetricFields};

constexpr RecordField kSampleResultFields[] = {{"sample", true, false},
                                               {"metrics", false, true},
                                               {"line_protocol", false, true},
                                               {"warnings", false, true},
                                               {"error", false, true}};
constexpr RecordShape kSampleResultShape{"struct SampleResult", "struct SampleResult with 5 elements",
                                         kSampleResultFields};

constexpr RecordField kRawResponseFields[] = {{"abi", true, false},
                                              {"telegraf_version", false, true},
                                              {"results", false, true},
                                              {"parsers", false, true},
                                              {"error", false, true}};
constexpr RecordShape kRawResponseShape{"struct RawResponse", "struct RawResponse with 5 elements",
                                        kRawResponseFields};

Result<Metric> read_one_metric(StrictReader& r) {
  Metric metric;
  auto read = core::read_record(r, kMetricShape, [&](std::size_t field) -> Result<void> {
    switch (field) {
      case 0: return read_into(r.read_string(), metric.name);
      case 1:
        return r.read_map([&](std::string key) { return read_into(r.read_string(), metric.tags[std::move(key)]); });
      case 2:
        return r.read_map([&](std::string key) { return read_into(r.read_value(), metric.fields[std::move(key)]); });
      default: return read_into(r.read_string(), metric.time);
    }
  });
  if (!read) return core::fail(std::move(read).error());
  return metric;
}

// The readers of a list of metrics and of a list of sample results.
Result<std::vector<Metric>> read_metric(StrictReader& r) {
  return r.read_list([&] { return read_one_metric(r); });
}

Result<SampleResult> read_one_sample_result(StrictReader& r) {
  SampleResult result;
  auto read = core::read_record(r, kSampleResultShape, [&](std::size_t field) -> Result<void> {
    switch (field) {
      case 0: return read_into(r.read_string(), result.sample);
      case 1: return read_into(read_metric(r), result.metrics);
      case 2: return read_into(r.read_string(), result.line_protocol);
      case 3: return read_into(r.read_strings(), result.warnings);
      default: return read_into(r.read_optional_string(), result.error);
    }
  });
  if (!read) return core::fail(std::move(read).error());
  return result;
}

Result<std::vector<SampleResult>> read_sample_result(StrictReader& r) {
  return r.read_list([&] { return read_one_sample_result(r); });
}

Result<RawResponse> read_raw_response(StrictReader& r) {
  RawResponse response;
  auto read = core::read_record(r, kRawResponseShape, [&](std::size_t field) -> Result<void> {
    switch (field) {
      case 0: return read_into(r.read_u32(), response.abi);
      case 1: return read_into(r.read_string(), response.telegraf_version);
      case 2: return read_into(r.read_optional([&] { return read_sample_result(r); }), response.results);
      case 3: return read_into(r.read_optional([&] { return r.read_strings(); }), response.parsers);
      default: return read_into(r.read_optional_string(), response.error);
    }
  });
  if (!read) return core::fail(std::move(read).error());
  return response;
}

// The last component of a path: "." parts do not count, "x/" names x, and
// a path that ends in "..", or holds only a root or ".", has none.
std::string_view final_component(std::string_view path) {
  while (!path.empty()) {
    const std::size_t slash = path.find_last_of('/');
    const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (!last.empty() && last != ".") return last == ".." ? std::string_view() : last;
    if (slash == std::string_view::npos) break;
    path = path.substr(0, slash);
  }
  return {};
}

}  // namespace

SampleInput make_sample_input(const std::filesystem::path& given, std::string_view bytes) {
  return SampleInput{core::utf8_lossy(final_component(given.native())), core::base64_encode(bytes)};
}

std::string write_telegraf_parse_request(const TelegrafParseRequest& request) {
  std::string out;
  out.reserve(128);
  out += "{\"abi\":";
  out += std::to_string(request.abi);
  append_text_member(out, "parser", request.parser);
  append_text_member(out, "config_toml", request.config_toml);
  append_optional_text_member(out, "metric_name", request.metric_name);
  append_optional_text_member(out, "default_time", request.default_time);
  out += ",\"samples\":[";
  for (std::size_t k = 0; k < request.samples.size(); ++k) {
    if (k > 0) out += ',';
    out += "{\"name\":";
    append_json_text(out, request.samples[k].name);
    append_text_member(out, "data_b64", request.samples[k].data_b64);
    out += '}';
  }
  out += "]}";
  return out;
}

core::Result<RawResponse> read_telegraf_parse_response(std::string_view answer) {
  return core::read_strict_document(answer, read_raw_response);
}

PluginResult<TelegrafParseOutput> read_telegraf_answer(std::string_view answer) {
  auto raw = read_telegraf_parse_response(answer);
  if (!raw) return std::unexpected(PluginError::Response{raw.error().text()});
  if (raw->error) return std::unexpected(PluginError::Rejected{std::move(*raw->error)});
  if (raw->abi != kPluginAbi) {
    return std::unexpected(PluginError::Response{fmt::format("module answered with abi {}", raw->abi)});
  }
  if (!raw->results) return std::unexpected(PluginError::Response{"no results"});
  return TelegrafParseOutput{raw->abi, std::move(raw->telegraf_version), std::move(*raw->results)};
}

JsonValue metric_to_json(const Metric& metric) {
  JsonValue v = JsonValue::object();
  v["name"] = metric.name;
  v["tags"] = JsonValue(metric.tags);
  v["fields"] = JsonValue(metric.fields);
  v["time"] = metric.time;
  return v;
}

JsonValue sample_result_to_json(const SampleResult& result) {
  JsonValue metrics = JsonValue::array();
  for (const Metric& m : result.metrics) metrics.push_back(metric_to_json(m));
  JsonValue v = JsonValue::object();
  v["sample"] = result.sample;
  v["metrics"] = std::move(metrics);
  v["line_protocol"] = result.line_protocol;
  v["warnings"] = result.warnings;
  v["error"] = result.error ? JsonValue(*result.error) : JsonValue(nullptr);
  return v;
}

JsonValue telegraf_parse_output_to_json(const TelegrafParseOutput& output) {
  JsonValue results = JsonValue::array();
  for (const SampleResult& r : output.results) results.push_back(sample_result_to_json(r));
  JsonValue v = JsonValue::object();
  v["abi"] = output.abi;
  v["telegraf_version"] = output.telegraf_version;
  v["results"] = std::move(results);
  return v;
}

PluginResult<TelegrafParseOutput> run_telegraf_parser(TelegrafRunInput input) {
  auto answer = run_plugin_call(input.call, [&](const std::string& default_time) {
    TelegrafParseRequest request;
    request.abi = input.call.abi;
    request.parser = std::move(input.parser);
    request.config_toml = std::move(input.config_toml);
    request.metric_name = std::move(input.metric_name);
    request.default_time = default_time;
    request.samples = std::move(input.samples);
    return write_telegraf_parse_request(request);
  });
  if (!answer) return std::unexpected(std::move(answer.error()));
  return read_telegraf_answer(*answer);
}

}  // namespace kl::wasm
