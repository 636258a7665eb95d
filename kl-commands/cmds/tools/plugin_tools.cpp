// vector-vrl and telegraf-parse: a VRL program or a Telegraf parser run on
// local samples in the plug-in module of an agent version, inside the
// plug-in host's sandbox.
//
// Order of work: the version (which may ask the server), the program or
// configuration, every event or sample file, the module download, the
// compiled-module directory, then the run. So a broken input file sends no
// module request, and nothing reaches standard output before the run
// succeeded. The run is a direct call: no pool is in between.

#include "kl-commands/cmds/tools/plugin_tools.hpp"

#include <exception>

#include "kl-commands/cmds/input.hpp"
#include "kl-commands/cmds/tools/plugin_module.hpp"
#include "kl-commands/cmds/tools/plugin_report.hpp"
#include "kl-commands/output/print.hpp"
#include "kl-commands/output/terminal.hpp"
#include "kl-io/fs.hpp"
#include "kl-wasm/telegraf_messages.hpp"
#include "kl-wasm/vrl_messages.hpp"

namespace kl::cmds::tools {
namespace {

// The module for the version, and the private directory of its compiled form.
core::Result<wasm::PluginCall> plugin_call(std::string_view kind, std::string_view version, std::string_view module,
                                           const std::optional<std::string>& time, const record::Output& out) {
  auto bytes = fetch_plugin_module(kind, version, module, out);
  if (!bytes) return core::fail(std::move(bytes).error());
  wasm::PluginCall call;
  call.compiled_dir = compiled_dir(out);
  if (auto made = io::create_private_dir_all(call.compiled_dir); !made) {
    return core::fail(std::move(made).error());
  }
  call.module = std::move(*bytes);
  call.time = time;
  return call;
}

// A run that failed in the host (a PluginError) or threw (memory exhausted).
// A module's own error text may run to megabytes: a terminal gets it cut, as
// an API error's detail is.
template <class T, class Run>
core::Result<T> run_plugin(const record::Output& out, Run run) {
  try {
    auto result = run();
    if (!result && out.stderr_is_terminal) {
      return core::fail(core::Error::with_payload(
          output::cut_for_terminal(wasm::plugin_error_display(result.error())), result.error()));
    }
    if (!result) return core::fail(wasm::to_error(result.error()));
    return std::move(*result);
  } catch (const std::exception& e) {
    return core::failf("the plug-in run failed: {}", e.what());
  }
}

core::Result<std::string> version_for(const std::optional<std::string>& given, std::string_view kind,
                                      const record::Output& out) {
  if (given) return *given;
  return most_common_agent_version(out, kind);
}

}  // namespace

record::CommandResult run_vector_vrl(const grammar::VectorVrlArgs& args, const record::Output& out) {
  auto version = version_for(args.version, "vector", out);
  if (!version) return core::fail(std::move(version).error());
  auto program = read_file_text(out.cwd / args.program);
  if (!program) return core::fail(std::move(program).error());
  std::vector<core::JsonValue> events;
  for (const auto& path : args.events) {
    const std::filesystem::path joined = out.cwd / path;
    auto text = read_file_text(joined);
    if (!text) return core::fail(std::move(text).error());
    auto read = read_event_file(output::path_display_text(joined), *text);
    if (!read) return core::fail(std::move(read).error());
    for (core::JsonValue& event : *read) events.push_back(std::move(event));
  }
  auto call = plugin_call("vector", *version, "vrl", args.time, out);
  if (!call) return core::fail(std::move(call).error());

  auto response = run_plugin<wasm::VrlResponse>(out, [&] {
    return wasm::run_vrl_program(
        wasm::VrlRunInput{std::move(*call), std::move(*program), std::move(events), args.timezone});
  });
  if (!response) return core::fail(std::move(response).error());
  const std::uint8_t status = vrl_exit_status(*response);
  auto printed = out.json ? output::print_json(out, wasm::vrl_response_to_json(*response))
                          : output::print_stdout(out, vrl_text_report(out, *response));
  if (!printed) return core::fail(std::move(printed).error());
  return status;
}

record::CommandResult run_telegraf_parse(const grammar::TelegrafParseArgs& args, const record::Output& out) {
  auto version = version_for(args.version, "telegraf", out);
  if (!version) return core::fail(std::move(version).error());
  auto config = read_file_text(out.cwd / args.config);
  if (!config) return core::fail(std::move(config).error());
  std::vector<wasm::SampleInput> samples;
  for (const auto& path : args.samples) {
    auto bytes = read_file_bytes(out.cwd / path);
    if (!bytes) return core::fail(std::move(bytes).error());
    samples.push_back(wasm::make_sample_input(path, *bytes));  // named by the path as given
  }
  // Only the exact parser name "parquet" has a module of its own.
  const std::string_view module = args.parser == "parquet" ? "parsers-parquet" : "parsers";
  auto call = plugin_call("telegraf", *version, module, args.time, out);
  if (!call) return core::fail(std::move(call).error());

  auto parsed = run_plugin<wasm::TelegrafParseOutput>(out, [&] {
    return wasm::run_telegraf_parser(
        wasm::TelegrafRunInput{std::move(*call), args.parser, std::move(*config), args.metric_name, std::move(samples)});
  });
  if (!parsed) return core::fail(std::move(parsed).error());
  const core::JsonValue summary = telegraf_parse_summary(parsed->results);
  const std::uint8_t status = telegraf_exit_status(summary);
  core::Result<void> printed;
  if (out.json) {
    core::JsonValue answer = wasm::telegraf_parse_output_to_json(*parsed);
    answer["summary"] = summary;
    printed = output::print_json(out, answer);
  } else {
    printed = output::print_stdout(out, telegraf_text_report(out, *parsed, summary));
  }
  if (!printed) return core::fail(std::move(printed).error());
  return status;
}

}  // namespace kl::cmds::tools
