#pragma once
// Runs the built kelvactl as a child process with a controlled environment,
// feeding standard input and collecting standard output and error.

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kl::e2e {

// What became of the pseudo-terminal on a child's standard input.
struct InputTerminalState {
  termios before{};  // its settings when the child started
  termios after{};   // its settings once the child had ended
  std::string echo;  // what the terminal showed of the typed input
};

struct ChildResult {
  int exit_code = -1;  // 128 + signal number when the child was killed
  std::string out;
  std::string err;
  std::optional<InputTerminalState> input_terminal;  // with Terminals::in
};

// Which of the child's streams are pseudo-terminals rather than pipes. The
// output terminals are in raw mode, so the bytes read are the bytes written;
// the input terminal keeps the usual settings (line editing, echo, Ctrl-D)
// and the test types into it through an InputTerminal while the child runs.
struct Terminals {
  bool out = false;
  bool err = false;
  bool in = false;
  // The window width of the output terminals; 0 leaves it unset, as a
  // terminal that does not know its width has it.
  unsigned short columns = 0;
};

// The pseudo-terminal on the child's standard input, as a test at its
// keyboard sees it.
class InputTerminal {
 public:
  InputTerminal(int master, int terminal, pid_t child) : master_(master), terminal_(terminal), child_(child) {}

  termios settings() const;
  // Waits until the child has turned the echo off; false when that has not
  // happened within `limit`.
  bool wait_for_echo_off(std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  // Bytes as typed at the keyboard: "\n" ends a line, "\x04" is Ctrl-D.
  void type(std::string_view bytes) const;
  // Sends the signal to the child.
  void send_signal(int signal) const;

 private:
  int master_;
  int terminal_;
  pid_t child_;
};
using DriveInput = std::function<void(const InputTerminal&)>;

// A child's environment of its own: HOME, XDG_CONFIG_HOME and XDG_CACHE_HOME
// are "home", "config" and "cache" below `root`, with a plain PATH and a
// UTF-8 locale; given a server URL, also KELVACTL_SERVER and the token "tok".
std::map<std::string, std::string> child_environment(const std::filesystem::path& root,
                                                     const std::string& server_url = "");

// `env` is the child's whole environment (nothing is inherited). With a
// terminal on standard input, `stdin_text` is not used: `drive` is called
// once the child runs and types into the terminal (or signals the child);
// the child's output is collected after it returns.
ChildResult run_child(const std::string& program, const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& env, const std::string& stdin_text,
                      const std::string& cwd, Terminals terminals = {}, const DriveInput& drive = {});

}  // namespace kl::e2e
