#include "kl-commands/cmds/enroll/enroll_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include <fmt/format.h>

#include "kl-commands/cmds/input.hpp"
#include "kl-commands/cmds/workcopy/safe_fs.hpp"
#include "kl-commands/merge3/line_diff.hpp"
#include "kl-commands/output/print.hpp"
#include "kl-commands/output/terminal.hpp"
#include "kl-core/json_util.hpp"
#include "kl-core/utf8.hpp"
#include "kl-core/vector_env.hpp"

namespace kl::cmds::enroll {
namespace {

namespace fs = std::filesystem;
using core::JsonValue;

// The targets, relative to the root.
constexpr std::string_view kBootstrap = "etc/vector/kelvane.toml";
constexpr std::string_view kCert = "etc/vector/kelvane/cert.pem";
constexpr std::string_view kKey = "etc/vector/kelvane/key.pem";
constexpr std::string_view kDefaults = "etc/default/vector";
constexpr std::string_view kDropIn = "etc/systemd/system/vector.service.d/kelvane.conf";
constexpr std::string_view kTargets[] = {kBootstrap, kCert, kKey, kDefaults, kDropIn};

// The service reads this path on the target host, whatever the root here.
constexpr std::string_view kBootstrapOnHost = "/etc/vector/kelvane.toml";

constexpr std::string_view kDropInText =
    "# Written by Kelvane enrollment (docs/agents/vector.md §2).\n"
    "[Unit]\n"
    "StartLimitIntervalSec=0\n"
    "\n"
    "[Service]\n"
    "ExecStartPre=\n"
    "ExecReload=\n"
    "ExecReload=/bin/kill -HUP $MAINPID\n"
    "RestartSec=10s\n"
    "StartLimitInterval=0\n";

constexpr std::string_view kNext = "next: systemctl daemon-reload && systemctl enable --now vector";

core::Error reading(core::Error cause, const fs::path& path) {
  return output::reading_error(std::move(cause), path);
}

// One file below a root other than "/", reached without following a link:
// its directory (nothing when that does not exist) and its status.
struct Entry {
  std::optional<UniqueFd> dir;
  std::string name;
  std::optional<struct stat> status;  // nothing when the file does not exist
};

core::Result<Entry> entry_below(TreeWriter& tree, std::string_view rel) {
  auto [dir, name] = split_parent(rel);
  auto fd = tree.open_dir(dir, false);
  if (!fd) return core::fail(std::move(fd).error());
  Entry entry{std::move(*fd), std::move(name), std::nullopt};
  if (!entry.dir) return entry;
  struct stat st {};
  if (::fstatat(entry.dir->get(), entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(st.st_mode)) return core::fail(link_error(tree.root() / std::string(rel)));
    entry.status = st;
  } else if (errno != ENOENT) {
    return core::fail(reading(io::os_error(errno), tree.root() / std::string(rel)));
  }
  return entry;
}

// A file's bytes below the root; nothing when it does not exist.
core::Result<std::optional<std::string>> read_below(TreeWriter& tree, std::string_view rel) {
  auto entry = entry_below(tree, rel);
  if (!entry) return core::fail(std::move(entry).error());
  if (!entry->status) return std::optional<std::string>();
  const fs::path shown = tree.root() / std::string(rel);
  if (S_ISDIR(entry->status->st_mode)) return core::fail(reading(io::os_error(EISDIR), shown));
  if (!S_ISREG(entry->status->st_mode)) return core::fail(reading(core::Error("not a regular file"), shown));
  auto bytes = read_regular_file_at(entry->dir->get(), entry->name.c_str());
  if (!bytes) return core::fail(reading(std::move(bytes).error(), shown));
  return bytes;
}

// A file's bytes with the host's links followed; nothing when it does not exist.
core::Result<std::optional<std::string>> read_on_host(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) return std::optional<std::string>();
  auto bytes = io::read_file(path);
  if (!bytes) return core::fail(reading(std::move(bytes).error(), path));
  return std::optional<std::string>(std::move(*bytes));
}

// Whether two stats are of one file.
bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

core::Result<VectorPlan::Copy> plan_copy(const fs::path& source, std::string_view rel, const VectorPlan& plan,
                                         TreeWriter* tree) {
  struct stat src {};
  if (::stat(source.c_str(), &src) == 0) {
    std::optional<struct stat> dest;
    if (tree != nullptr) {
      auto entry = entry_below(*tree, rel);
      if (!entry) return core::fail(std::move(entry).error());
      dest = entry->status;
    } else if (struct stat st {}; ::stat((plan.root / std::string(rel)).c_str(), &st) == 0) {
      dest = st;
    }
    if (dest && same_file(src, *dest)) return VectorPlan::Copy{rel, std::nullopt};
  }
  if (tree == nullptr) {
    if (auto target = refuse_link(plan.root / std::string(rel)); !target) return core::fail(std::move(target).error());
  }
  auto bytes = io::read_file(source);
  if (!bytes) return core::fail(reading(std::move(bytes).error(), source));
  if (auto text = check_utf8_text(*bytes, ""); !text) return core::fail(reading(std::move(text).error(), source));
  return VectorPlan::Copy{rel, std::move(*bytes)};
}

struct PlannedWrite {
  std::string_view rel;
  std::string_view bytes;
  io::AtomicWriteOptions options;
  bool skip = false;  // the identity file is its own source
};

io::AtomicWriteOptions credential_options(const VectorPlan& plan) {
  return io::AtomicWriteOptions::credential_file(plan.group);
}

core::Result<void> write_planned(const VectorPlan& plan, const std::vector<PlannedWrite>& writes) {
  if (plan.host_root) {
    for (const PlannedWrite& w : writes) {
      if (w.skip) continue;
      if (auto r = write_file_creating_dirs(plan.root / std::string(w.rel), w.bytes, w.options); !r) return r;
    }
    return {};
  }
  // What a killed enrollment left (a copy of the credential among it) goes
  // first. On a failure the writer removes its own temporaries as it goes out
  // of scope: a credential lives in one no longer than the run.
  TreeWriter tree(plan.root);
  if (auto opened = tree.open(true); !opened) return opened;
  std::vector<std::string_view> targets;
  for (const PlannedWrite& w : writes) targets.push_back(w.rel);
  tree.remove_abandoned_temporaries(targets);
  for (const PlannedWrite& w : writes) {
    if (w.skip) continue;
    if (auto staged = tree.stage(w.rel, w.bytes, w.options); !staged) return staged;
  }
  return tree.commit();
}

}  // namespace

// A target on the host: the directories above it are the host's own (links
// among them followed), but the file itself must not be a link: writing
// through one puts a credential wherever it points, replacing it leaves the
// target it names stale.
core::Result<void> refuse_link(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return core::fail(link_error(path));
  return {};
}

core::Result<void> write_file_creating_dirs(const fs::path& path, std::string_view bytes,
                                            const io::AtomicWriteOptions& options) {
  if (path.has_parent_path()) {
    if (auto made = io::create_dir_all(path.parent_path()); !made) return made;
  }
  return io::write_file_atomic(path, bytes, options);
}

std::string strip_vector_config_lines(std::string_view text) {
  std::string kept;
  for (std::string_view line : merge3::split_lines_lf(text)) {
    line = output::strip_line_ending(line);
    if (core::trim_white_space(line).starts_with("VECTOR_CONFIG=")) continue;
    kept += line;
    kept += '\n';
  }
  return kept;
}

std::optional<gid_t> group_id(std::string_view group_file, std::string_view name) {
  for (std::string_view line : merge3::split_lines_lf(group_file)) {
    // name:password:gid:members
    line = output::strip_line_ending(line);
    const std::size_t c1 = line.find(':');
    if (c1 == std::string_view::npos || line.substr(0, c1) != name) continue;
    const std::size_t c2 = line.find(':', c1 + 1);
    if (c2 == std::string_view::npos) continue;
    const std::size_t c3 = line.find(':', c2 + 1);
    const std::string_view gid = line.substr(c2 + 1, c3 == std::string_view::npos ? std::string_view::npos : c3 - c2 - 1);
    gid_t value = 0;
    const auto [end, ec] = std::from_chars(gid.data(), gid.data() + gid.size(), value);
    if (ec == std::errc() && end == gid.data() + gid.size() && !gid.empty()) return value;
  }
  return std::nullopt;
}

core::Result<VectorPlan> plan_vector_enrollment(const record::Output& out, const grammar::EnrollArgs& args) {
  const fs::path root = out.cwd / args.root;
  return plan_vector_enrollment_at(out, args, root, root.lexically_normal() == "/");
}

core::Result<VectorPlan> plan_vector_enrollment_at(const record::Output& out, const grammar::EnrollArgs& args,
                                                   fs::path root, bool host_root) {
  VectorPlan plan;
  plan.root = std::move(root);
  plan.host_root = host_root;
  std::optional<TreeWriter> tree;
  if (plan.host_root) {
    // The identity files are judged with their sources below: one that is
    // its own source stays, a link or not.
    const bool copies = args.cert && args.key;
    for (std::string_view rel : kTargets) {
      if (copies && (rel == kCert || rel == kKey)) continue;
      if (auto target = refuse_link(plan.root / std::string(rel)); !target) return core::fail(std::move(target).error());
    }
  } else {
    // Nothing below a root that does not exist yet can be a link; a root
    // that is no directory would fail the writes after the token is spent.
    std::error_code ec;
    const fs::file_status root_status = fs::status(plan.root, ec);
    if (fs::exists(root_status) && !fs::is_directory(root_status)) {
      return core::fail(reading(io::os_error(ENOTDIR), plan.root));
    }
    if (fs::is_directory(root_status)) {
      tree.emplace(plan.root);
      if (auto opened = tree->open(false); !opened) return core::fail(reading(std::move(opened).error(), plan.root));
      for (std::string_view rel : kTargets) {
        if (auto entry = entry_below(*tree, rel); !entry) return core::fail(std::move(entry).error());
      }
    }
  }
  auto read = [&](std::string_view rel) -> core::Result<std::optional<std::string>> {
    if (plan.host_root) return read_on_host(plan.root / std::string(rel));
    if (!tree) return std::optional<std::string>();
    return read_below(*tree, rel);
  };
  auto defaults = read(kDefaults);
  if (!defaults) return core::fail(std::move(defaults).error());
  plan.old_defaults = defaults->value_or("");
  if (args.cert && args.key) {
    for (const auto& [source, rel] : {std::pair{*args.cert, kCert}, std::pair{*args.key, kKey}}) {
      auto copy = plan_copy(out.cwd / source, rel, plan, tree ? &*tree : nullptr);
      if (!copy) return core::fail(std::move(copy).error());
      plan.identity.push_back(std::move(*copy));
    }
  }
  // An unreadable group file means no group: the credential files stay 0600.
  if (auto groups = read("etc/group"); groups && *groups) plan.group = group_id(**groups, "vector");
  return plan;
}

std::string enrolled_line(const record::Output& out, const JsonValue& answer, std::string_view host,
                          std::string_view written) {
  return fmt::format("enrolled {} as {}{}; wrote {}", host,
                     output::for_stdout(out, core::json_string_or_empty(answer, "instance_id")),
                     core::json_member_is_true(answer, "pending_approval") ? " (pending approval)" : "", written);
}

record::CommandResult write_vector_enrollment(const record::Output& out, const grammar::EnrollArgs& args,
                                           const VectorPlan* plan, const JsonValue& answer, std::string_view host) {
  const std::string* bootstrap = core::json_string_member(answer, "bootstrap");
  if (bootstrap == nullptr) return core::fail("the enrollment response has no bootstrap");
  const std::string& bootstrap_text = *bootstrap;

  std::string message;
  if (args.out) {
    const fs::path path = out.cwd / *args.out;
    if (auto w = write_file_creating_dirs(path, bootstrap_text, io::AtomicWriteOptions::credential_file()); !w) {
      return core::fail(std::move(w).error());
    }
    message = enrolled_line(out, answer, host, output::path_display_text(path));
  } else {
    if (plan == nullptr) return core::fail("the Vector files were not planned");
    const std::string defaults =
        strip_vector_config_lines(plan->old_defaults) + core::vector_config_env_line(kBootstrapOnHost);
    std::vector<PlannedWrite> writes{{kBootstrap, bootstrap_text, credential_options(*plan), false}};
    for (const VectorPlan::Copy& copy : plan->identity) {
      writes.push_back({copy.rel, copy.bytes ? std::string_view(*copy.bytes) : std::string_view(),
                        copy.rel == kKey ? credential_options(*plan) : io::AtomicWriteOptions{}, !copy.bytes});
    }
    writes.push_back({kDefaults, defaults, {}, false});
    writes.push_back({kDropIn, kDropInText, {}, false});
    if (auto written = write_planned(*plan, writes); !written) return core::fail(std::move(written).error());
    std::vector<std::string> paths;
    for (const PlannedWrite& w : writes) paths.push_back(output::path_display_text(plan->root / std::string(w.rel)));
    message = fmt::format("{}\n{}", enrolled_line(out, answer, host, fmt::format("{}", fmt::join(paths, ", "))), kNext);
  }
  if (auto printed = output::print_message_or_response(out, answer, message); !printed) {
    return core::fail(std::move(printed).error());
  }
  return 0;
}

}  // namespace kl::cmds::enroll
