#pragma once
// The encodings of texts put into request paths and queries.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kl-core/error.hpp"

namespace kl::api {

// Form encoding with a space written "%20": ASCII letters, digits and "*", "-",
// ".", "_" stay, every other byte becomes "%" and two upper-case hex digits.
// For values written into fixed query texts.
std::string encode_query_value(std::string_view text);

// A typed text going into a request path as one segment: `encode_query_value`,
// except that "." and ".." (which would otherwise travel as path navigation)
// become "%2E" and "%2E%2E". An empty segment is refused, since it would change
// which resource the path names.
core::Result<std::string> encode_path_segment(std::string_view text);

// Checks an id that goes into a path unencoded (an id from a lookup or an
// answer, a typed UUID): refuses, before anything is sent, an id that is empty,
// "." or "..", or holds "/", "?", "#", "%" or a control character.
core::Result<std::string_view> check_path_id(std::string_view id);

// "{path}/{segment}": the typed text as one `encode_path_segment` segment
// below `path`, failing as that does.
core::Result<std::string> path_with_segment(std::string_view path, std::string_view text);
// "{path}/{id}": an id that goes in unencoded, refused as `check_path_id`
// refuses it.
core::Result<std::string> path_with_id(std::string_view path, std::string_view id);

// The path, "?" and the pairs that have a value, each "key=value" form-encoded
// with a space written "+", joined with "&" in list order; the path alone when
// no pair has a value.
using QueryPair = std::pair<std::string, std::optional<std::string>>;
std::string path_with_query(std::string_view path, const std::vector<QueryPair>& pairs);

}  // namespace kl::api
