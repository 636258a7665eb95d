// The local tool commands (telegraf-parse, vector-vrl, mib, import) and the
// plug-in catalog.

#include "kl-commands/grammar/tree_build.hpp"
#include "kl-commands/grammar/values.hpp"

namespace kl::grammar::build {
namespace {

// The options that `import telegraf` and `import vector` share, after their
// positional.
std::vector<ArgSpec> import_args(ArgSpec source) {
  return {std::move(source),
          option("owner").default_value("admins").help("Owner team of the layers"),
          option("selector").help("Selector of the layers, short form (default: every host)"),
          option("precedence", ValueKind::Int).default_value(default_precedence_text()),
          option("prefix").default_value("layers/imported").help(
              "Directory of the layers in the working copy")};
}

template <class Args>
Args import_record(const Matches& m, const std::string& source_id) {
  return Args{m.path(source_id), m.one("owner"), m.opt("selector"), m.i64("precedence"),
              m.one("prefix")};
}

}  // namespace

std::vector<CommandSpec> tool_commands() {
  std::vector<CommandSpec> out;
  out.push_back(leaf(
      "telegraf-parse", "Run a Telegraf parser on samples in local wasm",
      {option("version").help(
           "Telegraf version (default: the most common among the tenant's Telegraf agents)"),
       option("parser").required().help("Parser (data_format), e.g. json_v2"),
       option("config", ValueKind::Path).required().help("Parser config (TOML)"),
       option("metric_name"), option("time").help("Time for metrics without a timestamp (RFC 3339)"),
       positionals("samples", ValueKind::Path).required()},
      [](auto p) {
        const auto& m = last(p);
        return CliCommand(TelegrafParseArgs{m.opt("version"), m.one("parser"), m.path("config"),
                                            m.opt("metric_name"), m.opt("time"),
                                            m.paths("samples")});
      }));
  out.push_back(leaf(
      "vector-vrl", "Run a VRL program (a remap source) on events in local wasm",
      {option("version").help(
           "Vector version (default: the most common among the tenant's Vector agents)"),
       option("program", ValueKind::Path)
           .required()
           .help("The VRL program (the `source` of a remap transform)"),
       option("time").help("What now() returns (RFC 3339; default: the current time)"),
       option("timezone").help("Timezone for functions taking one (IANA name; default UTC)"),
       positionals("events", ValueKind::Path)
           .required()
           .help("Event files: a JSON array, one JSON value, or JSON lines")},
      [](auto p) {
        const auto& m = last(p);
        return CliCommand(VectorVrlArgs{m.opt("version"), m.path("program"), m.opt("time"),
                                        m.opt("timezone"), m.paths("events")});
      }));
  out.push_back(leaf(
      "mib", "Numeric OIDs of SNMP MIB files; inputs.snmp options for chosen objects",
      {option("objects").long_name("object").value_name("NAME").repeats().help(
           "Only these objects and those below them; with --telegraf, the objects to poll"),
       flag("telegraf").help("Print inputs.snmp options with numeric OIDs for the objects"),
       option("instance")
           .value_name("KEY")
           .default_value("inputs.snmp")
           .help("Instance key of the printed options"),
       positionals("files", ValueKind::Path)
           .value_name("FILE")
           .required()
           .help("MIB files; names resolve across them and the SNMPv2-SMI roots")},
      [](auto p) {
        const auto& m = last(p);
        return CliCommand(
            MibArgs{m.list("objects"), m.flag("telegraf"), m.one("instance"), m.paths("files")});
      }));
  out.push_back(group(
      "import", "Import existing agent configs into the working copy",
      {leaf("telegraf", "Turn a Telegraf config directory into layers",
            import_args(positional("dir", ValueKind::Path)
                            .help("telegraf.conf or a directory of *.conf files")),
            [](auto p) {
              return CliCommand(
                  ImportCommand(import_record<ImportTelegrafArgs>(last(p), "dir")));
            }),
       leaf("vector", "Turn a Vector config file or config directory into layers",
            import_args(positional("path", ValueKind::Path)
                            .help("A Vector config file (TOML, YAML, JSON) or a config directory")),
            [](auto p) {
              return CliCommand(ImportCommand(import_record<ImportVectorArgs>(last(p), "path")));
            })},
      /*help_subcommand=*/true));
  out.push_back(group(
      "catalog", "Plugins and options of the catalog",
      {leaf("search", "Search plugins",
            {positional("query"),
             option("kind", ValueKind::AgentKind).default_value(default_catalog_kind_text()),
             option("version")},
            [](auto p) {
              const auto& m = last(p);
              return CliCommand(
                  CatalogCommand(catalog::Search{m.one("query"), m.kind("kind"), m.opt("version")}));
            }),
       leaf("show", "A plugin: options, schema, sample and docs",
            {positional("kind", ValueKind::AgentKind),
             positional("plugin").help("SECTION.PLUGIN, e.g. inputs.cpu"), option("version")},
            [](auto p) {
              const auto& m = last(p);
              return CliCommand(
                  CatalogCommand(catalog::Show{m.kind("kind"), m.one("plugin"), m.opt("version")}));
            })}));
  return out;
}

}  // namespace kl::grammar::build
