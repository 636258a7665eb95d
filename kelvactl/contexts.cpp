#include "kelvactl/contexts.hpp"

#include <curl/curl.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include <fmt/format.h>

#include "kl-commands/api/operation.hpp"
#include "kl-commands/api/request.hpp"
#include "kl-commands/output/page.hpp"
#include "kl-commands/output/print.hpp"
#include "kl-commands/output/table.hpp"
#include "kl-core/quote.hpp"
#include "kl-io/fs.hpp"

namespace kelvactl {
namespace {

namespace fs = std::filesystem;
using kl::core::JsonValue;
using kl::core::Result;

Result<fs::path> required_config_path(const Process& p) {
  auto path = config_path(p.env, p.cwd);
  if (!path) return kl::core::fail("cannot find the configuration file: set KELVACTL_CONFIG, XDG_CONFIG_HOME or HOME");
  return *path;
}

fs::path absolute_from(const Process& p, const std::string& file) {
  fs::path path(file);
  return path.is_absolute() ? path : p.cwd / path;
}

// A CA file must hold PEM certificates; anything else would only fail later
// as an unclear TLS error.
Result<std::string> read_ca_file(const fs::path& path) {
  constexpr std::size_t kMaxCaBytes = std::size_t{16} << 20;  // a bundle of roots is well below
  auto bytes = kl::output::with_reading_context(kl::io::read_file(path, kMaxCaBytes), path);
  if (!bytes) return bytes;
  if (bytes->find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
    return kl::core::fail(kl::output::reading_error(kl::core::Error("no PEM certificate in it"), path));
  }
  return bytes;
}

// The token at login: KELVACTL_TOKEN, else one line of standard input, read
// without echo after a prompt when it is a terminal.
Result<std::string> login_token(const Process& p) {
  if (auto t = p.env("KELVACTL_TOKEN")) return *t;
  std::string token;
  if (p.stdin_is_terminal && p.read_hidden) {
    auto line = p.read_hidden("API token: ");
    if (!line) return kl::core::fail(std::move(line).error().wrap("reading the token"));
    token = std::move(*line);
  } else {
    auto line = p.in->read_line();
    if (!line) return kl::core::fail(std::move(line).error().wrap("reading the token from standard input"));
    token = std::string(kl::output::strip_line_ending(line->value_or("")));
  }
  if (token.empty()) return kl::core::fail("no API token given (set KELVACTL_TOKEN or write it on standard input)");
  return token;
}

// Which context a command uses, and whether it was asked for by name.
std::optional<std::string> chosen_context(const Process& p, const std::optional<std::string>& flag,
                                          const Config& config) {
  if (flag) return flag;
  if (auto env = p.env("KELVACTL_CONTEXT")) return env;
  return config.current;
}

kl::core::Error unknown_context(const std::string& name, const fs::path& path) {
  return kl::core::Error::format("no context {} in {}", kl::core::quoted(name), path.string());
}

}  // namespace

Result<std::string> server_host_name(const std::string& server) {
  CURLU* url = curl_url();
  if (!url) return kl::core::fail("cannot parse URLs");
  std::string host;
  bool ok = curl_url_set(url, CURLUPART_URL, server.c_str(), 0) == CURLUE_OK;
  char* part = nullptr;
  if (ok && curl_url_get(url, CURLUPART_HOST, &part, 0) == CURLUE_OK && part) {
    host = part;
    curl_free(part);
  }
  curl_url_cleanup(url);
  if (host.empty()) return kl::core::failf("server {} is not a URL with a host name", kl::core::quoted(server));
  return host;
}

Result<std::string> check_server_url(std::string server) {
  const std::string typed = server;
  while (server.ends_with('/')) server.pop_back();
  if (!server.starts_with("http://") && !server.starts_with("https://")) {
    return kl::core::failf("server {} is not an http:// or https:// URL", kl::core::quoted(typed));
  }
  // Request paths are appended to the server URL, so it cannot end in a
  // query or a fragment.
  if (server.find_first_of("?#") != std::string::npos) {
    return kl::core::failf("server {} must not have a query or fragment", kl::core::quoted(typed));
  }
  return server;
}

namespace {

// KELVACTL_TEST_LOW_SPEED_SECONDS (whole seconds, 1 to 60) shortens the
// low-speed window so that tests of a stalled server need not wait a minute.
// It is for tests only: anything else, or a longer window, is ignored.
TransportSettings settings_from_environment(const Process& p) {
  TransportSettings s;
  if (auto window = p.env("KELVACTL_TEST_LOW_SPEED_SECONDS")) {
    long seconds = 0;
    const char* end = window->data() + window->size();
    const auto [at, ec] = std::from_chars(window->data(), end, seconds);
    if (ec == std::errc{} && at == end && seconds >= 1 && seconds <= kLowSpeedSeconds) s.low_speed_seconds = seconds;
  }
  return s;
}

}  // namespace

Result<TransportSettings> resolve_settings(const Process& p, const std::optional<std::string>& context_flag) {
  Config config;
  std::optional<fs::path> path = config_path(p.env, p.cwd);
  if (path) {
    auto loaded = load_config(*path);
    if (!loaded) return kl::core::fail(std::move(loaded).error());
    config = std::move(*loaded);
  }
  const Context* ctx = nullptr;
  if (auto name = chosen_context(p, context_flag, config)) {
    auto it = config.contexts.find(*name);
    if (it == config.contexts.end()) return kl::core::fail(unknown_context(*name, path.value_or("config.toml")));
    ctx = &it->second;
  }
  TransportSettings s = settings_from_environment(p);
  // An empty server or token in the file counts as unset, as in the environment.
  s.server = p.env("KELVACTL_SERVER");
  if (!s.server && ctx && !ctx->server.empty()) s.server = ctx->server;
  if (s.server) {
    auto checked = check_server_url(*s.server);
    if (!checked) return kl::core::fail(std::move(checked).error());
    s.server = std::move(*checked);
  }
  s.token = p.env("KELVACTL_TOKEN");
  if (!s.token && ctx && ctx->token && !ctx->token->empty()) s.token = ctx->token;
  std::optional<std::string> ca = p.env("KELVACTL_CA_CERT");
  if (!ca && ctx) ca = ctx->ca_cert;
  if (ca) {
    auto pem = read_ca_file(absolute_from(p, *ca));
    if (!pem) return kl::core::fail(std::move(pem).error());
    s.ca_pem = std::move(*pem);
  }
  return s;
}

kl::record::CommandResult run_login(const Process& p, const kl::grammar::LoginArgs& args, kl::record::Output& out) {
  auto checked = check_server_url(args.server);
  if (!checked) return kl::core::fail(std::move(checked).error());
  std::string server = std::move(*checked);
  std::string name;
  if (args.context) {
    name = *args.context;
    if (name.empty()) return kl::core::fail("the context name must not be empty");
  } else {
    auto host = server_host_name(server);
    if (!host) return kl::core::fail(std::move(host).error());
    name = std::move(*host);
  }
  auto path = required_config_path(p);
  if (!path) return kl::core::fail(std::move(path).error());
  auto config = load_config(*path);
  if (!config) return kl::core::fail(std::move(config).error());
  auto token = login_token(p);
  if (!token) return kl::core::fail(std::move(token).error());

  TransportSettings settings = settings_from_environment(p);
  settings.server = server;
  settings.token = *token;
  std::optional<std::string> ca = args.ca_cert;
  if (!ca) ca = p.env("KELVACTL_CA_CERT");
  std::optional<std::string> ca_path;
  if (ca) {
    ca_path = absolute_from(p, *ca).lexically_normal().string();
    auto pem = read_ca_file(*ca_path);
    if (!pem) return kl::core::fail(std::move(pem).error());
    settings.ca_pem = std::move(*pem);
  }
  auto transport = HttpTransport::create(settings);
  if (!transport) return kl::core::fail(std::move(transport).error());
  out.client = std::shared_ptr<HttpTransport>(std::move(*transport));
  // One authenticated request proves server, CA and token before anything is stored.
  if (auto tenant = kl::api::api_get_json(out, "/api/v1/tenant"); !tenant) {
    return kl::core::fail(std::move(tenant).error());
  }
  config->contexts[name] = Context{server, *token, ca_path};
  config->current = name;
  if (auto saved = save_config(*path, *config); !saved) return kl::core::fail(std::move(saved).error());
  auto printed = kl::api::print_result(out, JsonValue{{"context", name}, {"server", server}},
                                       fmt::format("logged in to {} as context {}", server, name));
  if (!printed) return kl::core::fail(std::move(printed).error());
  return 0;
}

namespace {

JsonValue context_json(const std::string& name, const Context& ctx) {
  JsonValue v{{"name", name}, {"server", ctx.server}};
  v["ca_cert"] = ctx.ca_cert ? JsonValue(*ctx.ca_cert) : JsonValue(nullptr);
  return v;
}

kl::record::CommandResult context_list(const Config& config, const kl::record::Output& out) {
  Result<void> printed;
  if (out.json) {
    JsonValue list = JsonValue::array();
    for (const auto& [name, ctx] : config.contexts) list.push_back(context_json(name, ctx));
    JsonValue doc{{"contexts", list}};
    doc["current"] = config.current ? JsonValue(*config.current) : JsonValue(nullptr);
    printed = kl::output::print_json(out, doc);
  } else if (config.contexts.empty()) {
    kl::output::print_stderr_line(out, "no contexts (run `kelvactl login SERVER` first)");
  } else {
    std::vector<std::vector<std::string>> rows;
    for (const auto& [name, ctx] : config.contexts) {
      rows.push_back({config.current == name ? "*" : "", name, ctx.server});
    }
    printed = kl::output::print_table(out, {"CURRENT", "NAME", "SERVER"}, rows);
  }
  if (!printed) return kl::core::fail(std::move(printed).error());
  return 0;
}

kl::record::CommandResult context_show(const std::string& name, const Context& ctx, const kl::record::Output& out) {
  Result<void> printed;
  if (out.json) {
    printed = kl::output::print_json(out, context_json(name, ctx));
  } else {
    std::vector<kl::output::DetailLine> lines{{"NAME", name}, {"SERVER", ctx.server}};
    if (ctx.ca_cert) lines.push_back({"CA CERT", *ctx.ca_cert});
    lines.push_back({"TOKEN", ctx.token ? "set" : "not set"});
    printed = kl::output::Page(out).details(lines).finish();
  }
  if (!printed) return kl::core::fail(std::move(printed).error());
  return 0;
}

}  // namespace

kl::record::CommandResult run_context(const Process& p, const kl::grammar::ContextCommand& command,
                                   const std::optional<std::string>& context_flag, const kl::record::Output& out) {
  auto path = required_config_path(p);
  if (!path) return kl::core::fail(std::move(path).error());
  auto loaded = load_config(*path);
  if (!loaded) return kl::core::fail(std::move(loaded).error());
  Config config = std::move(*loaded);

  if (std::holds_alternative<kl::grammar::ContextList>(command)) return context_list(config, out);
  if (std::holds_alternative<kl::grammar::ContextShow>(command)) {
    auto name = chosen_context(p, context_flag, config);
    if (!name) return kl::core::fail("no current context (run `kelvactl login SERVER` or `kelvactl context use NAME`)");
    auto it = config.contexts.find(*name);
    if (it == config.contexts.end()) return kl::core::fail(unknown_context(*name, *path));
    return context_show(*name, it->second, out);
  }
  std::string message;
  if (const auto* use = std::get_if<kl::grammar::ContextUse>(&command)) {
    if (!config.contexts.contains(use->name)) return kl::core::fail(unknown_context(use->name, *path));
    config.current = use->name;
    message = fmt::format("switched to context {}", use->name);
  } else {
    const auto& remove = std::get<kl::grammar::ContextRemove>(command);
    if (config.contexts.erase(remove.name) == 0) return kl::core::fail(unknown_context(remove.name, *path));
    if (config.current == remove.name) config.current.reset();
    message = fmt::format("removed context {}", remove.name);
  }
  if (auto saved = save_config(*path, config); !saved) return kl::core::fail(std::move(saved).error());
  auto printed = kl::api::print_result(out, nullptr, message);
  if (!printed) return kl::core::fail(std::move(printed).error());
  return 0;
}

}  // namespace kelvactl
