// scripts/setup, scripts/demo and scripts/test with stand-ins for the system's
// tools: dpkg-query, apt-get, sudo, id, npm, cmake and ctest are scripts of the
// test, first on a PATH that holds the rest of /usr/bin, so nothing is
// installed or built and the scripts' messages and calls can be read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/child.hpp"
#include "tests/support/files.hpp"

namespace kl::e2e {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

std::string source_dir() {
  const char* source = std::getenv("KL_SOURCE_DIR");
  return source ? source : ".";
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = std::min(text.find('\n', at), text.size());
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// A temporary directory with the PATH of the stand-ins, the scripts' build
// directory and their TMPDIR.
class Sandbox {
 public:
  Sandbox() {
    fs::create_directories(bin);
    fs::create_directories(scratch);
    // An npm that the scripts must not call: the pinned packages are in
    // .deps already.
    stand_in("npm", "echo 'the stand-in npm was called' >&2; exit 1\n");
  }

  // Each stand-in appends "NAME ARGS… (terminal)" to the log of calls, or
  // "(no terminal)" when its standard output is none.
  void stand_in(const std::string& name, const std::string& body) {
    const fs::path file = bin / name;
    write_file(file, "#!/bin/bash\nout='no terminal'; [ -t 1 ] && out=terminal\nprintf '%s %s (%s)\\n' " + name +
                         " \"$*\" \"$out\" >>'" + calls_file.string() + "'\n" + body);
    fs::permissions(file, fs::perms::owner_all);
  }

  // The stand-ins first, then every other program of /usr/bin and /bin: a
  // program without a stand-in is missing.
  std::string path() const { return bin.string() + ":" + other_programs().string(); }

  // Links to those other programs, made once per test process.
  static const fs::path& other_programs() {
    static const TempDir dir;
    static const bool linked = [] {
      for (const char* system : {"/usr/bin", "/bin"}) {
        for (const fs::directory_entry& e : fs::directory_iterator(system)) {
          const fs::path link = dir.path() / e.path().filename();
          if (kStandIns.contains(e.path().filename().string()) || fs::exists(fs::symlink_status(link))) continue;
          fs::create_symlink(e.path(), link);
        }
      }
      return true;
    }();
    (void)linked;
    return dir.path();
  }

  // dpkg-query that reports the packages of `missing` as not installed.
  void packages_missing(const std::string& missing) {
    stand_in("dpkg-query", "case \" " + missing + " \" in *\" ${!#} \"*) echo 'unknown ok not-installed' ;; "
                           "*) echo 'install ok installed' ;; esac\n");
  }

  void user_id(int id) { stand_in("id", "echo " + std::to_string(id) + "\n"); }

  ChildResult run_script(const std::string& script, Terminals terminals = {}) {
    std::map<std::string, std::string> env = child_environment(tmp.path());
    env["PATH"] = path();
    env["TMPDIR"] = scratch.string();
    env["KL_BUILD_DIR"] = build_dir.string();
    return run_child("/bin/bash", {source_dir() + "/scripts/" + script}, env, "", tmp.path().string(), terminals);
  }

  void run_stand_in(const std::string& name, const std::vector<std::string>& args) {
    run_child((bin / name).string(), args, {{"PATH", path()}}, "", tmp.path().string());
  }

  // The lines of the log whose stand-in is one of `names`.
  std::vector<std::string> calls(const std::set<std::string>& names) const {
    std::vector<std::string> lines;
    if (!fs::exists(calls_file)) return lines;
    for (const std::string& line : lines_of(read_file(calls_file))) {
      if (names.contains(line.substr(0, line.find(' ')))) lines.push_back(line);
    }
    return lines;
  }

  static inline const std::set<std::string> kStandIns = {"dpkg-query", "apt-get", "sudo", "id",
                                                          "npm",        "cmake",   "ctest"};
  TempDir tmp;
  fs::path bin = tmp.path() / "bin";
  fs::path scratch = tmp.path() / "tmp";
  fs::path build_dir = tmp.path() / "build";
  fs::path calls_file = tmp.path() / "calls.log";
};

// apt-get that succeeds, or fails the install as apt does for an unknown
// package.
const char* kAptGet = "[[ $1 == install ]] || exit 0\n";
const char* kFailingAptGet =
    "[[ $1 == install ]] || exit 0\n"
    "echo 'E: Unable to locate package snmp' >&2; exit 100\n";

TEST(Setup, SaysWhatToDoWhenItCannotInstall) {
  struct Case {
    std::string name;
    int uid;
    const char* apt_get;  // nullptr: none on PATH
    bool sudo;
    std::string missing;
    bool npm;
    int exit_code;
    std::string err;
    std::vector<std::string> calls;  // apt-get's and sudo's, in order
  };
  const std::vector<Case> cases = {
      {"nothing missing", 1000, kAptGet, false, "", true, 0, "", {}},
      {"root installs", 0, kAptGet, false, "snmp", true, 0, "setup: installing snmp\n",
       {"apt-get update -qq (no terminal)", "apt-get install -y -qq --no-install-recommends snmp (no terminal)"}},
      {"a user with sudo installs through it", 1000, kAptGet, true, "snmp", true, 0, "setup: installing snmp\n",
       {"sudo apt-get update -qq (no terminal)", "apt-get update -qq (no terminal)",
        "sudo apt-get install -y -qq --no-install-recommends snmp (no terminal)",
        "apt-get install -y -qq --no-install-recommends snmp (no terminal)"}},
      {"a user without sudo", 1000, kAptGet, false, "snmp", true, 1,
       "setup: missing Debian packages: snmp; run scripts/setup as root (or install sudo)\n", {}},
      {"every missing package, npm last", 1000, kAptGet, false, "cmake snmp", false, 1,
       "setup: missing Debian packages: cmake snmp npm; run scripts/setup as root (or install sudo)\n", {}},
      {"no apt-get", 0, nullptr, false, "snmp", true, 1,
       "setup: apt-get not found; scripts/setup installs Debian 12 packages; install these yourself: snmp\n", {}},
      {"no apt-get comes before no sudo", 1000, nullptr, false, "snmp", false, 1,
       "setup: apt-get not found; scripts/setup installs Debian 12 packages; install these yourself: snmp npm\n",
       {}},
      {"apt-get fails", 0, kFailingAptGet, false, "snmp", true, 1,
       "setup: installing snmp\nE: Unable to locate package snmp\nsetup: apt-get could not install snmp (exit 100)\n",
       {"apt-get update -qq (no terminal)", "apt-get install -y -qq --no-install-recommends snmp (no terminal)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    box.packages_missing(c.missing);
    box.user_id(c.uid);
    if (c.apt_get) box.stand_in("apt-get", c.apt_get);
    if (c.sudo) box.stand_in("sudo", "exec \"$@\"\n");
    if (!c.npm) fs::remove(box.bin / "npm");
    auto r = box.run_script("setup");
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(box.calls({"apt-get", "sudo"}), c.calls);
  }
}

// cmake that configures nothing and "builds" the demo's two programs as
// stubs: a kelvactl that does nothing (but make the working copy the demo
// goes into) and a server that prints a URL and waits. A dry run reports
// work to do unless the build directory holds ".up-to-date"; a build without
// --quiet prints Ninja's progress.
constexpr const char* kCmakeStandIn = R"(if [[ $1 == --build ]]; then
  dir=$2
  if [[ " $* " == *' -n '* ]]; then
    [[ -e $dir/.up-to-date ]] && { echo 'ninja: no work to do.'; exit 0; }
    printf '[1/2] Building CXX object kelvactl/main.cpp.o\n[2/2] Linking CXX executable kelvactl/kelvactl\n'
    exit 0
  fi
  [[ " $* " == *' --quiet '* ]] || printf '[2/2] Linking CXX executable kelvactl/kelvactl\n'
  mkdir -p "$dir/kelvactl" "$dir/tests/fake-server"
  printf '#!/bin/sh\n[ "$1 $2" = "spec pull" ] && mkdir -p "$3/layers" && touch "$3/layers/base.toml"\nexit 0\n' \
    >"$dir/kelvactl/kelvactl"
  printf '#!/bin/sh\necho http://127.0.0.1:9\nexec sleep 60\n' >"$dir/tests/fake-server/kl_demo_server"
  chmod +x "$dir/kelvactl/kelvactl" "$dir/tests/fake-server/kl_demo_server"
fi
)";

TEST(BuildScripts, SayWhatTheyDoAndShowNinjasProgressOnATerminal) {
  const std::string demo_line =
      "demo: installing what is missing, building kelvactl and the demo server in {build}/ (the first time about 7 "
      "minutes on 4 cores), then running the demo\n";
  const std::string test_line =
      "test: installing what is missing, building everything in {build}/ (the first time about 17 minutes on 4 "
      "cores), then running every test\n";
  const std::string configure = "cmake -S . -B {build} -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo (no terminal)";
  const std::string demo_targets = " --target kelvactl --target kl_demo_server";
  struct Case {
    std::string script;
    bool terminal;
    bool up_to_date;
    std::string err;
    std::vector<std::string> calls;  // of cmake and ctest, -j with N
    bool progress;                   // Ninja's line on standard output
  };
  const std::vector<Case> cases = {
      {"demo", false, false, demo_line,
       {configure, "cmake --build {build} -jN" + demo_targets + " -- --quiet (no terminal)"}, false},
      {"demo", true, false, demo_line,
       {configure, "cmake --build {build}" + demo_targets + " -- -f /dev/stdin -n (no terminal)",
        "cmake --build {build} -jN" + demo_targets + " (terminal)"},
       true},
      {"demo", true, true, demo_line,
       {configure, "cmake --build {build}" + demo_targets + " -- -f /dev/stdin -n (no terminal)"}, false},
      {"test", false, false, test_line,
       {configure, "cmake --build {build} -jN -- --quiet (no terminal)",
        "ctest --test-dir {build} --output-on-failure -jN --timeout 600 (no terminal)"},
       false},
      {"test", true, false, test_line,
       {configure, "cmake --build {build} -- -f /dev/stdin -n (no terminal)", "cmake --build {build} -jN (terminal)",
        "ctest --test-dir {build} --output-on-failure -jN --timeout 600 (terminal)"},
       true},
      {"test", true, true, test_line,
       {configure, "cmake --build {build} -- -f /dev/stdin -n (no terminal)",
        "ctest --test-dir {build} --output-on-failure -jN --timeout 600 (terminal)"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script + (c.terminal ? " on a terminal" : " through a pipe") + (c.up_to_date ? ", up to date" : ""));
    Sandbox box;
    box.packages_missing("");
    box.stand_in("cmake", kCmakeStandIn);
    box.stand_in("ctest", "");
    if (c.up_to_date) {
      // What an earlier build left.
      box.run_stand_in("cmake", {"--build", box.build_dir.string()});
      write_file(box.build_dir / ".up-to-date", "");
      fs::remove(box.calls_file);
    }
    auto r = box.run_script(c.script, {.out = c.terminal});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    const auto with_build = [&](std::string text) {
      for (std::size_t at; (at = text.find("{build}")) != std::string::npos;) {
        text.replace(at, 7, box.build_dir.string());
      }
      return text;
    };
    EXPECT_EQ(r.err, with_build(c.err));
    std::vector<std::string> expected;
    for (const std::string& call : c.calls) expected.push_back(with_build(call));
    std::vector<std::string> calls;
    for (const std::string& call : box.calls({"cmake", "ctest"})) {
      calls.push_back(std::regex_replace(call, std::regex(" -j[0-9]+"), " -jN"));
    }
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(r.out.find("[2/2] Linking CXX executable kelvactl/kelvactl") != std::string::npos, c.progress) << r.out;
    // The narration, to its last line.
    if (c.script == "demo") {
      EXPECT_NE(r.out.find("# Done: the server stops"), std::string::npos) << r.out;
    }
  }
}

// The real CMake and Ninja on a small project that globs its sources as the
// repository does: on a terminal the build shows Ninja's progress only when
// there is something to build.
TEST(BuildScripts, AnUpToDateBuildPrintsNothingOnATerminal) {
  TempDir tmp;
  const fs::path project = tmp.path() / "project";
  fs::create_directories(project / "src");
  write_file(project / "CMakeLists.txt",
             "cmake_minimum_required(VERSION 3.25)\nproject(p LANGUAGES NONE)\n"
             "file(GLOB inputs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/*.txt)\n"
             "add_custom_command(OUTPUT out.txt COMMAND ${CMAKE_COMMAND} -E cat ${inputs} > out.txt\n"
             "  DEPENDS ${inputs})\n"
             "add_custom_target(all_out ALL DEPENDS out.txt)\n");
  write_file(project / "src/a.txt", "a\n");
  auto build = [&] {
    return run_child("/bin/bash",
                     {"-c", "set -euo pipefail; source \"$1\"; configure build -Wno-dev 2>/dev/null; build build", "-",
                      source_dir() + "/scripts/lib.sh"},
                     child_environment(tmp.path()), "", project.string(), {.out = true});
  };
  auto first = build();
  ASSERT_EQ(first.exit_code, 0) << first.out << first.err;
  EXPECT_NE(first.out.find("Generating out.txt"), std::string::npos) << first.out;
  auto again = build();
  EXPECT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(again.out, "");
  write_file(project / "src/b.txt", "b\n");
  auto added = build();
  EXPECT_EQ(added.exit_code, 0) << added.err;
  EXPECT_NE(added.out.find("Generating out.txt"), std::string::npos) << added.out;
  EXPECT_EQ(read_file(project / "build/out.txt"), "a\nb\n");
}

}  // namespace
}  // namespace kl::e2e
