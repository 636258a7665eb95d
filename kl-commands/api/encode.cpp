#include "kl-commands/api/encode.hpp"

#include "kl-core/quote.hpp"

namespace kl::api {
namespace {

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' ||
         c == '-' || c == '.' || c == '_';
}

std::string form_encode(std::string_view text, std::string_view space) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (is_unreserved(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += space;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

}  // namespace

std::string encode_query_value(std::string_view text) { return form_encode(text, "%20"); }

core::Result<std::string> encode_path_segment(std::string_view text) {
  if (text.empty()) return core::fail("an empty name cannot be part of a request path");
  if (text == ".") return std::string("%2E");
  if (text == "..") return std::string("%2E%2E");
  return encode_query_value(text);
}

core::Result<std::string_view> check_path_id(std::string_view id) {
  if (id.empty()) return core::fail("an empty id cannot be part of a request path");
  bool bad = id == "." || id == "..";
  for (unsigned char c : id) {
    if (c == '/' || c == '?' || c == '#' || c == '%' || c < 0x20 || c == 0x7F) bad = true;
  }
  if (bad) return core::failf("id {} cannot be part of a request path", core::quoted(id));
  return id;
}

core::Result<std::string> path_with_segment(std::string_view path, std::string_view text) {
  auto segment = encode_path_segment(text);
  if (!segment) return segment;
  return std::string(path) + "/" + *segment;
}

core::Result<std::string> path_with_id(std::string_view path, std::string_view id) {
  auto checked = check_path_id(id);
  if (!checked) return core::fail(std::move(checked).error());
  return std::string(path) + "/" + std::string(*checked);
}

std::string path_with_query(std::string_view path, const std::vector<QueryPair>& pairs) {
  std::string out(path);
  char sep = '?';
  for (const auto& [key, value] : pairs) {
    if (!value) continue;
    out += sep;
    out += form_encode(key, "+");
    out += '=';
    out += form_encode(*value, "+");
    sep = '&';
  }
  return out;
}

}  // namespace kl::api
