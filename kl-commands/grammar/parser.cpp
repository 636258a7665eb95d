// The strict command-line parser. It walks the words once against the
// command tree and refuses, as usage errors, what lenient parsers accept:
// integers other than decimal, a flag given a value or given twice, a
// single-valued option given twice, an option taking a following "-…" word as
// its value (such values must be joined with "="), enumeration values other
// than the exact texts, text that is not UTF-8 and empty paths. After "--"
// every word is a positional. The global options are accepted before and
// after every command word; an option of the command itself takes
// precedence over a global one of the same name (`login --context`).
//
// The parser does the matching itself instead of handing the words to CLI11:
// every rule above overrides a CLI11 default, and CLI11 2.1 (the packaged
// version) loses positionals after "--" inside a subcommand ("sub -- a -1"
// is refused as unexpected arguments), so "secret disable s -- -1" could not
// be carried through it.
//
// Choices made here: a lone "-" is a value, not an option; an environment
// fallback whose variable is set but empty counts as unset; parser messages
// are one line each.

#include <cstdlib>

#include <fmt/format.h>

#include "kl-commands/grammar/tree.hpp"
#include "kl-commands/grammar/values.hpp"
#include "kl-core/utf8.hpp"

namespace kl::grammar {
namespace {


ParseExit usage_error(std::string message) {
  return ParseExit{fmt::format("error: {}\n", message), false, 2};
}

// What one command of the path was given: values by id, and the ids in the
// order they first appeared (for conflict messages).
struct Given {
  Matches matches;
  std::vector<std::string> order;
  std::size_t positional_slot = 0;
  std::size_t positional_count = 0;

  bool has(const std::string& id) const { return matches.values.contains(id); }
};

class Parser {
 public:
  Parser(std::span<const std::string> args, const EnvLookup& env) : args_(args), env_(env) {
    path_.push_back(&command_tree());
    given_.emplace_back();
  }

  std::variant<Cli, ParseExit> run() {
    for (i_ = 0; i_ < args_.size(); ++i_) {
      if (auto stop = step(args_[i_])) return *stop;
    }
    return finish();
  }

 private:
  const CommandSpec& node() const { return *path_.back(); }
  Given& here() { return given_.back(); }

  std::optional<ParseExit> step(const std::string& word) {
    if (after_separator_) return take_positional(word);
    if (word == "--") {
      after_separator_ = true;
      return std::nullopt;
    }
    if (word.size() > 2 && word.starts_with("--")) return take_long(word);
    if (word.size() > 1 && word[0] == '-') return take_short(word);
    return take_word(word);
  }

  std::optional<ParseExit> take_long(const std::string& word) {
    std::string name = word.substr(2);
    std::optional<std::string> value;
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    if (const ArgSpec* arg = node().find_long(name)) return take_option(*arg, here(), value, word);
    if (name == "help") return builtin_flag(word, value, help_exit());
    if (name == "version" && path_.size() == 1) return builtin_flag(word, value, version_exit());
    for (const auto& arg : global_args()) {
      if (arg.long_name == name) return take_option(arg, globals_, value, word);
    }
    return unknown_argument(word);
  }

  std::optional<ParseExit> take_short(const std::string& word) {
    char c = word[1];
    std::optional<std::string> value;
    if (word.size() > 2) value = word[2] == '=' ? word.substr(3) : word.substr(2);
    if (const ArgSpec* arg = node().find_short(c)) return take_option(*arg, here(), value, word);
    if (c == 'h') return builtin_flag(word, value, help_exit());
    if (c == 'V' && path_.size() == 1) return builtin_flag(word, value, version_exit());
    for (const auto& arg : global_args()) {
      if (arg.short_name == c) return take_option(arg, globals_, value, word);
    }
    return unknown_argument(word);
  }

  std::optional<ParseExit> builtin_flag(const std::string& word,
                                        const std::optional<std::string>& value, ParseExit exit) {
    if (value) return unknown_argument(word);
    return exit;
  }

  std::optional<ParseExit> take_word(const std::string& word) {
    const CommandSpec& cmd = node();
    bool before_positionals = here().positional_count == 0;
    if (!cmd.subcommands.empty() && before_positionals) {
      if (const CommandSpec* sub = cmd.find_subcommand(word)) {
        path_.push_back(sub);
        given_.emplace_back();
        return std::nullopt;
      }
      if (word == "help" && cmd.help_subcommand) return help_subcommand();
      bool has_positionals = false;
      for (const auto& arg : cmd.args) has_positionals = has_positionals || arg.positional();
      if (!has_positionals) return unknown_subcommand(word);
    }
    return take_positional(word);
  }

  // `… help [SUBCOMMAND…]`: the help of the named command, on standard output.
  std::optional<ParseExit> help_subcommand() {
    for (std::size_t j = i_ + 1; j < args_.size(); ++j) {
      const CommandSpec* sub = node().find_subcommand(args_[j]);
      if (!sub) return unknown_subcommand(args_[j]);
      path_.push_back(sub);
    }
    return help_exit();
  }

  std::optional<ParseExit> take_positional(const std::string& word) {
    Given& g = here();
    std::vector<const ArgSpec*> slots;
    for (const auto& arg : node().args) {
      if (arg.positional()) slots.push_back(&arg);
    }
    if (g.positional_slot >= slots.size()) return unknown_argument(word);
    const ArgSpec& arg = *slots[g.positional_slot];
    if (auto refused = check_value(arg, word)) return usage_error(*refused);
    if (!g.has(arg.id)) g.order.push_back(arg.id);
    g.matches.values[arg.id].push_back(word);
    ++g.positional_count;
    if (!arg.repeats) ++g.positional_slot;
    return std::nullopt;
  }

  std::optional<ParseExit> take_option(const ArgSpec& arg, Given& g,
                                       std::optional<std::string> value, const std::string& word) {
    if (g.has(arg.id) && !arg.repeats) {
      return usage_error(fmt::format("the argument '{}' cannot be used multiple times", arg.usage()));
    }
    if (!arg.takes_value()) {
      if (value) {
        return usage_error(fmt::format("unexpected value '{}' for '{}' found; no more were expected",
                                       lossy_text(*value), arg.usage()));
      }
      g.order.push_back(arg.id);
      g.matches.values[arg.id].push_back("true");
      return std::nullopt;
    }
    bool separate_word = !value;
    if (!value) {
      // A following word that looks like an option is never taken as a
      // value; such a value must be joined with "=".
      bool next_is_value = i_ + 1 < args_.size() &&
                           (args_[i_ + 1] == "-" || !args_[i_ + 1].starts_with("-"));
      if (!next_is_value) {
        std::string message =
            fmt::format("a value is required for '{}' but none was supplied", arg.usage());
        if (i_ + 1 < args_.size() && args_[i_ + 1] != "--" && !arg.positional()) {
          message += fmt::format("; join a value that begins with '-' with '=' ('{}={}')",
                                 word.substr(0, word.find('=')), lossy_text(args_[i_ + 1]));
        }
        return usage_error(message);
      }
      value = args_[++i_];
    }
    if (!g.has(arg.id)) g.order.push_back(arg.id);
    if (auto stop = add_value(arg, g, *value)) return stop;
    // An option that takes several values per occurrence goes on with the
    // following words up to the next one that looks like an option.
    while (separate_word && arg.several_values && i_ + 1 < args_.size() &&
           !args_[i_ + 1].starts_with("-")) {
      if (auto stop = add_value(arg, g, args_[++i_])) return stop;
    }
    return std::nullopt;
  }

  static std::optional<ParseExit> add_value(const ArgSpec& arg, Given& g, const std::string& value) {
    if (auto refused = check_value(arg, value)) return usage_error(*refused);
    auto& values = g.matches.values[arg.id];
    if (!arg.split_commas) {
      values.push_back(value);
      return std::nullopt;
    }
    std::size_t start = 0;
    for (;;) {
      auto comma = value.find(',', start);
      values.push_back(value.substr(start, comma - start));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    return std::nullopt;
  }

  // The refusal text for a value of `arg`, or nothing when it is accepted.
  static std::optional<std::string> check_value(const ArgSpec& arg, const std::string& word) {
    std::string usage = arg.usage();
    switch (arg.kind) {
      case ValueKind::Flag: return std::nullopt;
      case ValueKind::Path:
        if (word.empty()) return fmt::format("invalid value '' for '{}': must not be empty", usage);
        return std::nullopt;
      case ValueKind::Text:
        if (!core::is_valid_utf8(word)) return "invalid UTF-8 was detected in one or more arguments";
        return std::nullopt;
      case ValueKind::Int: return refusal(parse_i64_in_range(word, usage));
      case ValueKind::AgentKind: return refusal(parse_agent_kind(word, usage));
      case ValueKind::EnrollKind: return refusal(parse_enroll_kind(word, usage));
      case ValueKind::OutputFormat: return refusal(parse_output_format(word, usage));
      case ValueKind::ReviewDecision: return refusal(parse_review_decision(word, usage));
    }
    return std::nullopt;
  }

  template <class T>
  static std::optional<std::string> refusal(const core::Result<T>& r) {
    if (r) return std::nullopt;
    return r.error().message();
  }

  ParseExit help_exit() const { return help_page(true, 0); }

  // The page of the command reached; the run lays it out again for the
  // width of the terminal it goes to.
  ParseExit help_page(bool to_stdout, int exit_code) const {
    auto page = [path = path_](std::size_t width) {
      return help_text(std::span<const CommandSpec* const>(path), width);
    };
    return ParseExit{page(kHelpWidth), to_stdout, exit_code, page};
  }
  static ParseExit version_exit() { return ParseExit{version_text(), true, 0}; }

  // An unknown word; for a long option the closest option of the command
  // (or a global one) is offered.
  ParseExit unknown_argument(const std::string& word) const {
    std::string shown = lossy_text(word);
    std::string message = fmt::format("unexpected argument '{}' found", shown);
    if (shown.starts_with("--")) {
      std::vector<std::string> names;
      for (const auto& arg : node().args) {
        if (!arg.positional()) names.push_back("--" + arg.long_name);
      }
      for (const auto& arg : global_args()) names.push_back("--" + arg.long_name);
      if (auto hint = similar_value(shown.substr(0, shown.find('=')), names)) {
        message += fmt::format("; did you mean '{}'?", *hint);
      }
    }
    return usage_error(message);
  }

  ParseExit unknown_subcommand(const std::string& word) const {
    std::vector<std::string> names;
    for (const auto& sub : node().subcommands) names.push_back(sub.name);
    std::string message = fmt::format("unrecognized subcommand '{}'", lossy_text(word));
    if (auto hint = similar_value(lossy_text(word), names)) {
      message += fmt::format("; did you mean '{}'?", *hint);
    }
    return usage_error(message);
  }

  // ---- after the last word ----

  std::variant<Cli, ParseExit> finish() {
    const CommandSpec& cmd = node();
    if (!cmd.runnable()) {
      // A command that needs a subcommand and got none shows its help as a
      // usage error.
      return help_page(false, 2);
    }
    for (std::size_t k = 0; k < path_.size(); ++k) {
      if (auto stop = check_rules(*path_[k], given_[k])) return *stop;
    }
    if (auto stop = check_rules_globals()) return *stop;

    std::vector<Matches> matches;
    for (auto& g : given_) matches.push_back(std::move(g.matches));
    auto command = commands_from_matches(cmd, matches);
    if (!command) return usage_error(command.error().message());
    return Cli{read_global(), std::move(*command)};
  }

  std::optional<ParseExit> check_rules(const CommandSpec& cmd, Given& g) {
    for (const auto& arg : cmd.args) {
      if (g.has(arg.id) || !arg.env) continue;
      auto value = env_ ? env_(*arg.env) : std::nullopt;
      if (!value || value->empty()) continue;
      if (auto refused = check_value(arg, *value)) return usage_error(*refused);
      g.matches.values[arg.id].push_back(*value);
    }
    if (auto stop = check_conflicts(cmd, g)) return stop;
    if (auto stop = check_required(cmd, g)) return stop;
    for (const auto& arg : cmd.args) {
      if (!g.has(arg.id) || arg.requires_.empty()) continue;
      for (const auto& other : arg.requires_) {
        if (g.has(other)) continue;
        return usage_error(fmt::format("the argument '{}' requires '{}'", arg.usage(),
                                       cmd.find_id(other)->usage()));
      }
    }
    for (const auto& arg : cmd.args) {
      if (!g.has(arg.id) && arg.default_value) g.matches.values[arg.id] = {*arg.default_value};
    }
    return std::nullopt;
  }

  // Conflicts in command-line order: the later argument cannot be used with
  // the earlier one.
  static std::optional<ParseExit> check_conflicts(const CommandSpec& cmd, const Given& g) {
    auto conflicting = [&cmd](const std::string& a, const std::string& b) {
      const ArgSpec* arg = cmd.find_id(a);
      for (const auto& c : arg->conflicts) {
        if (c == b) return true;
      }
      for (const auto& group : cmd.groups) {
        bool has_a = false, has_b = false;
        for (const auto& m : group.members) {
          has_a = has_a || m == a;
          has_b = has_b || m == b;
        }
        if (has_a && has_b) return true;
      }
      return false;
    };
    for (std::size_t later = 1; later < g.order.size(); ++later) {
      for (std::size_t earlier = 0; earlier < later; ++earlier) {
        if (!conflicting(g.order[later], g.order[earlier])) continue;
        return usage_error(fmt::format("the argument '{}' cannot be used with '{}'",
                                       cmd.find_id(g.order[later])->usage(),
                                       cmd.find_id(g.order[earlier])->usage()));
      }
    }
    return std::nullopt;
  }

  static std::optional<ParseExit> check_required(const CommandSpec& cmd, const Given& g) {
    std::vector<std::string> missing;
    for (const auto& arg : cmd.args) {
      if (!arg.required || g.has(arg.id)) continue;
      if (satisfied_by_group(cmd, g, arg.id)) continue;
      missing.push_back(arg.usage());
    }
    if (missing.empty()) return std::nullopt;
    return usage_error(fmt::format("the following required argument{} not provided: {}",
                                   missing.size() == 1 ? " was" : "s were",
                                   fmt::join(missing, ", ")));
  }

  // A required member of a group counts as given when another member is.
  static bool satisfied_by_group(const CommandSpec& cmd, const Given& g, const std::string& id) {
    for (const auto& group : cmd.groups) {
      bool member = false, other_given = false;
      for (const auto& m : group.members) {
        if (m == id) member = true;
        else if (g.has(m)) other_given = true;
      }
      if (member && other_given) return true;
    }
    return false;
  }

  std::optional<ParseExit> check_rules_globals() {
    for (const auto& arg : global_args()) {
      if (!globals_.has(arg.id) && arg.default_value) {
        globals_.matches.values[arg.id] = {*arg.default_value};
      }
    }
    return std::nullopt;
  }

  Global read_global() const {
    Global global;
    const Matches& m = globals_.matches;
    auto output = m.opt("output");
    global.output = output == "json" ? OutputFormat::Json : OutputFormat::Table;
    global.no_wait = m.flag("no_wait");
    global.context = m.opt("context");
    return global;
  }

  std::span<const std::string> args_;
  const EnvLookup& env_;
  std::size_t i_ = 0;
  bool after_separator_ = false;
  std::vector<const CommandSpec*> path_;
  std::vector<Given> given_;
  Given globals_;
};

std::optional<std::string> process_env(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

}  // namespace

std::variant<Cli, ParseExit> parse_cli(std::span<const std::string> args, const EnvLookup& env) {
  return Parser(args, env).run();
}

std::variant<Cli, ParseExit> parse_cli(std::span<const std::string> args) {
  static const EnvLookup env = process_env;
  return parse_cli(args, env);
}

}  // namespace kl::grammar
