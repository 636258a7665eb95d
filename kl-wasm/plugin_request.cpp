#include "kl-wasm/plugin_request.hpp"

#include <cstdint>
#include <span>

#include <fmt/format.h>

#include "kl-commands/output/print.hpp"
#include "kl-core/json.hpp"
#include "kl-wasm/module_cache.hpp"
#include "kl-wasm/plugin_run.hpp"

namespace kl::wasm {

PluginResult<void> check_request_abi(std::uint32_t abi) {
  if (abi == kPluginAbi) return {};
  return std::unexpected(
      PluginError::InvalidRequest{fmt::format("abi {} is not supported, this host speaks {}", abi, kPluginAbi)});
}

PluginResult<RequestTime> request_time(const std::optional<std::string>& given) {
  if (!given) {
    const OffsetDateTime now = utc_now();
    return RequestTime{format_default_time(now), now};
  }
  auto parsed = parse_default_time(*given);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  return RequestTime{*given, *parsed};
}

void append_json_text(std::string& out, std::string_view text) {
  // The compact JSON writer escapes exactly these characters, with lower-case
  // hexadecimal digits.
  out += output::compact_json_text(core::JsonValue(std::string(text)));
}

void append_text_member(std::string& out, std::string_view key, std::string_view text) {
  out += ",\"";
  out += key;
  out += "\":";
  append_json_text(out, text);
}

void append_optional_text_member(std::string& out, std::string_view key, const std::optional<std::string>& text) {
  if (text) append_text_member(out, key, *text);
}

RuntimeConfig plugin_command_config(const std::filesystem::path& compiled_dir) {
  RuntimeConfig config;  // the defaults are the commands' settings
  config.module_cache_dir = compiled_dir;
  return config;
}

PluginResult<std::string> run_plugin_call(const PluginCall& call,
                                          const std::function<std::string(const std::string&)>& write_request) {
  auto runtime = plugin_runtime_new(plugin_command_config(call.compiled_dir));
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  if (auto abi = check_request_abi(call.abi); !abi) return std::unexpected(std::move(abi.error()));
  auto time = request_time(call.time);
  if (!time) return std::unexpected(std::move(time.error()));
  const std::string request = write_request(time->text);
  const std::span<const std::uint8_t> module(reinterpret_cast<const std::uint8_t*>(call.module.data()),
                                             call.module.size());
  return plugin_run(**runtime, ModuleSource::bytes(module), request, time->time);
}

}  // namespace kl::wasm
