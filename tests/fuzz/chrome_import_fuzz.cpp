// libFuzzer target over Chrome recorder exports turned into Journey documents:
// whatever the recording, an import either fails with its error or gives a
// document that validates and is its own canonical form, whose comment lines
// hold no character that ends a line comment, and whose typed values point at
// fill lines. Text that is not JSON goes to the URL parser instead: the URL it
// gives reads back to the same host, port and path.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "kl-commands/api/request.hpp"
#include "kl-core/json.hpp"
#include "kl-core/url.hpp"
#include "kl-journey/import.hpp"
#include "kl-spec/file.hpp"
#include "tests/fuzz/fuzz_input.hpp"

namespace {

using kl::core::JsonValue;

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string_view::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

void check_import(const JsonValue& recording) {
  auto imported = kl::journey::import_chrome_recording({"fuzz", "team", std::nullopt, std::nullopt}, recording);
  if (!imported) {
    if (imported.error().text().empty()) std::abort();
    return;
  }
  auto valid = kl::spec::validate_spec_file(imported->path, imported->content);
  if (!valid || valid->canonical != imported->content) std::abort();
  const auto* journey = std::get_if<kl::spec::Journey>(&valid->object.spec);
  if (!journey || !journey->browser) std::abort();
  const auto lines = lines_of(journey->script);
  for (std::string_view line : lines) {
    if (!line.starts_with("//")) continue;
    if (line.find('\r') != std::string_view::npos || line.find("\xe2\x80\xa8") != std::string_view::npos ||
        line.find("\xe2\x80\xa9") != std::string_view::npos) {
      std::abort();
    }
  }
  for (const auto& typed : imported->typed_values) {
    if (typed.line == 0 || typed.line > lines.size() || !lines[typed.line - 1].starts_with("app.fill(")) std::abort();
  }
}

void check_url(std::string_view text) {
  const auto url = kl::core::parse_url(text);
  if (!url) return;
  const bool opaque = url->opaque_path;
  if (!opaque && !url->path.empty() && url->path.front() != '/') std::abort();
  if (url->scheme == "file" || !url->host || opaque) return;
  std::string again = url->scheme + "://" + *url->host;
  if (url->port) again += ":" + std::to_string(*url->port);
  again += url->path;
  const auto reread = kl::core::parse_url(again);
  if (!reread || reread->host != url->host || reread->port != url->port || reread->path != url->path) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = kl::fuzz::as_text(data, size);
  // The same bound as the command: the JSON writers recurse.
  if (kl::api::json_nesting_depth(text) > kl::api::kMaxAnswerDepth) return 0;
  JsonValue recording;
  try {
    recording = JsonValue::parse(text);
  } catch (const JsonValue::exception&) {
    check_url(text);
    return 0;
  }
  check_import(recording);
  return 0;
}
