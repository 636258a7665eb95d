// Help pages: the about text, the usage line, the subcommands, the arguments
// and the options, with defaults and possible values. Columns are aligned and
// lines measured by Unicode scalar values, as tables are.
//
// A page is laid out for a width: the about text and the descriptions wrap
// at blanks, continuation lines of a description start in the page's one
// description column, and a usage line breaks between its elements (an
// option with its value name is one element), continuing under the command.
// Only blanks become line breaks and indentation, so a page holds the same
// words at every width; a word longer than the room stands alone, unbroken.

#include <fmt/format.h>

#include "kl-commands/grammar/tree.hpp"
#include "kl-core/utf8.hpp"

namespace kl::grammar {
namespace {

// Choices of the layout: below this room for descriptions beside the
// entries, every description of the page goes under its entry instead,
// indented as deep as this; continuation lines of the usage line start
// under the first word after "Usage: ".
constexpr std::size_t kMinDescriptionRoom = 30;
constexpr std::size_t kNextLineIndent = 10;
constexpr std::size_t kUsageIndent = 7;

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

// "--kind <KIND>", "--by <BY>..." (one occurrence taking several words).
std::string long_form(const ArgSpec& arg) {
  return arg.several_values ? arg.usage() + "..." : arg.usage();
}

std::string option_left(const ArgSpec& arg) {
  std::string left = arg.short_name ? fmt::format("-{}, ", arg.short_name) : "    ";
  return left + long_form(arg);
}

std::string positional_usage(const ArgSpec& arg) {
  std::string text = arg.required ? fmt::format("<{}>", arg.value_name)
                                  : fmt::format("[{}]", arg.value_name);
  if (arg.repeats) text += "...";
  return text;
}

std::vector<std::string_view> words_of(std::string_view text) {
  std::vector<std::string_view> words;
  for (std::size_t start = 0; start < text.size();) {
    auto blank = text.find(' ', start);
    if (blank == std::string_view::npos) blank = text.size();
    if (blank > start) words.push_back(text.substr(start, blank - start));
    start = blank + 1;
  }
  return words;
}

// Appends `items` to `out` as lines of at most `width` columns, joined by
// one blank: the first line starts with `first`, the others with `indent`
// blanks. An item that does not fit on a line of its own stands alone.
template <class Items>
void fill(std::string& out, std::string first, std::size_t indent, const Items& items,
          std::size_t width) {
  std::string line = std::move(first);
  std::size_t used = core::scalar_count(line);
  bool empty = true;  // nothing but the lead-in on this line yet
  for (const auto& item : items) {
    std::size_t size = core::scalar_count(item);
    if (!empty && used + 1 + size > width) {
      out += line + '\n';
      line.assign(indent, ' ');
      used = indent;
      empty = true;
    }
    if (!empty) {
      line += ' ';
      ++used;
    }
    line += item;
    used += size;
    empty = false;
  }
  out += line + '\n';
}

void section(std::string& out, const char* title, const std::vector<Row>& rows,
             std::size_t left_width, bool next_line, std::size_t width) {
  if (rows.empty()) return;
  out += fmt::format("\n{}:\n", title);
  for (const auto& row : rows) {
    std::string entry = "  " + row.left;
    if (row.right.empty()) {
      out += entry + '\n';
    } else if (next_line) {
      out += entry + '\n';
      fill(out, std::string(kNextLineIndent, ' '), kNextLineIndent, words_of(row.right), width);
    } else {
      entry.append(left_width - core::scalar_count(row.left) + 2, ' ');
      fill(out, std::move(entry), left_width + 4, words_of(row.right), width);
    }
  }
}

// The usage line's elements after the command path: "[OPTIONS]", the
// required options in option-list order (a required group once, where its
// first member stands), the positionals, the subcommand.
std::vector<std::string> usage_elements(const CommandSpec& cmd) {
  std::vector<std::string> out{"[OPTIONS]"};
  auto required_group = [&cmd](const std::string& id) -> const GroupSpec* {
    for (const auto& group : cmd.groups) {
      if (!group.required) continue;
      for (const auto& member : group.members) {
        if (member == id) return &group;
      }
    }
    return nullptr;
  };
  for (const auto& arg : cmd.args) {
    if (arg.positional()) continue;
    if (const GroupSpec* group = required_group(arg.id)) {
      if (group->members.front() != arg.id) continue;
      std::vector<std::string> members;
      for (const auto& id : group->members) members.push_back(long_form(*cmd.find_id(id)));
      out.push_back(fmt::format("<{}>", fmt::join(members, "|")));
    } else if (arg.required) {
      out.push_back(long_form(arg));
    }
  }
  for (const auto& arg : cmd.args) {
    if (arg.positional()) out.push_back(positional_usage(arg));
  }
  if (!cmd.subcommands.empty()) out.push_back(cmd.subcommand_required ? "<COMMAND>" : "[COMMAND]");
  return out;
}

// A global option is left off a page whose command takes its long name or
// its letter for an option of its own (`login --context`).
bool shadowed(const CommandSpec& cmd, const ArgSpec& global) {
  return cmd.find_long(global.long_name) || (global.short_name && cmd.find_short(global.short_name));
}

}  // namespace

std::string version_text() { return fmt::format("kelvactl {}\n", kVersionText); }

std::string help_text(std::span<const CommandSpec* const> path, std::size_t width) {
  const CommandSpec& cmd = *path.back();
  bool is_root = path.size() == 1;

  std::vector<Row> commands, arguments, options;
  for (const auto& sub : cmd.subcommands) commands.push_back({sub.name, sub.about});
  if (cmd.help_subcommand) {
    commands.push_back({"help", "Print this message or the help of the given subcommand(s)"});
  }
  for (const auto& arg : cmd.args) {
    if (arg.positional()) {
      arguments.push_back({positional_usage(arg), details(arg)});
    } else {
      options.push_back({option_left(arg), details(arg)});
    }
  }
  for (const auto& arg : global_args()) {
    if (!shadowed(cmd, arg)) options.push_back({option_left(arg), details(arg)});
  }
  options.push_back({"-h, --help", "Print help"});
  if (is_root) options.push_back({"-V, --version", "Print version"});

  std::size_t left_width = 0;
  for (const auto* rows : {&commands, &arguments, &options}) {
    for (const auto& row : *rows) left_width = std::max(left_width, core::scalar_count(row.left));
  }
  std::size_t column = left_width + 4;
  bool next_line = width < column + kMinDescriptionRoom;

  std::vector<std::string> usage{"Usage:"};
  for (const auto* c : path) usage.push_back(c->name);
  for (auto& element : usage_elements(cmd)) usage.push_back(std::move(element));

  std::string out;
  fill(out, "", 0, words_of(cmd.about), width);
  out += '\n';
  fill(out, "", kUsageIndent, usage, width);
  section(out, "Commands", commands, left_width, next_line, width);
  section(out, "Arguments", arguments, left_width, next_line, width);
  section(out, "Options", options, left_width, next_line, width);
  return out;
}

}  // namespace kl::grammar
