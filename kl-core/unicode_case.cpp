#include "kl-core/unicode_case.hpp"

#include <unicode/ucasemap.h>

#include <memory>

#include "kl-core/ascii.hpp"
#include "kl-core/utf8.hpp"

namespace kl::core {
namespace {

using CaseFunction = int32_t (*)(const UCaseMap*, char*, int32_t, const char*, int32_t, UErrorCode*);

// ASCII text maps the same in the root locale without ICU.
std::string map_case(std::string_view text, CaseFunction function, std::string (*ascii)(std::string_view)) {
  if (is_ascii(text)) return ascii(text);
  const std::string source = is_valid_utf8(text) ? std::string(text) : utf8_lossy(text);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", 0, &status), &ucasemap_close);
  // Without ICU's case data there is nothing better than the text itself.
  if (U_FAILURE(status)) return source;
  std::string result(source.size() + 8, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    status = U_ZERO_ERROR;
    const int32_t length = function(map.get(), result.data(), static_cast<int32_t>(result.size()),
                                    source.data(), static_cast<int32_t>(source.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      result.assign(static_cast<std::size_t>(length), '\0');
      continue;
    }
    if (U_FAILURE(status)) return source;
    result.resize(static_cast<std::size_t>(length));
    return result;
  }
  return source;
}

}  // namespace

std::string to_upper_full(std::string_view text) {
  return map_case(text, &ucasemap_utf8ToUpper, &ascii_uppercase);
}

std::string to_lower_full(std::string_view text) {
  return map_case(text, &ucasemap_utf8ToLower, &ascii_lowercase);
}

}  // namespace kl::core
