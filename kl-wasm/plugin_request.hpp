#pragma once
// What the runs of both plug-in kinds share: the ABI version of their
// messages, the checks made on a request before anything is written, the
// writing of texts into request documents, and the one run of a request on a
// runtime made for it.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "kl-wasm/default_time.hpp"
#include "kl-wasm/plugin_error.hpp"
#include "kl-wasm/runtime.hpp"

namespace kl::wasm {

// The plug-in ABI this host speaks.
inline constexpr std::uint32_t kPluginAbi = 1;

// InvalidRequest "abi {} is not supported, this host speaks 1" for another abi.
PluginResult<void> check_request_abi(std::uint32_t abi);

// The default time of a request: its text as sent and the instant the
// module's clock is frozen at.
struct RequestTime {
  std::string text;
  OffsetDateTime time;
};

// A given time must read as RFC 3339 and is sent unchanged; without one the
// request carries the current UTC time.
PluginResult<RequestTime> request_time(const std::optional<std::string>& given);

// Appends a text as a JSON string: `"` and `\` escaped, \b \t \n \f \r, every
// other character below U+0020 as \u00XX with lower-case hex digits, the
// rest ("/" and non-ASCII characters included) as it is.
void append_json_text(std::string& out, std::string_view text);

// Appends a member after others: `,"key":` and the text as above. The
// optional form appends nothing for an absent text.
void append_text_member(std::string& out, std::string_view key, std::string_view text);
void append_optional_text_member(std::string& out, std::string_view key, const std::optional<std::string>& text);

// The settings both plug-in commands run with: compiled modules in
// `compiled_dir`, 5 s, 512 MiB of memory, 32 MiB of output and of request,
// 8 modules kept in memory, no fuel.
RuntimeConfig plugin_command_config(const std::filesystem::path& compiled_dir);

// What one plug-in run is handed: the module's bytes, where its compiled
// form is kept, the abi of the request and the time the user gave.
struct PluginCall {
  std::filesystem::path compiled_dir;
  std::string module;
  std::uint32_t abi = kPluginAbi;
  std::optional<std::string> time;
};

// Makes the runtime, checks the abi, settles the default time, writes the
// request with `write_request` (given the default time's text) and runs the
// module on it; the runtime is dropped before this returns, on every path.
// Gives the captured standard output of a run that ended normally.
PluginResult<std::string> run_plugin_call(const PluginCall& call,
                                          const std::function<std::string(const std::string&)>& write_request);

}  // namespace kl::wasm
