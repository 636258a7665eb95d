#pragma once
// Runs the built kelvactl as a child process with a controlled environment,
// feeding standard input and collecting standard output and error.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace kl::e2e {

struct ChildResult {
  int exit_code = -1;  // 128 + signal number when the child was killed
  std::string out;
  std::string err;
};

// Which of the child's output streams are pseudo-terminals (in raw mode, so
// the bytes read are the bytes written) rather than pipes.
struct Terminals {
  bool out = false;
  bool err = false;
};

// A child's environment of its own: HOME, XDG_CONFIG_HOME and XDG_CACHE_HOME
// are "home", "config" and "cache" below `root`, with a plain PATH and a
// UTF-8 locale; given a server URL, also KELVACTL_SERVER and the token "tok".
std::map<std::string, std::string> child_environment(const std::filesystem::path& root,
                                                     const std::string& server_url = "");

// `env` is the child's whole environment (nothing is inherited).
ChildResult run_child(const std::string& program, const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& env, const std::string& stdin_text,
                      const std::string& cwd, Terminals terminals = {});

}  // namespace kl::e2e
