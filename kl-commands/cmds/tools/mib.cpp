#include "kl-commands/cmds/tools/mib.hpp"

#include "kl-io/fs.hpp"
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

// Each file is parsed as soon as it is read, so only one text is held at a
// time; the first file that cannot be read still ends the command before
// anything is printed.
core::Result<mib::MibParseResult> parse_files(const grammar::MibArgs& args, const record::Output& out) {
  // Only the JSON document shows descriptions.
  mib::MibParser parser({.descriptions = out.json});
  for (const auto& file : args.files) {
    const auto joined = out.cwd / file;  // an absolute argument stays as it is
    auto bytes = io::read_file(joined, io::kMaxInputFileBytes);
    if (!bytes) {
      return core::failf("{}: {}", output::path_display_text(joined), bytes.error().message());
    }
    parser.add({output::path_display_text(file), core::into_utf8_lossy(std::move(*bytes))});
  }
  return parser.finish();
}

}  // namespace

record::CommandResult run_mib_tool(const grammar::MibArgs& args, const record::Output& out) {
  auto parsed = parse_files(args, out);
  if (!parsed) return std::unexpected(std::move(parsed).error());
  mib::MibParseResult& result = *parsed;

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
    // Every object is shown unless some were named: the rows then take the
    // objects' texts instead of copying them.
    printed = output::print_table(out, kMibTableHeaders,
                                  args.objects.empty() ? mib_table_rows(std::move(result.objects))
                                                       : mib_table_rows(*selected));
  }
  if (!printed) return std::unexpected(std::move(printed).error());
  return std::uint8_t{0};
}

}  // namespace kl::cmds::tools
