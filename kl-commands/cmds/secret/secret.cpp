#include "kl-commands/cmds/secret/secret.hpp"

#include <openssl/crypto.h>

#include <fmt/format.h>

#include "kl-commands/api/encode.hpp"
#include "kl-commands/api/listing.hpp"
#include "kl-commands/api/request.hpp"
#include "kl-commands/cmds/input.hpp"
#include "kl-commands/cmds/secret/views.hpp"
#include "kl-commands/output/print.hpp"
#include "kl-commands/output/terminal.hpp"
#include "kl-core/json_util.hpp"

namespace kl::cmds::secret {

namespace g = grammar::secret;
using record::CommandResult;
using record::done;
using record::Output;
using core::JsonValue;

namespace {

// Overwrites a copy of the secret value once the command is done with it.
class Wiped {
 public:
  explicit Wiped(std::string& text) : text_(text) {}
  Wiped(const Wiped&) = delete;
  Wiped& operator=(const Wiped&) = delete;
  ~Wiped() { OPENSSL_cleanse(text_.data(), text_.size()); }

 private:
  std::string& text_;
};

// "/api/v1/secrets/{name}" with the name as one encoded path segment.
core::Result<std::string> secret_path(std::string_view name) {
  auto segment = api::encode_path_segment(name);
  if (!segment) return std::unexpected(std::move(segment).error());
  return "/api/v1/secrets/" + *segment;
}

// The value as it arrives: a file whole, or standard input to its end, with
// echo off and after a prompt when it is a terminal.
core::Result<std::string> read_value(const Output& out, const g::Set& a) {
  if (a.from_file) return read_file_bytes(out.cwd / *a.from_file);
  if (!out.stdin_is_terminal) return out.in->read_all();
  output::print_stderr_line(out, output::for_stderr(out, fmt::format("value of {} (end with Ctrl-D):", a.name)));
  return out.in->read_all_hidden();
}

struct Run {
  const Output& out;

  CommandResult operator()(const g::List& a) const {
    auto listing = api::api_get_first_page(
        out, api::path_with_query("/api/v1/secrets",
                                  {{"owner", a.owner}, {"unset", a.unset ? std::optional<std::string>("true") : std::nullopt}}));
    if (!listing) return std::unexpected(std::move(listing).error());
    return done(print_secrets(out, *listing));
  }

  CommandResult operator()(const g::Show& a) const {
    auto path = secret_path(a.name);
    if (!path) return std::unexpected(std::move(path).error());
    auto secret = api::api_get_json(out, *path);
    if (!secret) return std::unexpected(std::move(secret).error());
    return done(print_secret(out, *secret));
  }

  // The value is read, checked and sent in one request, and every copy this
  // command holds is overwritten before it returns. A file is sent exactly
  // as read; from standard input one trailing line ending is dropped. The
  // name is checked first, so nothing is read for a path that cannot be
  // built.
  CommandResult operator()(const g::Set& a) const {
    auto path = secret_path(a.name);
    if (!path) return std::unexpected(std::move(path).error());
    auto read = read_value(out, a);
    if (!read) return std::unexpected(std::move(read).error());
    Wiped wipe_read(*read);
    const std::string shown = a.from_file ? output::path_display_text(out.cwd / *a.from_file) : std::string();
    if (auto text = check_utf8_text(*read, shown); !text) return std::unexpected(std::move(text).error());
    std::string_view value = a.from_file ? std::string_view(*read) : output::strip_line_ending(*read);
    if (value.empty()) return core::fail("empty secret value");

    JsonValue body = {{"comment", core::text_or_null(a.message)}, {"value", ""}};
    std::string& sent_value = body["value"].get_ref<std::string&>();
    sent_value.assign(value);
    Wiped wipe_body(sent_value);
    auto written = api::api_post_json(out, *path + "/versions", body);
    if (!written) return std::unexpected(std::move(written).error());
    return done(print_secret_written(out, *written, a.name));
  }

  CommandResult operator()(const g::Disable& a) const {
    auto path = secret_path(a.name);
    if (!path) return std::unexpected(std::move(path).error());
    auto answer = api::api_post_json(out, fmt::format("{}/versions/{}/disable", *path, a.version), JsonValue::object());
    if (!answer) return std::unexpected(std::move(answer).error());
    if (out.json) return done(output::print_json(out, *answer));
    return done(output::print_stdout_line(out, output::for_stdout(out, fmt::format("{}: version {} disabled", a.name,
                                                                                   a.version))));
  }

  CommandResult operator()(const g::Deliveries& a) const {
    auto path = secret_path(a.name);
    if (!path) return std::unexpected(std::move(path).error());
    return done(api::print_all_pages(out, *path + "/deliveries", secret_delivery_table()));
  }
};

}  // namespace

CommandResult run_secret(const grammar::SecretCommand& args, const Output& out) {
  return std::visit(Run{out}, args);
}

}  // namespace kl::cmds::secret
