#include "kl-core/strict_json.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "kl-core/ascii.hpp"
#include "kl-core/float_text.hpp"
#include "kl-core/quote.hpp"
#include "kl-core/utf8.hpp"

namespace kl::core {

namespace {

// The decimal exponent of the leading digit of a JSON number text (1 for
// "12.5", -3 for "0.00125e0"); a text whose digits are all zero gives none.
std::optional<std::int64_t> leading_exponent(std::string_view text) {
  std::int64_t integer_digits = 0;
  std::int64_t leading_fraction_zeros = 0;
  bool seen_nonzero = false;
  bool in_fraction = false;
  std::size_t k = text.starts_with('-') ? 1 : 0;
  for (; k < text.size() && text[k] != 'e' && text[k] != 'E'; ++k) {
    const char c = text[k];
    if (c == '.') {
      in_fraction = true;
    } else if (!in_fraction) {
      if (c != '0' || seen_nonzero) {
        seen_nonzero = seen_nonzero || c != '0';
        ++integer_digits;
      }
    } else if (!seen_nonzero) {
      if (c == '0') {
        ++leading_fraction_zeros;
      } else {
        seen_nonzero = true;
      }
    }
  }
  if (!seen_nonzero) return std::nullopt;
  std::int64_t exponent = 0;
  if (k < text.size()) {
    ++k;
    bool negative = false;
    if (k < text.size() && (text[k] == '+' || text[k] == '-')) negative = text[k++] == '-';
    for (; k < text.size(); ++k) {
      // Beyond any double's range either way; saturate instead of overflowing.
      if (exponent < 1'000'000) exponent = exponent * 10 + (text[k] - '0');
    }
    if (negative) exponent = -exponent;
  }
  return (integer_digits > 0 ? integer_digits - 1 : -leading_fraction_zeros - 1) + exponent;
}

}  // namespace

Result<void> StrictReader::end() {
  if (peek_ws()) return fail(peek_error("trailing characters"));
  return {};
}

Result<void> StrictReader::ident(std::string_view rest) {
  for (char c : rest) {
    if (i_ >= s_.size()) return fail(peek_error("EOF while parsing a value"));
    if (s_[i_] != c) {
      ++i_;
      return fail(error("expected ident"));
    }
    ++i_;
  }
  return {};
}

Result<void> StrictReader::literal(char first) {
  eat();
  return ident(first == 'n' ? "ull" : first == 't' ? "rue" : "alse");
}

Result<std::string> StrictReader::string_body() {
  std::string out;
  if (auto r = string_body_into(out); !r) return fail(std::move(r).error());
  return out;
}

Result<void> StrictReader::string_body_into(std::string& out) {
  out.clear();
  // Escapes write well-formed characters: only raw bytes above 0x7F can make
  // the text ill-formed.
  bool high = false;
  for (;;) {
    // Runs of plain bytes are copied whole.
    const std::size_t run = json_string_run_end(s_, i_, high);
    out.append(s_.substr(i_, run - i_));
    i_ = run;
    if (i_ >= s_.size()) return fail(peek_error("EOF while parsing a string"));
    const auto c = static_cast<unsigned char>(s_[i_]);
    ++i_;
    if (c == '"') {
      if (high && !is_valid_utf8(out)) return fail(error("invalid unicode code point"));
      return {};
    }
    if (c < 0x20) return fail(error("control character (\\u0000-\\u001F) found while parsing a string"));
    if (auto r = escape(out); !r) return fail(std::move(r).error());
  }
}

// Escapes write whole characters, so the raw runs between them are well
// formed exactly when the text they make is; as in string_body, ill-formed
// text is reported at the closing quote, after any other fault.
Result<void> StrictReader::skip_string_body() {
  bool well_formed = true;
  std::string escaped;
  for (;;) {
    bool high = false;
    const std::size_t run = json_string_run_end(s_, i_, high);
    if (high && well_formed) well_formed = is_valid_utf8(s_.substr(i_, run - i_));
    i_ = run;
    if (i_ >= s_.size()) return fail(peek_error("EOF while parsing a string"));
    const auto c = static_cast<unsigned char>(s_[i_]);
    ++i_;
    if (c == '"') {
      if (!well_formed) return fail(error("invalid unicode code point"));
      return {};
    }
    if (c < 0x20) return fail(error("control character (\\u0000-\\u001F) found while parsing a string"));
    escaped.clear();
    if (auto r = escape(escaped); !r) return fail(std::move(r).error());
  }
}

Result<void> StrictReader::escape(std::string& out) {
  if (i_ >= s_.size()) return fail(peek_error("EOF while parsing a string"));
  const char e = s_[i_++];
  switch (e) {
    case '"': out.push_back('"'); return {};
    case '\\': out.push_back('\\'); return {};
    case '/': out.push_back('/'); return {};
    case 'b': out.push_back('\b'); return {};
    case 'f': out.push_back('\f'); return {};
    case 'n': out.push_back('\n'); return {};
    case 'r': out.push_back('\r'); return {};
    case 't': out.push_back('\t'); return {};
    case 'u': break;
    default: return fail(error("invalid escape"));
  }
  auto hi = hex4();
  if (!hi) return fail(std::move(hi).error());
  char32_t cp = *hi;
  if (cp >= 0xDC00 && cp <= 0xDFFF) return fail(error("lone leading surrogate in hex escape"));
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    if (i_ + 1 >= s_.size() || s_[i_] != '\\' || s_[i_ + 1] != 'u') {
      return fail(error("unexpected end of hex escape"));
    }
    i_ += 2;
    auto lo = hex4();
    if (!lo) return fail(std::move(lo).error());
    if (*lo < 0xDC00 || *lo > 0xDFFF) return fail(error("lone leading surrogate in hex escape"));
    cp = 0x10000 + ((cp - 0xD800) << 10) + (*lo - 0xDC00);
  }
  append_utf8(out, cp);
  return {};
}

Result<char32_t> StrictReader::hex4() {
  char32_t v = 0;
  for (int k = 0; k < 4; ++k) {
    if (i_ >= s_.size()) return fail(peek_error("EOF while parsing a string"));
    const int d = hex_digit_value(s_[i_++]);
    if (d < 0) return fail(error("invalid escape"));
    v = v * 16 + static_cast<char32_t>(d);
  }
  return v;
}

Result<StrictReader::Number> StrictReader::number() {
  const std::size_t start = i_;
  bool negative = false;
  if (s_[i_] == '-') {
    negative = true;
    ++i_;
  }
  if (i_ >= s_.size()) return fail(peek_error("EOF while parsing a value"));
  if (!is_digit(s_[i_])) return fail(peek_error("invalid number"));
  if (s_[i_] == '0') {
    ++i_;
    if (i_ < s_.size() && is_digit(s_[i_])) return fail(peek_error("invalid number"));
  } else {
    while (i_ < s_.size() && is_digit(s_[i_])) ++i_;
  }
  bool is_float = false;
  if (i_ < s_.size() && s_[i_] == '.') {
    is_float = true;
    ++i_;
    if (i_ >= s_.size()) return fail(peek_error("EOF while parsing a value"));
    if (!is_digit(s_[i_])) return fail(peek_error("invalid number"));
    while (i_ < s_.size() && is_digit(s_[i_])) ++i_;
  }
  if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
    is_float = true;
    ++i_;
    if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
    if (i_ >= s_.size()) return fail(peek_error("EOF while parsing a value"));
    if (!is_digit(s_[i_])) return fail(peek_error("invalid number"));
    while (i_ < s_.size() && is_digit(s_[i_])) ++i_;
  }
  const std::string_view text = s_.substr(start, i_ - start);
  Number n;
  if (!is_float) {
    const std::string_view digits = negative ? text.substr(1) : text;
    std::uint64_t u = 0;
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), u);
    (void)p;
    if (ec == std::errc()) {
      if (!negative || u == 0) {
        n.kind = Number::Unsigned;
        n.u = u;
        return n;
      }
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
        n.kind = Number::Signed;
        n.i = static_cast<std::int64_t>(0 - u);
        return n;
      }
    }
  }
  n.kind = Number::Float;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), n.f);
  (void)p;
  if (ec == std::errc::result_out_of_range) {
    // from_chars leaves the value alone out of range: below the smallest
    // double the number is zero, above the largest it cannot be held.
    auto exponent = leading_exponent(text);
    if (exponent && *exponent > 0) return fail(error("number out of range"));
    n.f = negative ? -0.0 : 0.0;
  }
  return n;
}

template <class T>
Result<T> StrictReader::read_integer(std::string_view name) {
  auto peek = peek_ws();
  if (!peek) return fail(peek_error("EOF while parsing a value"));
  if (*peek != '-' && !is_digit(*peek)) return fail(invalid_type(name));
  auto n = number();
  if (!n) return fail(std::move(n).error());
  switch (n->kind) {
    case Number::Unsigned:
      if (n->u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
        return fail(error(fmt::format("invalid value: integer `{}`, expected {}", n->u, name)));
      }
      return static_cast<T>(n->u);
    case Number::Signed:
      if constexpr (std::is_signed_v<T>) {
        if (n->i >= std::numeric_limits<T>::min()) return static_cast<T>(n->i);
      }
      return fail(error(fmt::format("invalid value: integer `{}`, expected {}", n->i, name)));
    case Number::Float:
      break;
  }
  return fail(error(fmt::format("invalid type: floating point `{}`, expected {}", float_value_text(n->f), name)));
}

Result<std::int64_t> StrictReader::read_i64() { return read_integer<std::int64_t>("i64"); }
Result<std::uint32_t> StrictReader::read_u32() { return read_integer<std::uint32_t>("u32"); }
Result<std::uint64_t> StrictReader::read_u64() { return read_integer<std::uint64_t>("u64"); }

Result<bool> StrictReader::read_bool() {
  auto peek = peek_ws();
  if (!peek) return fail(peek_error("EOF while parsing a value"));
  if (*peek != 't' && *peek != 'f') return fail(invalid_type("a boolean"));
  if (auto r = literal(*peek); !r) return fail(std::move(r).error());
  return *peek == 't';
}

Result<std::string> StrictReader::read_string() {
  auto peek = peek_ws();
  if (!peek) return fail(peek_error("EOF while parsing a value"));
  if (*peek != '"') return fail(invalid_type("a string"));
  eat();
  return string_body();
}

Result<std::optional<std::string>> StrictReader::read_optional_string() {
  return read_optional([&] { return read_string(); });
}

Result<std::vector<std::string>> StrictReader::read_strings() {
  return read_list([&] { return read_string(); });
}

Result<JsonValue> StrictReader::read_value() {
  auto peek = peek_ws();
  if (!peek) return fail(peek_error("EOF while parsing a value"));
  return read_value_at(*peek);
}

Result<void> StrictReader::read_value_into(JsonValue& place) {
  auto peek = peek_ws();
  if (!peek) return fail(peek_error("EOF while parsing a value"));
  if (*peek == '"' && place.is_string()) {
    eat();
    return string_body_into(place.get_ref<std::string&>());
  }
  if (*peek != '{' || !place.is_object()) return read_into(read_value_at(*peek), place);
  // The members read, kept to remove the others afterwards (the first few
  // without allocating).
  using Member = JsonValue::object_t::iterator;
  JsonValue::object_t& object = place.get_ref<JsonValue::object_t&>();
  std::array<Member, 16> first;
  std::vector<Member> more;
  std::size_t count = 0;
  auto r = read_map([&](std::string&& key) -> Result<void> {
    auto at = object.find(key);
    if (at == object.end()) at = object.emplace(std::move(key), nullptr).first;
    if (count < first.size()) {
      first[count++] = at;
    } else {
      more.push_back(at);
    }
    return read_value_into(at->second);
  });
  if (!r) return r;
  auto was_read = [&](Member at) {
    return std::find(first.begin(), first.begin() + static_cast<std::ptrdiff_t>(count), at) !=
               first.begin() + static_cast<std::ptrdiff_t>(count) ||
           std::ranges::find(more, at) != more.end();
  };
  for (auto at = object.begin(); at != object.end();) at = was_read(at) ? std::next(at) : object.erase(at);
  return {};
}

Result<JsonValue> StrictReader::read_value_at(char c) {
  switch (c) {
    case 'n':
      if (auto r = literal('n'); !r) return fail(std::move(r).error());
      return JsonValue(nullptr);
    case 't':
    case 'f': {
      auto b = read_bool();
      if (!b) return fail(std::move(b).error());
      return JsonValue(*b);
    }
    case '"': {
      eat();
      auto s = string_body();
      if (!s) return fail(std::move(s).error());
      return JsonValue(std::move(*s));
    }
    case '[': {
      auto items = read_list([&] { return read_value(); });
      if (!items) return fail(std::move(items).error());
      JsonValue array = JsonValue::array();
      array.get_ref<JsonValue::array_t&>() = std::move(*items);
      return array;
    }
    case '{': {
      JsonValue object = JsonValue::object();
      auto r = read_map([&](std::string&& key) { return read_into(read_value(), object[std::move(key)]); });
      if (!r) return fail(std::move(r).error());
      return object;
    }
    default:
      break;
  }
  if (c == '-' || is_digit(c)) {
    auto n = number();
    if (!n) return fail(std::move(n).error());
    switch (n->kind) {
      case Number::Unsigned: return JsonValue(n->u);
      case Number::Signed: return JsonValue(n->i);
      case Number::Float: return JsonValue(n->f);
    }
  }
  return fail(peek_error("expected value"));
}

Result<void> StrictReader::skip_scalar(char c) {
  if (c == 'n' || c == 't' || c == 'f') return literal(c);
  if (c == '-' || is_digit(c)) {
    auto n = number();
    if (!n) return fail(std::move(n).error());
    return {};
  }
  if (c == '"') {
    eat();
    return skip_string_body();
  }
  return fail(peek_error("expected value"));
}

Result<void> StrictReader::skip_value() {
  // The brackets of the lists and maps still open, innermost last.
  std::string open_brackets;
  bool first = false;
  for (;;) {
    auto peek = peek_ws();
    if (!peek) return fail(peek_error("EOF while parsing a value"));
    if (*peek == '[' || *peek == '{') {
      eat();
      open_brackets.push_back(*peek);
      deepest_ = std::max(deepest_, depth_ + open_brackets.size());
      first = true;
    } else if (auto r = skip_scalar(*peek); !r) {
      return r;
    }
    // Close what ends here, up to the place of the next value.
    for (;;) {
      if (open_brackets.empty()) return {};
      if (open_brackets.back() == '[') {
        auto more = next_element(first);
        if (!more) return fail(std::move(more).error());
        if (*more) break;
      } else {
        auto more = next_item(first, '}');
        if (!more) return fail(std::move(more).error());
        if (*more) {
          if (peek_ws() != '"') return fail(peek_error("key must be a string"));
          eat();
          if (auto key = skip_string_body(); !key) return key;
          if (auto c = colon(); !c) return c;
          break;
        }
      }
      eat();  // the closing bracket next_element or next_key stopped at
      open_brackets.pop_back();
      first = false;
    }
  }
}

Result<void> StrictReader::open(char bracket, std::string_view expected) {
  auto peek = peek_ws();
  if (!peek) return fail(peek_error("EOF while parsing a value"));
  if (*peek != bracket) return fail(invalid_type(expected));
  if (depth_ + 1 >= max_depth_) return fail(peek_error("recursion limit exceeded"));
  ++depth_;
  deepest_ = std::max(deepest_, depth_);
  eat();
  return {};
}

Result<bool> StrictReader::next_item_after_space(bool& first, char close) {
  const bool map = close == '}';
  auto peek = peek_ws();
  if (!peek) return fail(peek_error(map ? "EOF while parsing an object" : "EOF while parsing a list"));
  if (*peek == close) return false;
  if (*peek == ',' && !first) {
    eat();
    peek = peek_ws();
  } else if (!first) {
    return fail(peek_error(map ? "expected `,` or `}`" : "expected `,` or `]`"));
  }
  first = false;
  if (!peek) return fail(peek_error("EOF while parsing a value"));
  if (*peek == close) return fail(peek_error("trailing comma"));
  return true;
}


Result<void> StrictReader::end_seq() {
  auto peek = peek_ws();
  if (!peek) return fail(peek_error("EOF while parsing a list"));
  if (*peek == ']') {
    eat();
    return {};
  }
  if (*peek == ',') {
    eat();
    auto next = peek_ws();
    if (next && *next == ']') return fail(peek_error("trailing comma"));
  }
  return fail(peek_error("trailing characters"));
}

Result<std::optional<std::string>> StrictReader::next_key(bool& first) {
  std::string key;
  auto more = next_key_into(first, key);
  if (!more) return fail(std::move(more).error());
  if (!*more) return std::optional<std::string>();
  return std::optional<std::string>(std::move(key));
}

Result<bool> StrictReader::next_key_into(bool& first, std::string& key) {
  auto more = next_item(first, '}');
  if (!more) return more;
  if (!*more) return false;
  if (peek_ws() != '"') return fail(peek_error("key must be a string"));
  eat();
  if (auto read = string_body_into(key); !read) return fail(std::move(read).error());
  return true;
}

Result<void> StrictReader::colon_after_space() {
  auto peek = peek_ws();
  if (!peek) return fail(peek_error("EOF while parsing an object"));
  if (*peek != ':') return fail(peek_error("expected `:`"));
  eat();
  return {};
}

Result<void> StrictReader::end_map() {
  auto peek = peek_ws();
  if (!peek) return fail(peek_error("EOF while parsing an object"));
  if (*peek == '}') {
    eat();
    return {};
  }
  if (*peek == ',') return fail(peek_error("trailing comma"));
  return fail(peek_error("trailing characters"));
}

Error StrictReader::invalid_type(std::string_view expected) {
  auto peek = peek_ws();
  if (!peek) return peek_error("EOF while parsing a value");
  std::string found;
  const char c = *peek;
  if (c == 'n' || c == 't' || c == 'f') {
    if (auto r = literal(c); !r) return r.error();
    found = c == 'n' ? "null" : c == 't' ? "boolean `true`" : "boolean `false`";
  } else if (c == '-' || is_digit(c)) {
    auto n = number();
    if (!n) return n.error();
    found = n->kind == Number::Unsigned ? fmt::format("integer `{}`", n->u)
            : n->kind == Number::Signed ? fmt::format("integer `{}`", n->i)
                                        : fmt::format("floating point `{}`", float_value_text(n->f));
  } else if (c == '"') {
    eat();
    auto s = string_body();
    if (!s) return s.error();
    found = fmt::format("string {}", core::quoted(*s));
  } else if (c == '[') {
    found = "sequence";
  } else if (c == '{') {
    found = "map";
  } else {
    return peek_error("expected value");
  }
  return error(fmt::format("invalid type: {}, expected {}", found, expected));
}

Error StrictReader::at(std::string_view message, std::size_t index) const {
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t k = 0; k < index && k < s_.size(); ++k) {
    if (s_[k] == '\n') {
      ++line;
      line_start = k + 1;
    }
  }
  return Error::format("{} at line {} column {}", message, line, index - line_start);
}

namespace {

Result<void> record_map(StrictReader& r, const RecordShape& shape, FieldReader read_field) {
  // Which members were read; records have fewer than 64.
  std::uint64_t seen = 0;
  bool first = true;
  for (;;) {
    auto key = r.next_key(first);
    if (!key) return fail(std::move(key).error());
    if (!*key) break;
    const std::string& name = **key;
    std::size_t index = 0;
    while (index < shape.fields.size() && shape.fields[index].name != name) ++index;
    const bool listed = index < shape.fields.size();
    if (listed && (seen >> index & 1) != 0) return fail(r.error(fmt::format("duplicate field `{}`", name)));
    if (auto c = r.colon(); !c) return c;
    if (listed) {
      if (auto v = read_field(index); !v) return v;
      seen |= std::uint64_t{1} << index;
    } else if (auto s = r.skip_value(); !s) {
      return s;
    }
  }
  if (auto end = r.end_map(); !end) return end;
  for (std::size_t index = 0; index < shape.fields.size(); ++index) {
    if (shape.fields[index].required && (seen >> index & 1) == 0) {
      return fail(r.error(fmt::format("missing field `{}`", shape.fields[index].name)));
    }
  }
  return {};
}

Result<void> record_seq(StrictReader& r, const RecordShape& shape, FieldReader read_field) {
  bool first = true;
  for (std::size_t index = 0; index < shape.fields.size(); ++index) {
    auto more = r.next_element(first);
    if (!more) return fail(std::move(more).error());
    if (*more) {
      if (auto v = read_field(index); !v) return v;
    } else if (!shape.fields[index].may_end_array) {
      if (auto end = r.end_seq(); !end) return end;
      return fail(r.error(fmt::format("invalid length {}, expected {}", index, shape.expected_length)));
    }
  }
  return r.end_seq();
}

}  // namespace

Result<void> read_record(StrictReader& reader, const RecordShape& shape, FieldReader read_field) {
  auto peek = reader.peek_ws();
  if (!peek) return fail(reader.peek_error("EOF while parsing a value"));
  if (*peek != '{' && *peek != '[') return fail(reader.invalid_type(shape.expected));
  if (auto opened = reader.open(*peek, shape.expected); !opened) return opened;
  auto read = *peek == '{' ? record_map(reader, shape, read_field) : record_seq(reader, shape, read_field);
  reader.leave();
  return read;
}

}  // namespace kl::core
