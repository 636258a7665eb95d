#include "kl-commands/cmds/tools/mib.hpp"

#include "kl-commands/api/fs.hpp"
#include "kl-commands/cmds/tools/mib_view.hpp"
#include "kl-commands/output/page.hpp"
#include "kl-commands/output/print.hpp"
#include "kl-commands/output/terminal.hpp"
#include "kl-commands/output/table.hpp"
#include "kl-core/utf8.hpp"
#include "kl-mib/parser.hpp"
#include "kl-mib/resolver.hpp"

namespace kl::cmds::tools {
namespace {

core::Result<std::vector<mib::MibSource>> read_sources(const grammar::MibArgs& args, const api::Output& out) {
  std::vector<mib::MibSource> sources;
  sources.reserve(args.files.size());
  for (const auto& file : args.files) {
    const auto joined = out.cwd / file;  // an absolute argument stays as it is
    auto bytes = api::read_file(joined, api::kMaxInputFileBytes);
    if (!bytes) {
      return core::failf("{}: {}", output::path_display_text(joined), bytes.error().message());
    }
    sources.push_back({output::path_display_text(file), core::into_utf8_lossy(std::move(*bytes))});
  }
  return sources;
}

}  // namespace

api::CommandResult run_mib_tool(const grammar::MibArgs& args, const api::Output& out) {
  auto sources = read_sources(args, out);
  if (!sources) return std::unexpected(std::move(sources).error());
  const mib::MibParseResult result = mib::parse_mib_module(*sources);
  sources->clear();  // the texts' memory serves the output

  auto selected = mib::select_mib_objects(result, args.objects);
  if (!selected) return std::unexpected(std::move(selected).error());

  std::optional<std::string> telegraf;
  if (args.telegraf) {
    if (args.objects.empty()) return core::fail("--telegraf needs --object NAME");
    auto fragment = print_snmp_options(result, args.objects, args.instance);
    if (!fragment) return std::unexpected(std::move(fragment).error());
    telegraf = std::move(*fragment);
  }

  for (const auto& entry : result.unresolved) {
    output::print_stderr_line(out, output::for_stderr(out, mib_unresolved_line(entry)));
  }

  core::Result<void> printed;
  if (out.json) {
    printed = output::print_json(out, mib_json_document(result, *selected, telegraf));
  } else if (telegraf) {
    printed = output::print_stdout(out, *telegraf);
  } else {
    printed = output::print_table(out, kMibTableHeaders, mib_table_rows(*selected));
  }
  if (!printed) return std::unexpected(std::move(printed).error());
  return std::uint8_t{0};
}

}  // namespace kl::cmds::tools
