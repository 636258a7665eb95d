#pragma once
// Absolute URLs parsed as browsers parse them (the WHATWG URL Standard's basic
// parser, without a base URL): the scheme, host, port and path in their
// serialised forms. Query and fragment end the parse; they are not kept.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kl::core {

struct ParsedUrl {
  std::string scheme;  // lower case, without ":"
  // The serialised host: a domain lower-cased and in its IDNA ASCII form, an
  // IPv4 address in dotted decimal, an IPv6 address in brackets, or the
  // percent-encoded opaque host of a non-special scheme; empty for "file:"
  // and "foo:///x"; nothing when the URL has no authority ("about:blank").
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;  // nothing for the scheme's default port
  // The serialised path: "/" and the segments (dot segments resolved, bytes
  // percent-encoded as the standard says), or the opaque path of a URL such
  // as "about:blank" ("blank").
  std::string path;
  bool opaque_path = false;
};

// Nothing when the text is not an absolute URL (no scheme, a special URL
// without host, a bad port, a host that fails IDNA or holds a forbidden code
// point, a malformed IPv4 or IPv6 address). Invalid UTF-8 is decoded lossily.
std::optional<ParsedUrl> parse_url(std::string_view text);

}  // namespace kl::core
