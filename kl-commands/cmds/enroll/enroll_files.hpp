#pragma once
// The files an accepted enrollment writes: environment files, and for Vector
// the bootstrap, the client certificate and key, the service's environment
// defaults and a systemd drop-in below a root directory.
//
// Every file is written to a temporary sibling and renamed into place; the
// files that hold credentials (the bootstrap, the key, an environment file)
// are private before their first byte. No target file may be a symbolic
// link, whatever the root, and neither may an --out file. Below a root other
// than "/" no link is followed at all: the files are written through the
// working copy's tree writer, and a link met fails the command. With the
// root "/" the host's own directories are used as they are.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kl-commands/grammar/records.hpp"
#include "kl-commands/record/output.hpp"
#include "kl-core/error.hpp"
#include "kl-core/json.hpp"
#include "kl-io/fs.hpp"

namespace kl::cmds::enroll {

// Creates the missing directories above `path`, then writes the file
// atomically. The error is the operating system's message alone.
core::Result<void> write_file_creating_dirs(const std::filesystem::path& path, std::string_view bytes,
                                            const io::AtomicWriteOptions& options);

// The text without its lines that, after leading white space, begin with
// "VECTOR_CONFIG="; every kept line ends with "\n" (a "\r" before it is
// dropped). The lines are bytes: one that is not UTF-8 is kept as it is.
std::string strip_vector_config_lines(std::string_view text);

// The group id of `name` in the text of a group file ("name:x:gid:members").
std::optional<gid_t> group_id(std::string_view group_file, std::string_view name);

// What the Vector files need from disk, read before the enrollment request
// so that a failure spends no token and writes nothing.
struct VectorPlan {
  std::filesystem::path root;  // --root joined to the working directory
  bool host_root = false;      // the root is "/"
  std::string old_defaults;    // the old environment defaults (bytes), "" when there are none
  // The certificate and the key to copy (with both --cert and --key): the
  // bytes, or nothing when the source is the destination itself.
  struct Copy {
    std::string_view rel;
    std::optional<std::string> bytes;
  };
  std::vector<Copy> identity;
  std::optional<gid_t> group;  // of the group "vector" in the root's etc/group
};

// Reads the old defaults file (only "not found" counts as empty), the
// identity sources and etc/group, and checks that no target file is a
// symbolic link (below a root other than "/", no target directory either);
// an identity file that is its own source, links followed, is left alone.
// Failures: "reading {path}: {reason}", or the link error.
core::Result<VectorPlan> plan_vector_enrollment(const record::Output& out, const grammar::EnrollArgs& args);
// The same for the root given, by the rules of the root "/" when `host_root`
// (a test stands a temporary directory in for "/").
core::Result<VectorPlan> plan_vector_enrollment_at(const record::Output& out, const grammar::EnrollArgs& args,
                                                   std::filesystem::path root, bool host_root);

// Fails with "{path} is a symbolic link; refusing to follow it" when `path`
// itself is a link (the directories above it may be).
core::Result<void> refuse_link(const std::filesystem::path& path);

// "enrolled {host} as {instance_id}{suffix}; wrote {written}", the suffix
// " (pending approval)" when the answer says so; the instance id escaped for
// a terminal.
std::string enrolled_line(const record::Output& out, const core::JsonValue& answer, std::string_view host,
                          std::string_view written);

// Writes the Vector files of an accepted enrollment and prints the result:
// with --out only the bootstrap, to that file (`plan` unused); otherwise
// every file below the root (`plan` from `plan_vector_enrollment`).
record::CommandResult write_vector_enrollment(const record::Output& out, const grammar::EnrollArgs& args,
                                           const VectorPlan* plan, const core::JsonValue& answer,
                                           std::string_view host);

}  // namespace kl::cmds::enroll
