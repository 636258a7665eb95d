// Help pages: the about text, the usage line, the subcommands, the arguments
// and the options, with defaults and possible values. Columns are aligned by
// Unicode scalar values, as tables are.

#include <fmt/format.h>

#include "kl-commands/grammar/tree.hpp"
#include "kl-core/utf8.hpp"

namespace kl::grammar {
namespace {

struct Row {
  std::string left;
  std::string right;
};

std::string details(const ArgSpec& arg) {
  std::string text = arg.help;
  auto append = [&text](const std::string& part) {
    if (!text.empty()) text += ' ';
    text += part;
  };
  if (arg.env) append(fmt::format("[env: {}]", *arg.env));
  if (arg.default_value) append(fmt::format("[default: {}]", *arg.default_value));
  auto values = arg.possible_values();
  if (!values.empty()) append(fmt::format("[possible values: {}]", fmt::join(values, ", ")));
  return text;
}

std::string option_left(const ArgSpec& arg) {
  std::string left = arg.short_name ? fmt::format("-{}, ", arg.short_name) : "    ";
  left += "--" + arg.long_name;
  if (arg.takes_value()) left += fmt::format(" <{}>", arg.value_name);
  if (arg.several_values) left += "...";
  return left;
}

std::string positional_usage(const ArgSpec& arg) {
  std::string text = arg.required ? fmt::format("<{}>", arg.value_name)
                                  : fmt::format("[{}]", arg.value_name);
  if (arg.repeats) text += "...";
  return text;
}

void section(std::string& out, const char* title, const std::vector<Row>& rows,
             std::size_t width) {
  if (rows.empty()) return;
  out += fmt::format("\n{}:\n", title);
  for (const auto& row : rows) {
    out += "  " + row.left;
    if (!row.right.empty()) {
      out.append(width - core::scalar_count(row.left) + 2, ' ');
      out += row.right;
    }
    out += '\n';
  }
}

}  // namespace

std::string version_text() { return fmt::format("kelvactl {}\n", kVersionText); }

std::string help_text(std::span<const CommandSpec* const> path) {
  const CommandSpec& cmd = *path.back();
  bool is_root = path.size() == 1;
  std::string name;
  for (const auto* c : path) name += (name.empty() ? "" : " ") + c->name;

  std::vector<Row> commands, arguments, options;
  for (const auto& sub : cmd.subcommands) commands.push_back({sub.name, sub.about});
  if (cmd.help_subcommand) {
    commands.push_back({"help", "Print this message or the help of the given subcommand(s)"});
  }
  std::string usage = fmt::format("Usage: {} [OPTIONS]", name);
  for (const auto& arg : cmd.args) {
    if (arg.positional()) {
      arguments.push_back({positional_usage(arg), details(arg)});
      usage += ' ' + positional_usage(arg);
    } else {
      options.push_back({option_left(arg), details(arg)});
    }
  }
  if (!cmd.subcommands.empty()) usage += cmd.subcommand_required ? " <COMMAND>" : " [COMMAND]";
  for (const auto& arg : global_args()) options.push_back({option_left(arg), details(arg)});
  options.push_back({"-h, --help", "Print help"});
  if (is_root) options.push_back({"-V, --version", "Print version"});

  std::size_t width = 0;
  for (const auto* rows : {&commands, &arguments, &options}) {
    for (const auto& row : *rows) width = std::max(width, core::scalar_count(row.left));
  }
  std::string out = fmt::format("{}\n\n{}\n", cmd.about, usage);
  section(out, "Commands", commands, width);
  section(out, "Arguments", arguments, width);
  section(out, "Options", options, width);
  return out;
}

}  // namespace kl::grammar
