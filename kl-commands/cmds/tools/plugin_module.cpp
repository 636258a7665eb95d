#include "kl-commands/cmds/tools/plugin_module.hpp"

#include <fmt/format.h>

#include "kl-commands/api/encode.hpp"
#include "kl-commands/api/request.hpp"
#include "kl-commands/output/print.hpp"
#include "kl-commands/output/terminal.hpp"
#include "kl-core/json_util.hpp"
#include "kl-core/quote.hpp"
#include "kl-core/utf8.hpp"
#include "kl-io/fs.hpp"
#include "kl-wasm/module_key.hpp"

namespace kl::cmds::tools {
namespace {

namespace fs = std::filesystem;

// A pointer file holds 64 hex digits and a line feed; anything much longer
// cannot be one.
constexpr std::size_t kPointerFileLimit = 4096;

bool is_sha256_hex(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// The module file the pointer file names, and its digest.
struct CachedCopy {
  std::string digest;
  fs::path file;
};

// A pointer counts only when its trimmed text is a digest as this program
// writes it (64 lower-case hex digits) and the module file it names is a
// regular file; a damaged pointer could otherwise name another path or break
// the header line it is sent in.
std::optional<CachedCopy> cached_copy(const fs::path& dir, const fs::path& pointer) {
  auto text = io::read_file(pointer, kPointerFileLimit);
  if (!text || !core::is_valid_utf8(*text)) return std::nullopt;
  const std::string_view digest = core::trim_white_space(*text);
  if (!is_sha256_hex(digest)) return std::nullopt;
  fs::path file = dir / (std::string(digest) + ".wasm");
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return std::nullopt;
  return CachedCopy{std::string(digest), std::move(file)};
}

// The cached module's bytes when they still match their digest.
core::Result<std::optional<std::string>> matching_bytes(const CachedCopy& cached) {
  auto bytes = io::read_file(cached.file);
  if (!bytes) return core::fail(std::move(bytes).error());
  if (sha256_hex(*bytes) != cached.digest) return std::optional<std::string>();
  return std::optional<std::string>(std::move(*bytes));
}

// Stores a fresh module under its digest, then points the pointer file at it.
core::Result<std::string> store_module(const fs::path& dir, const fs::path& pointer, std::string body) {
  const std::string digest = sha256_hex(body);
  if (auto written = io::write_file_atomic(dir / (digest + ".wasm"), body); !written) {
    return core::fail(std::move(written).error());
  }
  if (auto written = io::write_file_atomic(pointer, digest + "\n"); !written) {
    return core::fail(std::move(written).error());
  }
  return body;
}

std::string pointer_file_name(std::string_view kind, std::string_view version, std::string_view module) {
  std::string name = fmt::format("{}-{}-{}.sha256", kind, version, module);
  // Only the version can hold separators; the request path encodes them.
  for (std::size_t k = kind.size() + 1; k < kind.size() + 1 + version.size(); ++k) {
    if (name[k] == '/' || name[k] == '\\') name[k] = '_';
  }
  return name;
}

}  // namespace

std::optional<std::pair<std::int64_t, std::string>> read_version_count(const core::JsonValue& group) {
  const std::string* version = core::json_string_member(core::json_member_or_null(group, "key"), "version");
  if (!version || version->empty()) return std::nullopt;
  const core::JsonValue* count = core::json_member(group, "count");
  return std::pair{count ? core::json_i64(*count).value_or(0) : 0, *version};
}

void max_version_count(std::optional<std::pair<std::int64_t, std::string>>& best,
                       std::pair<std::int64_t, std::string> pair) {
  if (!best || pair.first > best->first || (pair.first == best->first && pair.second >= best->second)) {
    best = std::move(pair);
  }
}

core::Result<std::string> most_common_agent_version(const record::Output& out, std::string_view kind) {
  auto summary = api::api_get_json(out, fmt::format("/api/v1/agents/summary?kind={}&group_by=version", kind));
  if (!summary) return core::fail(std::move(summary).error());
  std::optional<std::pair<std::int64_t, std::string>> best;
  const core::JsonValue* groups = core::json_member(*summary, "groups");
  if (groups && groups->is_array()) {
    for (const core::JsonValue& group : *groups) {
      if (auto pair = read_version_count(group)) max_version_count(best, std::move(*pair));
    }
  }
  if (!best) return core::failf("no {} agents to take the version from; give --version", kind);
  return std::move(best->second);
}

std::string sha256_hex(std::string_view bytes) {
  return wasm::sha256_digest({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}).hex();
}

fs::path module_dir(const record::Output& out) { return out.cache_dir / "wasm"; }
fs::path compiled_dir(const record::Output& out) { return module_dir(out) / "compiled"; }

core::Result<std::string> fetch_plugin_module(std::string_view kind, std::string_view version,
                                              std::string_view module, const record::Output& out) {
  // A version from a summary answer may hold anything; a NUL cannot be part
  // of a file name.
  if (version.find('\0') != std::string_view::npos) {
    return core::failf("version {} cannot name a cache file", core::quoted(version));
  }
  auto encoded_version = api::encode_path_segment(version);
  if (!encoded_version) return core::fail(std::move(encoded_version).error());
  auto encoded_module = api::encode_path_segment(module);
  if (!encoded_module) return core::fail(std::move(encoded_module).error());
  const std::string path = fmt::format("/api/v1/catalog/{}/{}/wasm/{}", kind, *encoded_version, *encoded_module);

  const fs::path dir = module_dir(out);
  if (auto made = io::create_private_dir_all(dir); !made) return core::fail(std::move(made).error());
  const fs::path pointer = dir / pointer_file_name(kind, version, module);
  const std::optional<CachedCopy> cached = cached_copy(dir, pointer);

  record::ApiRequest request = api::api_request_new(record::HttpMethod::Get, path);
  if (cached) request = api::api_request_header(std::move(request), "if-none-match", "\"" + cached->digest + "\"");
  auto first = api::send_with_retry(out, std::move(request));

  if (!first) {
    if (!cached) return core::fail(std::move(first).error());
    auto bytes = matching_bytes(*cached);
    if (!bytes) return core::fail(std::move(bytes).error());
    if (!*bytes) {
      return core::failf("cached module {} does not match its digest; cannot reach the server ({})",
                         output::path_display_text(cached->file), first.error().message());
    }
    output::print_stderr_line(
        out, fmt::format("offline ({}); using the cached module", output::for_stderr(out, first.error().message())));
    return std::move(**bytes);
  }

  if (first->status == 304) {
    if (cached) {
      auto bytes = matching_bytes(*cached);
      if (!bytes) return core::fail(std::move(bytes).error());
      if (*bytes) return std::move(**bytes);
    }
  } else if (first->status >= 200 && first->status <= 299) {
    return store_module(dir, pointer, std::move(first->body));
  }

  // A stale or missing copy after 304, or a refusal: ask again without
  // condition, so that a refusal is reported from the server's own answer.
  auto again = api::send_checked(out, api::api_request_new(record::HttpMethod::Get, path));
  if (!again) return core::fail(std::move(again).error());
  if (first->status != 304) return core::failf("HTTP {}", first->status);
  return store_module(dir, pointer, std::move(again->body));
}

}  // namespace kl::cmds::tools
