#include "kelvactl/run.hpp"

#include "kelvactl/contexts.hpp"
#include "kl-commands/cmds/run_command.hpp"
#include "kl-commands/grammar/cli.hpp"
#include "kl-commands/output/print.hpp"
#include "kl-commands/output/terminal.hpp"
#include "kl-commands/record/api_error.hpp"
#include "kl-core/diagnostic_json.hpp"

namespace kelvactl {
namespace {

namespace fs = std::filesystem;

kl::record::Output make_output(const Process& p, const kl::grammar::Global& global) {
  kl::record::Output out;
  out.cwd = p.cwd;
  out.cache_dir = cache_dir(p.env, p.cwd);
  out.poll_interval = p.poll_interval;
  out.out = p.out;
  out.err = p.err;
  out.in = p.in;
  out.stdin_is_terminal = p.stdin_is_terminal;
  out.stdout_is_terminal = p.stdout_is_terminal;
  out.stderr_is_terminal = p.stderr_is_terminal;
  out.stdout_closed = p.stdout_closed;
  out.json = global.output == kl::grammar::OutputFormat::Json;
  out.no_wait = global.no_wait;
  out.sleep = p.sleep;
  return out;
}

// A help page is laid out for the terminal it goes to, and for a fixed
// width anywhere else.
int print_parse_exit(const Process& p, const kl::grammar::ParseExit& exit) {
  std::string text = exit.text_for(exit.to_stdout ? p.stdout_columns : p.stderr_columns);
  if (!text.empty() && !text.ends_with('\n')) text += '\n';
  kl::io::Writer* w = exit.to_stdout ? p.out : p.err;
  // Nothing else can be done when the help itself cannot be written.
  if (!w->write_all(text) && exit.exit_code == 0) return 1;
  return exit.exit_code;
}

kl::record::CommandResult run_other(const Process& p, const kl::grammar::Cli& cli, kl::record::Output& out) {
  auto settings = resolve_settings(p, cli.global.context);
  if (!settings) return kl::core::fail(std::move(settings).error());
  auto transport = HttpTransport::create(std::move(*settings));
  if (!transport) return kl::core::fail(std::move(transport).error());
  out.client = std::shared_ptr<HttpTransport>(std::move(*transport));
  return kl::cmds::run_command(cli.command, out);
}

// A terminal gets a huge API error detail cut; pipes get it whole (and -o
// json the whole body first).
std::string shown_error_text(const kl::record::Output& out, const kl::core::Error& error,
                             const kl::record::ApiError* api_error) {
  if (!out.stderr_is_terminal || api_error == nullptr || !api_error->detail ||
      api_error->detail->size() <= kl::output::kMaxTerminalTextBytes) {
    return error.text();
  }
  kl::record::ApiError shortened = *api_error;
  shortened.detail = kl::output::cut_for_terminal(*api_error->detail);
  const std::string whole = api_error->text();
  std::string text;
  for (const std::string& message : error.chain()) {
    if (!text.empty()) text += ": ";
    text += message == whole ? shortened.text() : message;
  }
  return text;
}

}  // namespace

fs::path cache_dir(const EnvLookup& env, const fs::path& cwd) {
  if (auto xdg = env("XDG_CACHE_HOME"); xdg && fs::path(*xdg).is_absolute()) return fs::path(*xdg) / "kelvactl";
  if (auto home = env("HOME")) return fs::path(*home) / ".cache" / "kelvactl";
  return cwd / ".cache" / "kelvactl";
}

void report_error(const kl::record::Output& out, const kl::core::Error& error) {
  const auto* api_error = error.payload<kl::record::ApiError>();
  if (out.json && api_error && !api_error->body.is_null()) {
    (void)kl::output::print_json(out, api_error->body);
  }
  // The message holds server and file text (an API error's detail, a path
  // from an archive): on a terminal it cannot break the line or send
  // control sequences, and a huge detail is cut.
  std::string text = "error: " + kl::output::for_stderr(out, shown_error_text(out, error, api_error)) + "\n";
  if (api_error) {
    for (const auto& d : api_error->diagnostics) {
      text += "  " + kl::output::for_stderr(out, kl::core::format_diagnostic(d)) + "\n";
    }
  }
  (void)out.err->write_all(text);  // standard error is the last place to report to
}

int run_cli(const Process& p) {
  // Options with environment fallbacks read the run's environment, not the process's.
  const kl::grammar::EnvLookup env = [&p](const std::string& name) { return p.env(name.c_str()); };
  auto parsed = kl::grammar::parse_cli(p.args, env);
  if (const auto* exit = std::get_if<kl::grammar::ParseExit>(&parsed)) return print_parse_exit(p, *exit);
  const auto& cli = std::get<kl::grammar::Cli>(parsed);
  kl::record::Output out = make_output(p, cli.global);

  kl::record::CommandResult result;
  if (const auto* login = std::get_if<kl::grammar::LoginArgs>(&cli.command)) {
    // "login --context NAME" may reach the run as the global option.
    kl::grammar::LoginArgs args = *login;
    if (!args.context) args.context = cli.global.context;
    result = run_login(p, args, out);
  } else if (const auto* context = std::get_if<kl::grammar::ContextCommand>(&cli.command)) {
    result = run_context(p, *context, cli.global.context, out);
  } else {
    result = run_other(p, cli, out);
  }
  if (!result) {
    report_error(out, result.error());
    return kl::output::exit_code(result.error());
  }
  return *result;
}

}  // namespace kelvactl
