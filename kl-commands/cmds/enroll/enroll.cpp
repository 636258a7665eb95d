#include "kl-commands/cmds/enroll/enroll.hpp"

#include <climits>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "kl-io/fs.hpp"
#include "kl-commands/api/hosts.hpp"
#include "kl-commands/api/request.hpp"
#include "kl-commands/cmds/enroll/enroll_files.hpp"
#include "kl-commands/cmds/input.hpp"
#include "kl-commands/grammar/cli.hpp"
#include "kl-commands/merge3/line_diff.hpp"
#include "kl-commands/grammar/values.hpp"
#include "kl-commands/output/print.hpp"
#include "kl-commands/output/terminal.hpp"
#include "kl-core/json_util.hpp"
#include "kl-core/utf8.hpp"

namespace kl::cmds::enroll {
namespace {

namespace fs = std::filesystem;
using record::CommandResult;
using core::JsonValue;
using grammar::EnrollKind;

// The system and processor this program was built for, as the agent listener
// records them: "linux", and the architecture's usual lower-case name.
constexpr std::string_view kOs = "linux";
#if defined(__x86_64__)
constexpr std::string_view kArch = "x86_64";
#elif defined(__aarch64__)
constexpr std::string_view kArch = "aarch64";
#elif defined(__i386__)
constexpr std::string_view kArch = "x86";
#elif defined(__arm__)
constexpr std::string_view kArch = "arm";
#elif defined(__riscv) && __riscv_xlen == 64
constexpr std::string_view kArch = "riscv64";
#elif defined(__powerpc64__)
constexpr std::string_view kArch = "powerpc64";
#elif defined(__s390x__)
constexpr std::string_view kArch = "s390x";
#else
constexpr std::string_view kArch = "unknown";
#endif

bool holds_line_break(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// A string member ("" when missing or no string) that must be one line.
core::Result<std::string> one_line_member(const JsonValue& answer, std::string_view name) {
  std::string text = core::json_string_or_empty(answer, name);
  if (holds_line_break(text)) return core::failf("the enrollment response's {} holds a line break", name);
  return text;
}

// When the system cannot say, the user can: --hostname.
core::Result<std::string> host_name(const grammar::EnrollArgs& args) {
  if (args.hostname) return *args.hostname;
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name) != 0) {
    return core::failf("cannot read this machine's host name: {}; give --hostname", io::os_error_text(errno));
  }
  name[HOST_NAME_MAX] = '\0';
  return core::utf8_lossy(name);
}

// --agent-url as given, else the default listener of the configured server.
core::Result<std::string> agent_url(const record::Output& out, const grammar::EnrollArgs& args) {
  if (args.agent_url) return *args.agent_url;
  std::optional<std::string> server = out.client ? out.client->server_url() : std::nullopt;
  if (!server) return core::fail("no agent URL: give --agent-url or log in");
  return api::agent_url_from_server(*server);
}

std::optional<record::ClientIdentity> identity(const record::Output& out, const grammar::EnrollArgs& args) {
  if (!args.cert || !args.key) return std::nullopt;
  return record::ClientIdentity{(out.cwd / *args.cert).string(), (out.cwd / *args.key).string()};
}

std::string kind_path(EnrollKind kind, std::string_view what) {
  return fmt::format("/agent/v1/{}/{}", grammar::enroll_kind_as_str(kind), what);
}

// With --reuse: whether the credential of the --out file is still accepted,
// in which case the file is kept and nothing is enrolled. Every status but
// 401 keeps it: an outage of the listener must neither spend a one-use token
// nor fail a container start.
core::Result<bool> kept_enrollment(const record::Output& out, const grammar::EnrollArgs& args, std::string_view host,
                                   const std::string& url) {
  const fs::path path = out.cwd / *args.out;
  auto text = read_file_text(path);
  if (!text) return false;
  if (args.agent == EnrollKind::Helper) return core::fail("--reuse supports telegraf and vector");
  std::optional<std::string> credential = kept_credential(args.agent, *text);
  if (!credential || credential->empty()) return false;
  record::ApiRequest probe = api::api_request_new(record::HttpMethod::Get, kind_path(args.agent, "config"));
  probe.target = url;
  probe.identity = identity(out, args);
  probe = api::api_request_header(std::move(probe), "authorization", "Bearer " + *credential);
  auto response = api::send_with_retry(out, std::move(probe));
  if (!response) return core::fail(std::move(response).error());
  if (response->status == 401) return false;
  auto printed =
      output::print_stdout_line(out, fmt::format("{} is still enrolled; kept {}", host, output::path_display_text(path)));
  if (!printed) return core::fail(std::move(printed).error());
  return true;
}

JsonValue enroll_body(const record::Output& out, const grammar::EnrollArgs& args, const std::string& host) {
  JsonValue body{{"arch", kArch}, {"hostname", host}, {"os", kOs}};
  switch (args.agent) {
    case EnrollKind::Telegraf:
      body["tls_cert"] = core::text_or_null(absolute_path_text(out.cwd, args.cert));
      body["tls_key"] = core::text_or_null(absolute_path_text(out.cwd, args.key));
      break;
    case EnrollKind::Vector:
      body["ca_file"] = core::text_or_null(args.ca_file);
      break;
    case EnrollKind::Helper:
      body["version"] = grammar::kVersion;
      break;
  }
  return body;
}

core::Result<JsonValue> enroll(const record::Output& out, const grammar::EnrollArgs& args, const std::string& host,
                               const std::string& url) {
  record::ApiRequest request = api::api_request_new(record::HttpMethod::Post, kind_path(args.agent, "enroll"));
  request.target = url;
  request.identity = identity(out, args);
  request = api::set_json_body(std::move(request), enroll_body(out, args, host));
  request = api::api_request_header(std::move(request), "authorization", "Bearer " + args.token);
  request = api::api_request_header_str(std::move(request), "accept", "application/json");
  auto response = api::send_checked(out, request);
  if (!response) return core::fail(std::move(response).error());
  return api::parse_json_answer(request, response->body);
}

}  // namespace

core::Result<std::string> telegraf_env_text(const JsonValue& answer) {
  if (const std::string* env = core::json_string_member(answer, "env")) return *env;
  auto token = one_line_member(answer, "token");
  if (!token) return token;
  auto instance = one_line_member(answer, "instance_id");
  if (!instance) return instance;
  return fmt::format("TELEGRAF_CONTROLLER_TOKEN={}\nKELVANE_INSTANCE_ID={}\n", *token, *instance);
}

core::Result<std::string> helper_env_text(const JsonValue& answer, std::string_view agent_url) {
  if (holds_line_break(agent_url)) return core::fail("the agent URL holds a line break");
  auto token = one_line_member(answer, "token");
  if (!token) return token;
  auto instance = one_line_member(answer, "instance_id");
  if (!instance) return instance;
  return fmt::format("KELVANE_SERVER_URL={}\nKELVANE_HELPER_TOKEN={}\nKELVANE_INSTANCE_ID={}\n", agent_url, *token,
                     *instance);
}

std::optional<std::string> absolute_path_text(const fs::path& cwd, const std::optional<fs::path>& path) {
  if (!path) return std::nullopt;
  return output::path_display_text((cwd / *path).lexically_normal());
}

std::optional<std::string> kept_credential(EnrollKind kind, std::string_view text) {
  constexpr std::string_view kTelegraf = "TELEGRAF_CONTROLLER_TOKEN=";
  constexpr std::string_view kVector = "Authorization = \"Bearer ";
  if (kind == EnrollKind::Helper) return std::nullopt;
  for (std::string_view line : merge3::split_lines_lf(text)) {
    line = output::strip_line_ending(line);
    if (kind == EnrollKind::Telegraf) {
      if (line.starts_with(kTelegraf)) return std::string(core::trim_white_space(line.substr(kTelegraf.size())));
      continue;
    }
    line = core::trim_white_space(line);
    if (!line.starts_with(kVector)) continue;
    line.remove_prefix(kVector.size());
    while (line.ends_with('"')) line.remove_suffix(1);
    return std::string(line);
  }
  return std::nullopt;
}

CommandResult run_agent_enroll(const record::Output& out, const grammar::EnrollArgs& args) {
  // Without --out the credential goes to standard output only.
  if (args.agent != EnrollKind::Vector && !args.out) {
    if (auto open = output::require_stdout_for_token(out); !open) return core::fail(std::move(open).error());
  }
  // Refused before the probe too: it would read the credential through the link.
  if (args.out) {
    if (auto target = refuse_link(out.cwd / *args.out); !target) return core::fail(std::move(target).error());
  }
  auto host = host_name(args);
  if (!host) return core::fail(std::move(host).error());
  auto url = agent_url(out, args);
  if (!url) return core::fail(std::move(url).error());
  // The helper writes the URL into its environment file: refuse a broken one
  // before the token is spent.
  if (args.agent == EnrollKind::Helper && holds_line_break(*url)) return core::fail("the agent URL holds a line break");
  if (args.reuse && args.out) {
    auto kept = kept_enrollment(out, args, *host, *url);
    if (!kept) return core::fail(std::move(kept).error());
    if (*kept) return 0;
  }
  std::optional<VectorPlan> plan;
  if (args.agent == EnrollKind::Vector && !args.out) {
    auto planned = plan_vector_enrollment(out, args);
    if (!planned) return core::fail(std::move(planned).error());
    plan = std::move(*planned);
  }
  auto answer = enroll(out, args, *host, *url);
  if (!answer) return core::fail(std::move(answer).error());
  if (args.agent == EnrollKind::Vector) return write_vector_enrollment(out, args, plan ? &*plan : nullptr, *answer, *host);

  auto env = args.agent == EnrollKind::Telegraf ? telegraf_env_text(*answer) : helper_env_text(*answer, *url);
  if (!env) return core::fail(std::move(env).error());
  if (!args.out) {
    auto printed = output::print_stdout(out, output::for_stdout(out, *env, output::TerminalText::block));
    if (!printed) return core::fail(std::move(printed).error());
    return 0;
  }
  const fs::path path = out.cwd / *args.out;
  if (auto w = write_file_creating_dirs(path, *env, io::AtomicWriteOptions::credential_file()); !w) {
    return core::fail(std::move(w).error());
  }
  const std::string message = enrolled_line(out, *answer, *host, output::path_display_text(path));
  if (auto printed = output::print_message_or_response(out, *answer, message); !printed) {
    return core::fail(std::move(printed).error());
  }
  return 0;
}

}  // namespace kl::cmds::enroll
