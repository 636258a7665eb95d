// Command lines of every command family: what parses into which record, and
// what is refused with which message.

#include <gtest/gtest.h>

#include <map>

#include "kl-commands/grammar/cli.hpp"

namespace kl::grammar {
namespace {

using Args = std::vector<std::string>;

std::variant<Cli, ParseExit> parse(const Args& args,
                                   std::map<std::string, std::string> env = {}) {
  EnvLookup lookup = [env](const std::string& name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
  return parse_cli(args, lookup);
}

std::string joined(const Args& args) {
  std::string out;
  for (const auto& a : args) out += (out.empty() ? "" : " ") + a;
  return out;
}

Cli ok(const Args& args, std::map<std::string, std::string> env = {}) {
  auto result = parse(args, std::move(env));
  if (auto* exit = std::get_if<ParseExit>(&result)) {
    ADD_FAILURE() << joined(args) << " was refused: " << exit->text;
    return Cli{Global{}, CliCommand(StatusArgs{})};
  }
  return std::get<Cli>(std::move(result));
}

// The record of a nested command: `at<RolloutCommand, rollout::Start>(cli)`.
template <class Outer, class Inner = Outer>
Inner at(const Cli& cli) {
  const auto* outer = std::get_if<Outer>(&cli.command);
  if (!outer) {
    ADD_FAILURE() << "parsed into command " << cli.command.index();
    return Inner{};
  }
  if constexpr (std::is_same_v<Outer, Inner>) {
    return *outer;
  } else {
    const auto* inner = std::get_if<Inner>(outer);
    if (!inner) {
      ADD_FAILURE() << "parsed into subcommand " << outer->index();
      return Inner{};
    }
    return *inner;
  }
}

// ---- refused command lines ----

struct Refused {
  Args args;
  std::string message;  // the text after "error: "
};

void PrintTo(const Refused& r, std::ostream* os) { *os << joined(r.args); }

// The words of a command line as a test name: letters and digits kept, every
// other run of bytes one "_", behind the case's index (names stay unique and
// ASCII whatever the line holds).
std::string ascii_words(std::string_view text) {
  std::string name;
  for (char c : text) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (keep) {
      name += c;
    } else if (!name.empty() && name.back() != '_') {
      name += '_';
    }
    if (name.size() >= 48) break;
  }
  while (!name.empty() && name.back() == '_') name.pop_back();
  return name;
}

template <class P>
std::string ascii_case_name(const testing::TestParamInfo<P>& info) {
  std::string words;
  if constexpr (std::is_same_v<P, Refused>) {
    words = ascii_words(joined(info.param.args));
  } else {
    words = ascii_words(info.param);
  }
  return std::to_string(info.index) + (words.empty() ? "" : "_" + words);
}

class RefusedLine : public testing::TestWithParam<Refused> {};

TEST_P(RefusedLine, IsAUsageErrorWithItsMessage) {
  const auto& c = GetParam();
  auto result = parse(c.args);
  ASSERT_TRUE(std::holds_alternative<ParseExit>(result)) << joined(c.args) << " was accepted";
  const auto& exit = std::get<ParseExit>(result);
  EXPECT_EQ(exit.exit_code, 2);
  EXPECT_FALSE(exit.to_stdout);
  EXPECT_EQ(exit.text, "error: " + c.message + "\n");
}

const std::string kKinds = "[possible values: telegraf, elastic-agent, kelvane-agent, vector]";

INSTANTIATE_TEST_SUITE_P(
    Values, RefusedLine,
    testing::Values(
        // closed lists: exact, case-sensitive, with a hint for a near miss
        Refused{{"rollout", "start", "Telegraf"},
                "invalid value 'Telegraf' for '<KIND>' " + kKinds + "; did you mean 'telegraf'?"},
        Refused{{"rollout", "start", "elastic_agent"},
                "invalid value 'elastic_agent' for '<KIND>' " + kKinds +
                    "; did you mean 'elastic-agent'?"},
        Refused{{"rollout", "start", "Elastic-Agent"},
                "invalid value 'Elastic-Agent' for '<KIND>' " + kKinds +
                    "; did you mean 'elastic-agent'?"},
        Refused{{"rollout", "start", "x"}, "invalid value 'x' for '<KIND>' " + kKinds},
        Refused{{"rollout", "start", ""}, "invalid value '' for '<KIND>' " + kKinds},
        Refused{{"-o", "JSON", "status"},
                "invalid value 'JSON' for '--output <OUTPUT>' [possible values: table, json]; did "
                "you mean 'json'?"},
        Refused{{"status", "-o", "yaml"},
                "invalid value 'yaml' for '--output <OUTPUT>' [possible values: table, json]"},
        Refused{{"pin", "create", "--revision", "1", "--reason", "r", "--kind", "helper"},
                "invalid value 'helper' for '--kind <KIND>' " + kKinds},
        Refused{{"pin", "create", "--revision", "1", "--reason", "r", "--kind", "vector", "--kind",
                 "telegraf,vector"},
                "invalid value 'telegraf,vector' for '--kind <KIND>' " + kKinds +
                    "; did you mean 'telegraf'?"},
        Refused{{"agent", "enroll", "kelvane-agent", "--token", "t"},
                "invalid value 'kelvane-agent' for '<AGENT>' [possible values: telegraf, vector, "
                "helper]"},
        Refused{{"changeset", "review", "12", "approved"},
                "invalid value 'approved' for '<DECISION>' [possible values: approve, reject, "
                "comment]; did you mean 'approve'?"},
        Refused{{"catalog", "search", "q", "--kind", "Vector"},
                "invalid value 'Vector' for '--kind <KIND>' " + kKinds + "; did you mean 'vector'?"},
        Refused{{"catalog", "show", "inputs.cpu"},
                "invalid value 'inputs.cpu' for '<KIND>' " + kKinds},
        Refused{{"enrollment-token", "create", "edge", "--kind", "Telegraf"},
                "invalid value 'Telegraf' for '--kind <KIND>' " + kKinds +
                    "; did you mean 'telegraf'?"},
        // integers: decimal only, within range
        Refused{{"rollout", "start", "telegraf", "--to", "4.5"},
                "invalid value '4.5' for '--to <TO>': invalid digit found in string"},
        Refused{{"rollout", "start", "telegraf", "--to", "r42"},
                "invalid value 'r42' for '--to <TO>': invalid digit found in string"},
        Refused{{"secret", "disable", "s", "9223372036854775808"},
                "invalid value '9223372036854775808' for '<VERSION>': number too large to fit in "
                "target type"},
        Refused{{"secret", "disable", "s", "--", "-9223372036854775809"},
                "invalid value '-9223372036854775809' for '<VERSION>': number too small to fit in "
                "target type"},
        Refused{{"secret", "disable", "s", "3.0"},
                "invalid value '3.0' for '<VERSION>': invalid digit found in string"},
        Refused{{"secret", "disable", "s", "-1"}, "unexpected argument '-1' found"},
        Refused{{"import", "telegraf", "d", "--precedence=0x10"},
                "invalid value '0x10' for '--precedence <PRECEDENCE>': invalid digit found in "
                "string"},
        Refused{{"import", "telegraf", "d", "--precedence", " 5"},
                "invalid value ' 5' for '--precedence <PRECEDENCE>': invalid digit found in "
                "string"},
        Refused{{"import", "telegraf", "d", "--precedence", "1e3"},
                "invalid value '1e3' for '--precedence <PRECEDENCE>': invalid digit found in "
                "string"},
        Refused{{"import", "telegraf", "d", "--precedence="},
                "invalid value '' for '--precedence <PRECEDENCE>': cannot parse integer from "
                "empty string"},
        Refused{{"import", "telegraf", "d", "--precedence", "-5"},
                "a value is required for '--precedence <PRECEDENCE>' but none was supplied; join "
                "a value that begins with '-' with '=' ('--precedence=-5')"},
        Refused{{"enrollment-token", "create", "e", "--kind", "telegraf", "--max-uses", "1.5"},
                "invalid value '1.5' for '--max-uses <MAX_USES>': invalid digit found in string"},
        Refused{{"log", "--limit", "+"},
                "invalid value '+' for '--limit <LIMIT>': invalid digit found in string"},
        // flags and repeated options
        Refused{{"secret", "list", "--unset=true"},
                "unexpected value 'true' for '--unset' found; no more were expected"},
        Refused{{"secret", "list", "--unset", "--unset"},
                "the argument '--unset' cannot be used multiple times"},
        Refused{{"secret", "list", "--owner", "a", "--owner", "b"},
                "the argument '--owner <OWNER>' cannot be used multiple times"},
        Refused{{"journey", "runs", "n", "--all=x"},
                "unexpected value 'x' for '--all' found; no more were expected"},
        Refused{{"journey", "run", "n", "--runner", "a", "--runner", "b"},
                "the argument '--runner <RUNNER>' cannot be used multiple times"},
        Refused{{"journey", "explore", "start", "--runner", "a", "--runner=b"},
                "the argument '--runner <RUNNER>' cannot be used multiple times"},
        Refused{{"role-binding", "create", "--user", "u", "--role", "r", "--tenant=x"},
                "unexpected value 'x' for '--tenant' found; no more were expected"},
        Refused{{"enrollment-token", "create", "e", "--kind", "telegraf", "--requires-approval=yes"},
                "unexpected value 'yes' for '--requires-approval' found; no more were expected"},
        Refused{{"mib", "--telegraf=x", "a.mib"},
                "unexpected value 'x' for '--telegraf' found; no more were expected"},
        Refused{{"vector-vrl", "--program", "p", "--version", "1", "--version", "2", "e.json"},
                "the argument '--version <VERSION>' cannot be used multiple times"},
        Refused{{"telegraf-parse", "--parser", "a", "--parser", "b", "--config", "c", "s"},
                "the argument '--parser <PARSER>' cannot be used multiple times"},
        Refused{{"status", "--no-wait", "--no-wait"},
                "the argument '--no-wait' cannot be used multiple times"},
        Refused{{"-o", "json", "status", "-o", "json"},
                "the argument '--output <OUTPUT>' cannot be used multiple times"},
        // missing values: a following option is never a value
        Refused{{"secret", "set", "n", "--message"},
                "a value is required for '--message <MESSAGE>' but none was supplied"},
        Refused{{"pin", "create", "--reason", "--revision", "1"},
                "a value is required for '--reason <REASON>' but none was supplied; join a value "
                "that begins with '-' with '=' ('--reason=--revision')"},
        Refused{{"hosts", "--sort", "-name"},
                "a value is required for '--sort <SORT>' but none was supplied; join a value that "
                "begins with '-' with '=' ('--sort=-name')"},
        // required arguments
        Refused{{"rollout", "start"}, "the following required argument was not provided: <KIND>"},
        Refused{{"rollout", "wait"}, "the following required argument was not provided: <RO>"},
        Refused{{"pin", "create", "--reason", "r", "--agent", "a"},
                "the following required argument was not provided: --revision <REVISION>"},
        Refused{{"pin", "create", "--revision", "1", "--agent", "a"},
                "the following required argument was not provided: --reason <REASON>"},
        Refused{{"pin", "delete"}, "the following required argument was not provided: <ID>"},
        Refused{{"secret", "set"}, "the following required argument was not provided: <NAME>"},
        Refused{{"secret", "disable", "s"},
                "the following required argument was not provided: <VERSION>"},
        Refused{{"user", "add"}, "the following required argument was not provided: <USERNAME>"},
        Refused{{"journey", "try"}, "the following required argument was not provided: <FILE>"},
        Refused{{"journey", "import-chrome", "n"},
                "the following required argument was not provided: <FILE>"},
        Refused{{"catalog", "search", "--kind", "vector"},
                "the following required argument was not provided: <QUERY>"},
        Refused{{"vector-vrl", "--program", "p"},
                "the following required argument was not provided: <EVENTS>"},
        Refused{{"mib"}, "the following required argument was not provided: <FILE>"},
        Refused{{"telegraf-parse"},
                "the following required arguments were not provided: --parser <PARSER>, --config "
                "<CONFIG>, <SAMPLES>"},
        Refused{{"telegraf-parse", "--parser", "json_v2", "--config", "p.toml"},
                "the following required argument was not provided: <SAMPLES>"},
        Refused{{"import", "telegraf"}, "the following required argument was not provided: <DIR>"},
        Refused{{"team", "member", "add", "t"},
                "the following required argument was not provided: <USER>"},
        Refused{{"audit", "sink", "update", "id"},
                "the following required argument was not provided: <FILE>"},
        Refused{{"platform", "tenant", "update", "acme"},
                "the following required argument was not provided: <FILE>"},
        Refused{{"role-binding", "create", "--role", "r", "--tenant"},
                "the following required arguments were not provided: --user <USER>, --team <TEAM>"},
        Refused{{"role-binding", "create", "--user", "u"},
                "the following required argument was not provided: --role <ROLE>"},
        Refused{{"enrollment-token", "create", "edge"},
                "the following required argument was not provided: --kind <KIND>"},
        Refused{{"trust-anchor", "create", "corp"},
                "the following required argument was not provided: --ca-file <CA_FILE>"},
        Refused{{"zone", "create", "10.20.0.0/16"},
                "the following required argument was not provided: <LABELS>"},
        Refused{{"restore", "--revision", "3"},
                "the following required argument was not provided: <PATHS>"},
        Refused{{"changeset", "submit"},
                "the following required argument was not provided: --message <MESSAGE>"},
        Refused{{"agents", "summary"}, "the following required argument was not provided: --by <BY>"},
        Refused{{"agent", "enroll", "telegraf"},
                "the following required argument was not provided: --token <TOKEN>"},
        // conflicts and needs
        Refused{{"pin", "create", "--revision", "1", "--reason", "r", "--selector", "a", "--agent",
                 "b"},
                "the argument '--agent <AGENT>' cannot be used with '--selector <SELECTOR>'"},
        Refused{{"journey", "explore", "start", "https://x", "--app", "a"},
                "the argument '--app <APP>' cannot be used with '<URL>'"},
        Refused{{"role-binding", "create", "--user", "u", "--team", "t", "--role", "r"},
                "the argument '--team <TEAM>' cannot be used with '--user <USER>'"},
        Refused{{"role-binding", "create", "--user", "u", "--role", "r", "--owner", "", "--tenant"},
                "the argument '--tenant' cannot be used with '--owner <OWNER>'"},
        Refused{{"role-binding", "create", "--team", "t", "--role", "r", "--selector", "a",
                 "--owner", "o"},
                "the argument '--owner <OWNER>' cannot be used with '--selector <SELECTOR>'"},
        Refused{{"agent", "config", "h", "--served", "--applied"},
                "the argument '--applied' cannot be used with '--served'"},
        Refused{{"agent", "enroll", "telegraf", "--token", "t", "--reuse"},
                "the argument '--reuse' requires '--out <OUT>'"},
        Refused{{"agent", "enroll", "telegraf", "--token", "t", "--cert", "c.pem"},
                "the argument '--cert <CERT>' requires '--key <KEY>'"},
        Refused{{"agent", "enroll", "telegraf", "--token", "t", "--key", "k.pem"},
                "the argument '--key <KEY>' requires '--cert <CERT>'"},
        // surplus words, unknown subcommands and options
        Refused{{"pin", "list", "x"}, "unexpected argument 'x' found"},
        Refused{{"user", "list", "x"}, "unexpected argument 'x' found"},
        Refused{{"user", "disable", "a", "b"}, "unexpected argument 'b' found"},
        Refused{{"team", "delete", "a", "b"}, "unexpected argument 'b' found"},
        Refused{{"team", "list", "x"}, "unexpected argument 'x' found"},
        Refused{{"import", "telegraf", "a", "b"}, "unexpected argument 'b' found"},
        Refused{{"import", "foo"}, "unrecognized subcommand 'foo'"},
        Refused{{"token", "delete", "x"}, "unrecognized subcommand 'delete'"},
        Refused{{"service-account", "revoke", "x"}, "unrecognized subcommand 'revoke'"},
        Refused{{"rollout", "strat"}, "unrecognized subcommand 'strat'; did you mean 'start'?"},
        Refused{{"help"}, "unrecognized subcommand 'help'"},
        Refused{{"audit", "sink", "list", "x"}, "unexpected argument 'x' found"},
        Refused{{"tenant", "show", "x"}, "unexpected argument 'x' found"},
        Refused{{"assistant", "providers", "get", "x"}, "unexpected argument 'x' found"},
        Refused{{"role-binding", "list", "x"}, "unexpected argument 'x' found"},
        Refused{{"role-binding", "delete", "a", "b"}, "unexpected argument 'b' found"},
        Refused{{"token", "list", "x"}, "unexpected argument 'x' found"},
        Refused{{"token", "revoke", "a", "b"}, "unexpected argument 'b' found"},
        Refused{{"service-account", "list", "x"}, "unexpected argument 'x' found"},
        Refused{{"enrollment-token", "list", "--kind", "telegraf"},
                "unexpected argument '--kind' found"},
        Refused{{"enrollment-token", "revoke", "a", "b"}, "unexpected argument 'b' found"},
        Refused{{"trust-anchor", "list", "extra"}, "unexpected argument 'extra' found"},
        Refused{{"zone", "list", "extra"}, "unexpected argument 'extra' found"},
        Refused{{"journey", "explore", "list", "--session", "s"},
                "unexpected argument '--session' found"},
        Refused{{"catalog", "show", "--kind", "telegraf", "a", "b"},
                "unexpected argument '--kind' found"},
        Refused{{"status", "--version"}, "unexpected argument '--version' found"},
        Refused{{"rollout", "list", "--foo"}, "unexpected argument '--foo' found"},
        Refused{{"pin", "create", "--revison", "1"},
                "unexpected argument '--revison' found; did you mean '--revision'?"},
        Refused{{"status", "--no-wiat"},
                "unexpected argument '--no-wiat' found; did you mean '--no-wait'?"},
        // text must be UTF-8; a path must not be empty
        Refused{{"secret", "show", "\xff"}, "invalid UTF-8 was detected in one or more arguments"},
        Refused{{"secret", "list", "--owner=\xc3"},
                "invalid UTF-8 was detected in one or more arguments"},
        Refused{{"rollout", "start", "\xfftelegraf"},
                "invalid value '\xef\xbf\xbdtelegraf' for '<KIND>' " + kKinds +
                    "; did you mean 'telegraf'?"},
        Refused{{"platform", "catalog", "import", ""},
                "invalid value '' for '<FILE>': must not be empty"},
        Refused{{"audit", "sink", "create", ""}, "invalid value '' for '<FILE>': must not be empty"},
        Refused{{"vector-vrl", "--program", "", "e.json"},
                "invalid value '' for '--program <PROGRAM>': must not be empty"}),
    ascii_case_name<Refused>);

// ---- help as a usage error, help on request ----

class MissingSubcommand : public testing::TestWithParam<std::string> {};

TEST_P(MissingSubcommand, ShowsItsHelpOnStandardErrorWithExit2) {
  Args args;
  std::string line = GetParam();
  for (std::size_t start = 0; start <= line.size();) {
    auto blank = line.find(' ', start);
    if (blank == std::string::npos) blank = line.size();
    if (blank > start) args.push_back(line.substr(start, blank - start));
    start = blank + 1;
  }
  auto result = parse(args);
  ASSERT_TRUE(std::holds_alternative<ParseExit>(result));
  const auto& exit = std::get<ParseExit>(result);
  EXPECT_EQ(exit.exit_code, 2);
  EXPECT_FALSE(exit.to_stdout);
  EXPECT_NE(exit.text.find("\nUsage: kelvactl" + std::string(line.empty() ? "" : " ") + line +
                           " [OPTIONS] <COMMAND>\n"),
            std::string::npos)
      << exit.text;
  EXPECT_NE(exit.text.find("\nCommands:\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, MissingSubcommand,
    testing::Values("", "context", "spec", "changeset", "host", "agent", "rollout", "pin", "secret",
                    "journey", "journey explore", "import", "catalog", "user", "team",
                    "team member", "role-binding", "service-account", "token", "enrollment-token",
                    "trust-anchor", "zone", "audit", "audit sink", "assistant",
                    "assistant providers", "tenant", "platform", "platform tenant",
                    "platform catalog"),
    ascii_case_name<std::string>);

TEST(Help, MissingSubcommandShowsTheAboutTextFirst) {
  auto exit = std::get<ParseExit>(parse({"platform", "tenant"}));
  EXPECT_TRUE(exit.text.starts_with("Tenants\n\n"));
  EXPECT_NE(exit.text.find("  update  "), std::string::npos);
  exit = std::get<ParseExit>(parse({"audit", "sink"}));
  EXPECT_TRUE(exit.text.starts_with("Audit sinks\n\n"));
}

TEST(Help, HelpFlagAndHelpSubcommandPrintOnStandardOutput) {
  struct Case {
    Args args;
    std::string usage;
  };
  const Case cases[] = {
      {{"--help"}, "Usage: kelvactl [OPTIONS] <COMMAND>"},
      {{"rollout", "--help"}, "Usage: kelvactl rollout [OPTIONS] <COMMAND>"},
      {{"rollout", "start", "-h"}, "Usage: kelvactl rollout start [OPTIONS] <KIND>"},
      {{"mib", "--help"}, "Usage: kelvactl mib [OPTIONS] <FILE>..."},
      {{"import", "help"}, "Usage: kelvactl import [OPTIONS] <COMMAND>"},
      {{"import", "help", "telegraf"}, "Usage: kelvactl import telegraf [OPTIONS] <DIR>"},
      {{"secret", "help", "set"}, "Usage: kelvactl secret set [OPTIONS] <NAME>"},
      {{"journey", "explore", "help", "start"},
       "Usage: kelvactl journey explore start [OPTIONS] [URL]"},
      {{"agents", "--help"}, "Usage: kelvactl agents [OPTIONS] [COMMAND]"},
      {{"log", "--help"}, "Usage: kelvactl log [OPTIONS] [PATH]"},
      {{"zone", "create", "--help"}, "Usage: kelvactl zone create [OPTIONS] <CIDR> <LABELS>..."},
  };
  for (const auto& c : cases) {
    auto result = parse(c.args);
    ASSERT_TRUE(std::holds_alternative<ParseExit>(result)) << joined(c.args);
    const auto& exit = std::get<ParseExit>(result);
    EXPECT_EQ(exit.exit_code, 0) << joined(c.args);
    EXPECT_TRUE(exit.to_stdout) << joined(c.args);
    EXPECT_NE(exit.text.find("\n" + c.usage + "\n"), std::string::npos) << exit.text;
  }
}

TEST(Help, PagesShowValueNamesDefaultsAndPossibleValues) {
  // Laid out wide enough that no description wraps.
  auto page = [](Args args) { return std::get<ParseExit>(parse(args)).help(400); };
  std::string mib = page({"mib", "--help"});
  EXPECT_TRUE(mib.starts_with(
      "Numeric OIDs of SNMP MIB files; inputs.snmp options for chosen objects\n\n"));
  EXPECT_NE(mib.find("--instance <KEY>"), std::string::npos);
  EXPECT_NE(mib.find("Instance key of the printed options [default: inputs.snmp]"),
            std::string::npos);
  EXPECT_NE(mib.find("--object <NAME>"), std::string::npos);
  std::string start = page({"rollout", "start", "--help"});
  EXPECT_NE(start.find("\n  <KIND>  "), std::string::npos) << start;
  EXPECT_NE(start.find(" " + kKinds + "\n\nOptions:\n      --to <TO>\n"), std::string::npos) << start;
  std::string search = page({"catalog", "search", "--help"});
  EXPECT_NE(search.find("[default: telegraf] " + kKinds), std::string::npos) << search;
  std::string vrl = page({"vector-vrl", "--help"});
  EXPECT_NE(vrl.find("The VRL program (the `source` of a remap transform)"), std::string::npos);
  std::string import = page({"import", "vector", "--help"});
  EXPECT_NE(import.find("--precedence <PRECEDENCE>  [default: 400]\n"), std::string::npos)
      << import;
  std::string enroll = page({"agent", "enroll", "--help"});
  EXPECT_NE(enroll.find("  Enrollment token; on the command line it is visible to other users of the machine, prefer "
                        "the environment variable [env: KELVANE_ENROLLMENT_TOKEN]\n"),
            std::string::npos)
      << enroll;
  std::string root = page({"--help"});
  EXPECT_NE(root.find("-V, --version"), std::string::npos);
  EXPECT_NE(root.find("  telegraf-parse  "), std::string::npos);
}

TEST(Help, LeafPageLayout) {
  auto exit = std::get<ParseExit>(parse({"secret", "set", "--help"}));
  EXPECT_EQ(exit.text,
            "Write a new version, read from stdin or a file\n"
            "\n"
            "Usage: kelvactl secret set [OPTIONS] <NAME>\n"
            "\n"
            "Arguments:\n"
            "  <NAME>\n"
            "\n"
            "Options:\n"
            "      --from-file <FROM_FILE>\n"
            "  -m, --message <MESSAGE>\n"
            "  -o, --output <OUTPUT>        Output format [default: table] [possible values:\n"
            "                               table, json]\n"
            "      --no-wait                Do not wait for long-running server operations\n"
            "      --context <CONTEXT>      Context of the configuration file (default: the\n"
            "                               current one)\n"
            "  -h, --help                   Print help\n");
}

TEST(Version, PrintsTheVersionTextOnStandardOutput) {
  for (const Args& args : {Args{"--version"}, Args{"-V"}}) {
    auto exit = std::get<ParseExit>(parse(args));
    EXPECT_EQ(exit.text, "kelvactl 1.0.0-rc.3 (561c047a4220)\n");
    EXPECT_TRUE(exit.to_stdout);
    EXPECT_EQ(exit.exit_code, 0);
  }
}

// ---- accepted command lines ----

TEST(Global, OptionsStandBeforeOrAfterAnyCommandWord) {
  EXPECT_EQ(ok({"commands", "-o", "json"}).global.output, OutputFormat::Json);
  EXPECT_EQ(ok({"-o", "json", "commands"}).global.output, OutputFormat::Json);
  EXPECT_EQ(ok({"-ojson", "status"}).global.output, OutputFormat::Json);
  EXPECT_EQ(ok({"--output=json", "status"}).global.output, OutputFormat::Json);
  EXPECT_EQ(ok({"status"}).global.output, OutputFormat::Table);
  Cli diff = ok({"diff", "--stat", "-o", "json"});
  EXPECT_EQ(diff.global.output, OutputFormat::Json);
  EXPECT_TRUE(at<DiffArgs>(diff).stat);
  Cli nested = ok({"rollout", "--no-wait", "wait", "--context", "prod", "17"});
  EXPECT_TRUE(nested.global.no_wait);
  EXPECT_EQ(nested.global.context, "prod");
  EXPECT_EQ((at<RolloutCommand, rollout::Wait>(nested).ro), "17");
}

TEST(Global, LoginContextIsTheLoginOption) {
  Cli login = ok({"login", "https://k:8443", "--context", "lab", "--ca-cert", "ca.pem"});
  auto args = at<LoginArgs>(login);
  EXPECT_EQ(args.server, "https://k:8443");
  EXPECT_EQ(args.context, "lab");
  EXPECT_EQ(args.ca_cert, "ca.pem");
  EXPECT_EQ(login.global.context, std::nullopt);
  EXPECT_EQ(std::get<ContextUse>(at<ContextCommand>(ok({"context", "use", "lab"}))).name, "lab");
}

TEST(Commands, VariantsFollowTheCommandTreeOrder) {
  const std::vector<std::pair<Args, std::size_t>> lines = {
      {{"login", "s"}, 0},  {{"context", "list"}, 1},    {{"commands"}, 2},
      {{"spec", "pull"}, 3}, {{"status"}, 4},            {{"diff"}, 5},
      {{"log"}, 6},          {{"restore", "--revision", "1", "a"}, 7},
      {{"rebase"}, 8},       {{"validate"}, 9},          {{"render", "h"}, 10},
      {{"explain", "h", "k"}, 11},                       {{"impact"}, 12},
      {{"changeset", "list"}, 13},                       {{"hosts"}, 14},
      {{"host", "show", "h"}, 15},                       {{"agents"}, 16},
      {{"agent", "show", "h"}, 17},                      {{"placements"}, 18},
      {{"releases"}, 19},    {{"rollout", "list"}, 20},  {{"pin", "list"}, 21},
      {{"secret", "list"}, 22},                          {{"journey", "list"}, 23},
      {{"telegraf-parse", "--parser", "p", "--config", "c", "s"}, 24},
      {{"vector-vrl", "--program", "p", "e"}, 25},       {{"mib", "m"}, 26},
      {{"import", "vector", "v"}, 27},                   {{"catalog", "search", "q"}, 28},
      {{"user", "list"}, 29}, {{"team", "list"}, 30},    {{"role-binding", "list"}, 31},
      {{"service-account", "list"}, 32},                 {{"token", "list"}, 33},
      {{"enrollment-token", "list"}, 34},                {{"trust-anchor", "list"}, 35},
      {{"zone", "list"}, 36}, {{"audit", "events"}, 37}, {{"assistant", "providers", "get"}, 38},
      {{"tenant", "show"}, 39},                          {{"platform", "audit"}, 40},
  };
  for (const auto& [args, index] : lines) EXPECT_EQ(ok(args).command.index(), index) << joined(args);
}

TEST(Workcopy, Records) {
  auto pull = std::get<PullArgs>(at<SpecCommand>(ok({"spec", "pull"})));
  EXPECT_FALSE(pull.dir);
  EXPECT_FALSE(pull.revision);
  pull = std::get<PullArgs>(at<SpecCommand>(ok({"spec", "pull", "wc", "--revision", "+7"})));
  EXPECT_EQ(pull.dir, Path("wc"));
  EXPECT_EQ(pull.revision, 7);
  EXPECT_EQ(at<LogArgs>(ok({"log"})).limit, 20);
  EXPECT_EQ(at<LogArgs>(ok({"log", "--limit", "010"})).limit, 10);  // decimal, never octal
  auto restore = at<RestoreArgs>(ok({"restore", "a", "--revision", "4", "b", "a"}));
  EXPECT_EQ(restore.revision, 4);
  EXPECT_EQ(restore.paths, (std::vector<Path>{"a", "b", "a"}));
  auto diff = at<DiffArgs>(ok({"diff", "layers", "--", "--odd"}));
  EXPECT_EQ(diff.paths, (std::vector<Path>{"layers", "--odd"}));
}

TEST(Preview, Records) {
  auto render = at<RenderArgs>(ok({"render", "web1", "--kind", "vector", "--version", "0.40", "--base"}));
  EXPECT_EQ(render.host, "web1");
  EXPECT_EQ(render.kind, AgentKind::Vector);
  EXPECT_EQ(render.version, "0.40");
  EXPECT_TRUE(render.base);
  auto explain = at<ExplainArgs>(ok({"explain", "web1", "inputs.cpu.options.percpu"}));
  EXPECT_EQ(explain.key, "inputs.cpu.options.percpu");
  EXPECT_FALSE(explain.kind);
  EXPECT_EQ(at<ImpactArgs>(ok({"impact", "--by", "owner,stage", "--by", "version"})).by,
            (std::vector<std::string>{"owner", "stage", "version"}));
  EXPECT_TRUE(at<ImpactArgs>(ok({"impact"})).by.empty());
}

TEST(Changeset, Records) {
  using namespace changeset;
  EXPECT_EQ((at<ChangesetCommand, Submit>(ok({"changeset", "submit", "-m", "t"})).message), "t");
  auto review = at<ChangesetCommand, Review>(
      ok({"changeset", "review", "12", "reject", "--as", "a", "-m", "ok", "--as=b"}));
  EXPECT_EQ(review.cs, "12");
  EXPECT_EQ(review.decision, ReviewDecision::Reject);
  EXPECT_EQ(review.message, "ok");
  EXPECT_EQ(review.acting_as, (std::vector<std::string>{"a", "b"}));
  auto revert = at<ChangesetCommand, Revert>(ok({"changeset", "revert", "41", "--message", "undo"}));
  EXPECT_EQ(revert.rev, 41);
  EXPECT_FALSE((at<ChangesetCommand, Show>(ok({"changeset", "show"})).cs));
  auto list = at<ChangesetCommand, List>(ok({"changeset", "list", "--mine", "--needs-review"}));
  EXPECT_TRUE(list.mine && list.needs_review);
  EXPECT_FALSE((at<ChangesetCommand, Merge>(ok({"changeset", "merge", "7"})).rollout));
}

TEST(Fleet, Records) {
  auto hosts = at<HostsArgs>(ok({"hosts", "--sort=-name", "--kind", "pod"}));
  EXPECT_EQ(hosts.sort, "-name");
  EXPECT_EQ(hosts.kind, "pod");
  EXPECT_FALSE(hosts.selector);
  auto label = at<HostCommand, host::Label>(ok({"host", "label", "web 1", "a=1", "b-", "--", "-"}));
  EXPECT_EQ(label.host, "web 1");
  EXPECT_EQ(label.labels, (std::vector<std::string>{"a=1", "b-", "-"}));
  auto agents = at<AgentsArgs>(ok({"agents", "--kind", "vector", "--health", "ok"}));
  EXPECT_EQ(agents.filter.kind, AgentKind::Vector);
  EXPECT_EQ(agents.filter.health, "ok");
  EXPECT_FALSE(agents.command);
  auto summary = at<AgentsArgs>(
      ok({"agents", "--sort", "kind", "summary", "--by", "health,sync", "--by", "version",
          "--kind", "telegraf"}));
  ASSERT_TRUE(summary.command);
  const auto& s = std::get<agents::Summary>(*summary.command);
  EXPECT_EQ(s.by, (std::vector<std::string>{"health", "sync", "version"}));
  EXPECT_EQ(s.kind, AgentKind::Telegraf);
  EXPECT_EQ(summary.sort, "kind");
  // One --by occurrence takes every following word up to the next option.
  auto several = at<AgentsArgs>(ok({"agents", "summary", "--by", "health", "sync,version",
                                    "--kind", "vector", "--by=owner"}));
  EXPECT_EQ(std::get<agents::Summary>(*several.command).by,
            (std::vector<std::string>{"health", "sync", "version", "owner"}));
}

TEST(Agent, Records) {
  auto config = at<AgentCommand, agent::Config>(ok({"agent", "config", "h", "--applied"}));
  EXPECT_TRUE(config.applied);
  EXPECT_FALSE(config.served || config.desired);
  auto approve = at<AgentCommand, agent::Approve>(
      ok({"agent", "approve", "h", "--kind", "telegraf", "zone=b", "env=prod"}));
  EXPECT_EQ(approve.agent.kind, AgentKind::Telegraf);
  EXPECT_EQ(approve.labels, (std::vector<std::string>{"zone=b", "env=prod"}));
  auto action = at<AgentCommand, agent::Action>(ok({"agent", "action", "h", "settings", "log_level=debug"}));
  EXPECT_EQ(action.action, "settings");
  EXPECT_EQ(action.data, (std::vector<std::string>{"log_level=debug"}));
  EXPECT_EQ((at<AgentCommand, agent::Quarantine>(
                 ok({"agent", "quarantine", "h", "--reason", "noisy"})).reason),
            "noisy");
  EXPECT_EQ((at<AgentCommand, agent::Forget>(ok({"agent", "forget", "h"})).host), "h");
}

TEST(Agent, EnrollTakesTokenAndAgentUrlFromTheEnvironment) {
  auto enroll = at<AgentCommand, agent::Enroll>(ok(
      {"agent", "enroll", "helper"},
      {{"KELVANE_ENROLLMENT_TOKEN", "et-1"}, {"KELVACTL_AGENT_URL", "https://a:8444/"}}));
  EXPECT_EQ(enroll.agent, EnrollKind::Helper);
  EXPECT_EQ(enroll.token, "et-1");
  EXPECT_EQ(enroll.agent_url, "https://a:8444/");
  EXPECT_EQ(enroll.root, Path("/"));
  EXPECT_FALSE(enroll.out);
  // The command line wins over the environment; an empty variable is unset.
  enroll = at<AgentCommand, agent::Enroll>(
      ok({"agent", "enroll", "vector", "--token", "cli", "--out", "o.env", "--reuse", "--cert",
          "c", "--key", "k", "--root", "/tmp/r"},
         {{"KELVANE_ENROLLMENT_TOKEN", "env"}, {"KELVACTL_AGENT_URL", ""}}));
  EXPECT_EQ(enroll.token, "cli");
  EXPECT_FALSE(enroll.agent_url);
  EXPECT_TRUE(enroll.reuse);
  EXPECT_EQ(enroll.root, Path("/tmp/r"));
  auto refused = parse({"agent", "enroll", "telegraf"}, {{"KELVANE_ENROLLMENT_TOKEN", ""}});
  ASSERT_TRUE(std::holds_alternative<ParseExit>(refused));
}

TEST(RolloutAndPin, Records) {
  auto start = at<RolloutCommand, rollout::Start>(ok({"rollout", "start", "telegraf"}));
  EXPECT_EQ(start.kind, AgentKind::Telegraf);
  EXPECT_FALSE(start.to || start.policy);
  start = at<RolloutCommand, rollout::Start>(
      ok({"rollout", "start", "vector", "--to", "42", "--policy", "canary"}));
  EXPECT_EQ(start.to, 42);
  EXPECT_EQ(start.policy, "canary");
  EXPECT_EQ((at<RolloutCommand, rollout::Start>(
                 ok({"rollout", "start", "elastic-agent", "--to=9223372036854775807"})).to),
            INT64_MAX);
  auto pause = at<RolloutCommand, rollout::Pause>(
      ok({"rollout", "pause", "RO-17", "--reason", "two words"}));
  EXPECT_EQ(pause.ro, "RO-17");
  EXPECT_EQ(pause.reason, "two words");
  EXPECT_FALSE((at<RolloutCommand, rollout::Abort>(ok({"rollout", "abort", "3"})).reason));
  EXPECT_EQ((at<RolloutCommand, rollout::List>(ok({"rollout", "list", "--state", "running"})).state),
            "running");
  auto pin = at<PinCommand, pin::Create>(ok({"pin", "create", "--revision", "12", "--reason",
                                             "freeze", "--kind", "telegraf", "--kind", "vector",
                                             "--selector", "stage in (prod)"}));
  EXPECT_EQ(pin.revision, 12);
  EXPECT_EQ(pin.kind, (std::vector<AgentKind>{AgentKind::Telegraf, AgentKind::Vector}));
  EXPECT_EQ(pin.selector, "stage in (prod)");
  EXPECT_EQ((at<PinCommand, pin::Create>(ok({"pin", "create", "--revision", "1", "--reason", "r",
                                             "--kind", "vector", "--kind", "vector"})).kind),
            (std::vector<AgentKind>{AgentKind::Vector, AgentKind::Vector}));
  auto times = at<PinCommand, pin::Create>(ok({"pin", "create", "--revision", "1", "--reason", "r",
                                               "--from", "2026-01-01T00:00:00Z", "--until", "soon"}));
  EXPECT_EQ(times.until, "soon");
}

TEST(Secret, Records) {
  auto list = at<SecretCommand, secret::List>(ok({"secret", "list"}));
  EXPECT_FALSE(list.owner);
  EXPECT_FALSE(list.unset);
  for (const Args& args : {Args{"secret", "set", "db", "-m", "rotate"},
                           Args{"secret", "set", "db", "--message", "rotate"},
                           Args{"secret", "set", "--message=rotate", "db"}}) {
    auto set = at<SecretCommand, secret::Set>(ok(args));
    EXPECT_EQ(set.name, "db");
    EXPECT_EQ(set.message, "rotate");
    EXPECT_FALSE(set.from_file);
  }
  EXPECT_EQ((at<SecretCommand, secret::Disable>(ok({"secret", "disable", "s", "--", "-1"})).version),
            -1);
  EXPECT_EQ((at<SecretCommand, secret::Show>(ok({"secret", "show", ""})).name), "");
}

TEST(Journey, Records) {
  EXPECT_FALSE((at<JourneyCommand, journey::Runs>(ok({"journey", "runs", "n"})).all));
  auto chrome = at<JourneyCommand, journey::ImportChrome>(
      ok({"journey", "import-chrome", "login", "rec.json", "--selector", "((", "--interval", "x"}));
  EXPECT_EQ(chrome.file, Path("rec.json"));
  EXPECT_EQ(chrome.selector, "((");
  EXPECT_FALSE(chrome.owner);
  auto explore = [](const Args& args) {
    return std::get<journey::Explore>(at<JourneyCommand>(ok(args))).command;
  };
  auto start = std::get<explore::Start>(explore({"journey", "explore", "start"}));
  EXPECT_FALSE(start.url || start.app || start.journey || start.viewport);
  EXPECT_TRUE(start.allow.empty());
  start = std::get<explore::Start>(explore({"journey", "explore", "start", "https://x", "--allow",
                                            "a.example", "--allow", "*.b.example", "--viewport",
                                            "800x600"}));
  EXPECT_EQ(start.allow, (std::vector<std::string>{"a.example", "*.b.example"}));
  EXPECT_EQ(start.viewport, "800x600");
  start = std::get<explore::Start>(explore({"journey", "explore", "start", "--allow", "a,b"}));
  EXPECT_EQ(start.allow, (std::vector<std::string>{"a,b"}));
  start = std::get<explore::Start>(
      explore({"journey", "explore", "start", "--journey", "j.toml", "--app", "calc"}));
  EXPECT_EQ(start.app, "calc");
  auto doing = std::get<explore::Do>(
      explore({"journey", "explore", "do", "app.click()", "--file", "f.js"}));
  EXPECT_EQ(doing.script, "app.click()");
  EXPECT_TRUE(std::holds_alternative<explore::Pair>(explore({"journey", "explore", "pair"})));
}

TEST(Tools, Records) {
  auto vrl = at<VectorVrlArgs>(ok({"vector-vrl", "--program", "p.vrl", "a.json", "b.json"}));
  EXPECT_EQ(vrl.events, (std::vector<Path>{"a.json", "b.json"}));
  EXPECT_FALSE(vrl.version || vrl.time || vrl.timezone);
  auto mib = at<MibArgs>(ok({"mib", "IF-MIB"}));
  EXPECT_TRUE(mib.objects.empty());
  EXPECT_FALSE(mib.telegraf);
  EXPECT_EQ(mib.instance, "inputs.snmp");
  mib = at<MibArgs>(ok({"mib", "--object", "a,b", "--object", "c", "x", "--instance", "k", "y"}));
  EXPECT_EQ(mib.objects, (std::vector<std::string>{"a,b", "c"}));
  EXPECT_EQ(mib.files, (std::vector<Path>{"x", "y"}));
  EXPECT_EQ(mib.instance, "k");
  EXPECT_EQ(at<MibArgs>(ok({"mib", "--object", "a", "b"})).files, (std::vector<Path>{"b"}));
  auto parse_args = at<TelegrafParseArgs>(
      ok({"telegraf-parse", "--parser", "json_v2", "--config", "parser.toml", "a.json", "b.json"}));
  EXPECT_EQ(parse_args.parser, "json_v2");
  EXPECT_EQ(parse_args.samples, (std::vector<Path>{"a.json", "b.json"}));
  EXPECT_FALSE(parse_args.version || parse_args.metric_name || parse_args.time);
  auto telegraf = std::get<ImportTelegrafArgs>(at<ImportCommand>(ok({"import", "telegraf", "conf.d"})));
  EXPECT_EQ(telegraf.owner, "admins");
  EXPECT_EQ(telegraf.precedence, 400);
  EXPECT_EQ(telegraf.prefix, "layers/imported");
  EXPECT_FALSE(telegraf.selector);
  auto vector = std::get<ImportVectorArgs>(at<ImportCommand>(
      ok({"import", "vector", "--precedence=-5", "--owner", "", "v.yaml", "--prefix", "x"})));
  EXPECT_EQ(vector.path, Path("v.yaml"));
  EXPECT_EQ(vector.precedence, -5);
  EXPECT_EQ(vector.owner, "");
  auto search = at<CatalogCommand, catalog::Search>(ok({"catalog", "search", "cpu"}));
  EXPECT_EQ(search.kind, AgentKind::Telegraf);
  EXPECT_FALSE(search.version);
  auto show = at<CatalogCommand, catalog::Show>(ok({"catalog", "show", "vector", "cpu"}));
  EXPECT_EQ(show.kind, AgentKind::Vector);
  EXPECT_EQ(show.plugin, "cpu");
}

TEST(Admin, Records) {
  EXPECT_EQ((at<UserCommand, user::Add>(ok({"user", "add", ""})).username), "");
  auto update = at<TeamCommand, team::Update>(ok({"team", "update", "ops", "--display-name", "Operations"}));
  EXPECT_EQ(update.display_name, "Operations");
  EXPECT_FALSE(update.external_id);
  EXPECT_EQ((at<TeamCommand, team::Create>(ok({"team", "create", "ops", "--display-name", ""}))
                 .display_name),
            "");
  auto member = std::get<team::Member>(at<TeamCommand>(ok({"team", "member", "add", "ops", "ann"})));
  EXPECT_EQ(std::get<team_member::Add>(member.command).user, "ann");
  auto binding = at<RoleBindingCommand, role_binding::Create>(
      ok({"role-binding", "create", "--user", "ann", "--role", "viewer", "--tenant"}));
  EXPECT_EQ(binding.user, "ann");
  EXPECT_FALSE(binding.team || binding.owner || binding.selector);
  EXPECT_TRUE(binding.tenant);
  EXPECT_EQ((at<RoleBindingCommand, role_binding::Create>(
                 ok({"role-binding", "create", "--team", "t", "--role", "r", "--selector",
                     "stage in (a, b)"})).selector),
            "stage in (a, b)");
  EXPECT_FALSE((at<RoleBindingCommand, role_binding::Create>(
                    ok({"role-binding", "create", "--user", "u", "--role", "r"})).tenant));
  auto token = at<TokenCommand, token::Create>(
      ok({"token", "create", "ci", "--role", "a", "--role", "b,c", "--role", "d"}));
  EXPECT_EQ(token.roles, (std::vector<std::string>{"a", "b,c", "d"}));
  EXPECT_FALSE(token.service_account || token.expires);
  auto enroll = at<EnrollmentTokenCommand, enrollment_token::Create>(
      ok({"enrollment-token", "create", "edge", "--kind", "telegraf", "--label", "site=a",
          "--label", "rack=7", "--max-uses=-5"}));
  EXPECT_EQ(enroll.labels, (std::vector<std::string>{"site=a", "rack=7"}));
  EXPECT_EQ(enroll.max_uses, -5);
  EXPECT_FALSE(enroll.requires_approval);
  auto anchor = at<TrustAnchorCommand, trust_anchor::Create>(
      ok({"trust-anchor", "create", "--ca-file", "ca.pem", "corp"}));
  EXPECT_EQ(anchor.name, "corp");
  EXPECT_EQ(anchor.ca_file, Path("ca.pem"));
  auto zone = at<ZoneCommand, zone::Create>(ok({"zone", "create", "10.20.0.0/16", "site=berlin", "rack=4"}));
  EXPECT_EQ(zone.labels, (std::vector<std::string>{"site=berlin", "rack=4"}));
  auto sink = std::get<audit::Sink>(at<AuditCommand>(ok({"audit", "sink", "update", "sink-1", "./sink.json"})));
  EXPECT_EQ(std::get<audit_sink::Update>(sink.command).id, "sink-1");
  EXPECT_EQ((at<AuditCommand, audit::Events>(ok({"audit", "events", "--object", ""})).object), "");
  // A path need not be UTF-8.
  auto created = std::get<audit::Sink>(at<AuditCommand>(ok({"audit", "sink", "create", "\xff.json"})));
  EXPECT_EQ(std::get<audit_sink::Create>(created.command).file, Path("\xff.json"));
  auto tenant_update = std::get<platform::Tenant>(
      at<PlatformCommand>(ok({"platform", "tenant", "update", "acme", "patch.json"})));
  EXPECT_EQ(std::get<platform_tenant::Update>(tenant_update.command).tenant, "acme");
  auto audit_events = at<PlatformCommand, platform::Audit>(ok({"platform", "audit"}));
  EXPECT_FALSE(audit_events.tenant || audit_events.action);
}

}  // namespace
}  // namespace kl::grammar
