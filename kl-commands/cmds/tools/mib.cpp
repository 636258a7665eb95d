#include "kl-commands/cmds/tools/mib.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "kl-commands/cmds/tools/mib_view.hpp"
#include "kl-commands/output/print.hpp"
#include "kl-commands/output/table.hpp"
#include "kl-core/utf8.hpp"
#include "kl-mib/parser.hpp"
#include "kl-mib/resolver.hpp"

namespace kl::cmds::tools {
namespace {

std::string os_error_text(int error) { return std::generic_category().message(error); }

// The whole file as bytes; the error is the operating system's text alone.
core::Result<std::string> read_whole_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return core::fail(os_error_text(errno));
  std::string bytes;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int error = errno;
      ::close(fd);
      return core::fail(os_error_text(error));
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
}

core::Result<std::vector<mib::MibSource>> read_sources(const grammar::MibArgs& args, const api::Output& out) {
  std::vector<mib::MibSource> sources;
  sources.reserve(args.files.size());
  for (const auto& file : args.files) {
    const auto joined = out.cwd / file;  // an absolute argument stays as it is
    auto bytes = read_whole_file(joined);
    if (!bytes) {
      return core::failf("{}: {}", output::path_display_text(joined), bytes.error().message());
    }
    sources.push_back({output::path_display_text(file), core::utf8_lossy(*bytes)});
  }
  return sources;
}

}  // namespace

api::CommandResult run_mib_tool(const grammar::MibArgs& args, const api::Output& out) {
  auto sources = read_sources(args, out);
  if (!sources) return std::unexpected(std::move(sources).error());
  const mib::MibParseResult result = mib::parse_mib_module(*sources);

  auto selected = mib::select_mib_objects(result, args.objects);
  if (!selected) return std::unexpected(std::move(selected).error());

  std::optional<std::string> telegraf;
  if (args.telegraf) {
    if (args.objects.empty()) return core::fail("--telegraf needs --object NAME");
    auto fragment = print_snmp_options(result, args.objects, args.instance);
    if (!fragment) return std::unexpected(std::move(fragment).error());
    telegraf = std::move(*fragment);
  }

  for (const auto& entry : result.unresolved) output::print_stderr_line(out, mib_unresolved_line(entry));

  core::Result<void> printed;
  if (out.json) {
    printed = output::print_json(out, mib_json_document(result, *selected, telegraf));
  } else if (telegraf) {
    printed = output::print_stdout(out, *telegraf);
  } else {
    printed = output::print_stdout(out, output::render_table(kMibTableHeaders, mib_table_rows(*selected)));
  }
  if (!printed) return std::unexpected(std::move(printed).error());
  return std::uint8_t{0};
}

}  // namespace kl::cmds::tools
