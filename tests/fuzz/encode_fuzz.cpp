// libFuzzer target over the encodings of typed texts put into request paths
// and queries: whatever the text, an encoded segment or value holds only
// unreserved characters and "%XX" escapes, never navigates ("." or ".."), and
// decodes back to the text; a checked id never holds a character that would
// change which resource a path names.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "kl-commands/api/encode.hpp"
#include "tests/fuzz/fuzz_input.hpp"

namespace {

bool unreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' ||
         c == '-' || c == '.' || c == '_';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The decoded text, or abort when the encoding holds anything else.
std::string decode_checked(std::string_view encoded) {
  std::string out;
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    const char c = encoded[i];
    if (unreserved(c)) {
      out += c;
      continue;
    }
    if (c != '%' || i + 2 >= encoded.size() || hex_value(encoded[i + 1]) < 0 || hex_value(encoded[i + 2]) < 0)
      std::abort();
    out += static_cast<char>(hex_value(encoded[i + 1]) * 16 + hex_value(encoded[i + 2]));
    i += 2;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = kl::fuzz::as_text(data, size);
  if (decode_checked(kl::api::encode_query_value(text)) != text) std::abort();

  auto segment = kl::api::encode_path_segment(text);
  if (segment.has_value() == text.empty()) std::abort();
  if (segment) {
    if (*segment == "." || *segment == ".." || decode_checked(*segment) != text) std::abort();
  }

  if (auto id = kl::api::check_path_id(text)) {
    if (id->empty() || *id == "." || *id == "..") std::abort();
    for (const char c : *id) {
      const auto u = static_cast<unsigned char>(c);
      if (c == '/' || c == '?' || c == '#' || c == '%' || u < 0x20 || u == 0x7F) std::abort();
    }
  }

  (void)kl::api::path_with_query("/v1/hosts", {{"selector", std::string(text)}, {"owner", std::nullopt}});
  return 0;
}
