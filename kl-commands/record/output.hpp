#pragma once
// The run record handed to every command. Nothing in it changes during a command.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <utility>

#include "kl-commands/record/transport.hpp"
#include "kl-io/stream.hpp"

namespace kl::record {

struct Output {
  std::filesystem::path cwd;        // command-line paths are joined to it
  std::filesystem::path cache_dir;  // downloaded and compiled plug-in modules
  std::chrono::milliseconds poll_interval{2000};
  std::shared_ptr<Transport> client;
  io::Writer* out = nullptr;
  io::Writer* err = nullptr;
  io::Reader* in = nullptr;
  bool stdin_is_terminal = false;
  // Text from servers and files reaches a terminal only escaped; each stream
  // is judged by itself (kl-commands/output/terminal.hpp).
  bool stdout_is_terminal = false;
  bool stderr_is_terminal = false;
  // Standard output was closed when the process started: every write to it
  // fails, so a command whose answer exists once (a new token) must not ask.
  bool stdout_closed = false;
  bool json = false;     // --output json
  bool no_wait = false;  // --no-wait
  // How the run pauses between retries and polls; empty means a real sleep.
  // Tests set it to record the pauses instead of waiting them out.
  std::function<void(std::chrono::milliseconds)> sleep;
};

}  // namespace kl::record

namespace kl::record {

// Every command gives an exit status or an error.
using CommandError = core::Error;
using CommandResult = core::Result<std::uint8_t>;

// The exit status once a view has written its text, or the write's error.
inline CommandResult done(core::Result<void> written, std::uint8_t status = 0) {
  if (!written) return std::unexpected(std::move(written).error());
  return status;
}

}  // namespace kl::record
