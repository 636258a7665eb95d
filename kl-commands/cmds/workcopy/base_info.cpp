// A strict reader for the two small records of base.json. It reads the text
// in one pass, the way a typed JSON deserialiser does, so that every failure
// names the place where it was found: the line (from 1) and the column (the
// number of bytes of that line read so far, counting the offending byte when
// the reader only looked at it). `json::parse` cannot serve here: it keeps
// the last of duplicate keys and has no notion of the record's fields.

#include "kl-commands/cmds/workcopy/base_info.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <type_traits>

#include <fmt/format.h>

#include "kl-commands/output/print.hpp"
#include "kl-core/ascii.hpp"
#include "kl-core/float_text.hpp"
#include "kl-core/quote.hpp"
#include "kl-core/utf8.hpp"

namespace kl::cmds {

namespace {

constexpr int kMaxDepth = 128;

class StrictReader {
 public:
  explicit StrictReader(std::string_view text) : s_(text) {}

  // An error at the last byte read.
  core::Error error(std::string_view message) const { return at(message, i_); }
  // An error at the byte looked at but not read.
  core::Error peek_error(std::string_view message) const {
    return at(message, std::min(i_ + 1, s_.size()));
  }

  // Skips white space; the next byte, or nothing at the end.
  std::optional<char> peek_ws() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\t' || s_[i_] == '\r')) ++i_;
    if (i_ >= s_.size()) return std::nullopt;
    return s_[i_];
  }
  void eat() { ++i_; }

  core::Result<void> end() {
    if (peek_ws()) return core::fail(peek_error("trailing characters"));
    return {};
  }

  // ---- scalars ----

  core::Result<void> ident(std::string_view rest) {
    for (char c : rest) {
      if (i_ >= s_.size()) return core::fail(peek_error("EOF while parsing a value"));
      if (s_[i_] != c) {
        ++i_;
        return core::fail(error("expected ident"));
      }
      ++i_;
    }
    return {};
  }

  // After the opening quote.
  core::Result<std::string> string_body() {
    std::string out;
    for (;;) {
      if (i_ >= s_.size()) return core::fail(peek_error("EOF while parsing a string"));
      unsigned char c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        ++i_;
        if (!core::is_valid_utf8(out)) return core::fail(error("invalid unicode code point"));
        return out;
      }
      if (c < 0x20) {
        ++i_;
        return core::fail(error("control character (\\u0000-\\u001F) found while parsing a string"));
      }
      ++i_;
      if (c != '\\') {
        out.push_back(static_cast<char>(c));
        continue;
      }
      if (auto r = escape(out); !r) return core::fail(r.error());
    }
  }

  // A number as the reader sees it: a signed or unsigned integer, or a float.
  struct Number {
    enum Kind { Unsigned, Signed, Float } kind = Unsigned;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0;
  };

  core::Result<Number> number() {
    std::size_t start = i_;
    bool negative = false;
    if (s_[i_] == '-') {
      negative = true;
      ++i_;
    }
    if (i_ >= s_.size()) return core::fail(peek_error("EOF while parsing a value"));
    if (!is_digit(s_[i_])) return core::fail(peek_error("invalid number"));
    if (s_[i_] == '0') {
      ++i_;
      if (i_ < s_.size() && is_digit(s_[i_])) return core::fail(peek_error("invalid number"));
    } else {
      while (i_ < s_.size() && is_digit(s_[i_])) ++i_;
    }
    bool is_float = false;
    if (i_ < s_.size() && s_[i_] == '.') {
      is_float = true;
      ++i_;
      if (i_ >= s_.size()) return core::fail(peek_error("EOF while parsing a value"));
      if (!is_digit(s_[i_])) return core::fail(peek_error("invalid number"));
      while (i_ < s_.size() && is_digit(s_[i_])) ++i_;
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      is_float = true;
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (i_ >= s_.size()) return core::fail(peek_error("EOF while parsing a value"));
      if (!is_digit(s_[i_])) return core::fail(peek_error("invalid number"));
      while (i_ < s_.size() && is_digit(s_[i_])) ++i_;
    }
    std::string_view text = s_.substr(start, i_ - start);
    Number n;
    if (!is_float) {
      std::string_view digits = negative ? text.substr(1) : text;
      std::uint64_t u = 0;
      auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), u);
      (void)p;
      if (ec == std::errc()) {
        if (!negative) {
          n.kind = Number::Unsigned;
          n.u = u;
          return n;
        }
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
          n.kind = Number::Signed;
          n.i = u == 0 ? 0 : static_cast<std::int64_t>(0 - u);
          if (u == 0) {
            n.kind = Number::Unsigned;
            n.u = 0;
          }
          return n;
        }
      }
    }
    n.kind = Number::Float;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), n.f);
    (void)p;
    if (ec == std::errc::result_out_of_range && std::abs(n.f) > 1) {
      return core::fail(error("number out of range"));
    }
    return n;
  }

  // ---- typed values ----

  core::Result<std::int64_t> read_i64() {
    auto peek = peek_ws();
    if (!peek) return core::fail(peek_error("EOF while parsing a value"));
    if (*peek != '-' && !is_digit(*peek)) return core::fail(invalid_type("i64"));
    auto n = number();
    if (!n) return core::fail(n.error());
    switch (n->kind) {
      case Number::Signed:
        return n->i;
      case Number::Unsigned:
        if (n->u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
          return core::fail(error(fmt::format("invalid value: integer `{}`, expected i64", n->u)));
        }
        return static_cast<std::int64_t>(n->u);
      case Number::Float:
        break;
    }
    return core::fail(error(fmt::format("invalid type: floating point `{}`, expected i64", core::float_value_text(n->f))));
  }

  core::Result<std::string> read_string() {
    auto peek = peek_ws();
    if (!peek) return core::fail(peek_error("EOF while parsing a value"));
    if (*peek != '"') return core::fail(invalid_type("a string"));
    eat();
    return string_body();
  }

  // null reads as none; anything else through `read`.
  template <class F>
  auto read_optional(F read) -> core::Result<std::optional<typename std::invoke_result_t<F>::value_type>> {
    using T = typename std::invoke_result_t<F>::value_type;
    auto peek = peek_ws();
    if (!peek) return core::fail(peek_error("EOF while parsing a value"));
    if (*peek == 'n') {
      eat();
      if (auto r = ident("ull"); !r) return core::fail(r.error());
      return std::optional<T>();
    }
    auto v = read();
    if (!v) return core::fail(v.error());
    return std::optional<T>(std::move(*v));
  }

  // Reads and drops any value.
  core::Result<void> skip_value(int depth = 0) {
    auto peek = peek_ws();
    if (!peek) return core::fail(peek_error("EOF while parsing a value"));
    char c = *peek;
    if (c == 'n' || c == 't' || c == 'f') {
      eat();
      return ident(c == 'n' ? "ull" : c == 't' ? "rue" : "alse");
    }
    if (c == '-' || is_digit(c)) {
      auto n = number();
      if (!n) return core::fail(n.error());
      return {};
    }
    if (c == '"') {
      eat();
      auto s = string_body();
      if (!s) return core::fail(s.error());
      return {};
    }
    if (c == '[' || c == '{') {
      if (depth >= kMaxDepth) return core::fail(peek_error("recursion limit exceeded"));
      eat();
      return c == '[' ? skip_seq(depth + 1) : skip_map(depth + 1);
    }
    return core::fail(peek_error("expected value"));
  }

  // ---- maps and sequences (after the opening bracket) ----

  // Whether another member (`close` '}') or element (']') follows: false at
  // the closing bracket, which is left unread; after a separating comma the
  // reader stands before the item.
  core::Result<bool> next_item(bool& first, char close) {
    const bool map = close == '}';
    auto peek = peek_ws();
    if (!peek) return core::fail(peek_error(map ? "EOF while parsing an object" : "EOF while parsing a list"));
    if (*peek == close) return false;
    if (*peek == ',' && !first) {
      eat();
      peek = peek_ws();
    } else if (!first) {
      return core::fail(peek_error(map ? "expected `,` or `}`" : "expected `,` or `]`"));
    }
    first = false;
    if (!peek) return core::fail(peek_error("EOF while parsing a value"));
    if (*peek == close) return core::fail(peek_error("trailing comma"));
    return true;
  }

  // The next key, or none at the closing brace (which is left unread).
  core::Result<std::optional<std::string>> next_key(bool& first) {
    auto more = next_item(first, '}');
    if (!more) return core::fail(more.error());
    if (!*more) return std::optional<std::string>();
    if (peek_ws() != '"') return core::fail(peek_error("key must be a string"));
    eat();
    auto key = string_body();
    if (!key) return core::fail(key.error());
    return std::optional<std::string>(std::move(*key));
  }

  core::Result<void> colon() {
    auto peek = peek_ws();
    if (!peek) return core::fail(peek_error("EOF while parsing an object"));
    if (*peek != ':') return core::fail(peek_error("expected `:`"));
    eat();
    return {};
  }

  core::Result<void> end_map() {
    auto peek = peek_ws();
    if (!peek) return core::fail(peek_error("EOF while parsing an object"));
    if (*peek == '}') {
      eat();
      return {};
    }
    if (*peek == ',') return core::fail(peek_error("trailing comma"));
    return core::fail(peek_error("trailing characters"));
  }

  // Whether another element follows (none at the closing bracket, left unread).
  core::Result<bool> next_element(bool& first) { return next_item(first, ']'); }

  core::Result<void> end_seq() {
    auto peek = peek_ws();
    if (!peek) return core::fail(peek_error("EOF while parsing a list"));
    if (*peek == ']') {
      eat();
      return {};
    }
    if (*peek == ',') {
      eat();
      auto next = peek_ws();
      if (next && *next == ']') return core::fail(peek_error("trailing comma"));
      return core::fail(peek_error("trailing characters"));
    }
    return core::fail(peek_error("trailing characters"));
  }

  // The value in front of the reader is of the wrong kind: reads a scalar
  // whole (to name it), looks at a bracket only.
  core::Error invalid_type(std::string_view expected) {
    auto peek = peek_ws();
    if (!peek) return peek_error("EOF while parsing a value");
    std::string found;
    char c = *peek;
    if (c == 'n' || c == 't' || c == 'f') {
      eat();
      auto r = ident(c == 'n' ? "ull" : c == 't' ? "rue" : "alse");
      if (!r) return r.error();
      found = c == 'n' ? "null" : c == 't' ? "boolean `true`" : "boolean `false`";
    } else if (c == '-' || is_digit(c)) {
      auto n = number();
      if (!n) return n.error();
      found = n->kind == Number::Unsigned ? fmt::format("integer `{}`", n->u)
              : n->kind == Number::Signed ? fmt::format("integer `{}`", n->i)
                                          : fmt::format("floating point `{}`", core::float_value_text(n->f));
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

 private:
  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  core::Result<void> escape(std::string& out) {
    if (i_ >= s_.size()) return core::fail(peek_error("EOF while parsing a string"));
    char e = s_[i_++];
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
      default: return core::fail(error("invalid escape"));
    }
    auto hi = hex4();
    if (!hi) return core::fail(hi.error());
    char32_t cp = *hi;
    if (cp >= 0xDC00 && cp <= 0xDFFF) return core::fail(error("lone leading surrogate in hex escape"));
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (i_ + 1 >= s_.size() || s_[i_] != '\\' || s_[i_ + 1] != 'u') {
        return core::fail(error("unexpected end of hex escape"));
      }
      i_ += 2;
      auto lo = hex4();
      if (!lo) return core::fail(lo.error());
      if (*lo < 0xDC00 || *lo > 0xDFFF) return core::fail(error("lone leading surrogate in hex escape"));
      cp = 0x10000 + ((cp - 0xD800) << 10) + (*lo - 0xDC00);
    }
    core::append_utf8(out, cp);
    return {};
  }

  core::Result<char32_t> hex4() {
    char32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      if (i_ >= s_.size()) return core::fail(peek_error("EOF while parsing a string"));
      char c = s_[i_++];
      int d = core::hex_digit_value(c);
      if (d < 0) return core::fail(error("invalid escape"));
      v = v * 16 + static_cast<char32_t>(d);
    }
    return v;
  }

  core::Result<void> skip_seq(int depth) {
    bool first = true;
    for (;;) {
      auto more = next_element(first);
      if (!more) return core::fail(more.error());
      if (!*more) break;
      if (auto r = skip_value(depth); !r) return r;
    }
    return end_seq();
  }

  core::Result<void> skip_map(int depth) {
    bool first = true;
    for (;;) {
      auto key = next_key(first);
      if (!key) return core::fail(key.error());
      if (!*key) break;
      if (auto r = colon(); !r) return r;
      if (auto r = skip_value(depth); !r) return r;
    }
    return end_map();
  }

  core::Error at(std::string_view message, std::size_t index) const {
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t k = 0; k < index && k < s_.size(); ++k) {
      if (s_[k] == '\n') {
        ++line;
        line_start = k + 1;
      }
    }
    return core::Error::format("{} at line {} column {}", message, line, index - line_start);
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

template <class T>
using Reading = core::Result<T>;

// The record readers: a record is an object (fields by name, in any order,
// other keys ignored) or an array (fields in order, the optional last one may
// be left out).
struct ChangeSetRefFields {
  static constexpr const char* kName = "struct ChangeSetRef";
  static constexpr const char* kSeqName = "struct ChangeSetRef with 3 elements";
};

Reading<ChangeSetRef> read_change_set_ref(StrictReader& r);

Reading<ChangeSetRef> change_set_ref_map(StrictReader& r) {
  std::optional<std::string> id;
  std::optional<std::int64_t> number;
  bool state_seen = false;
  std::optional<std::string> state;
  bool first = true;
  for (;;) {
    auto key = r.next_key(first);
    if (!key) return core::fail(key.error());
    if (!*key) break;
    const std::string& k = **key;
    if (k == "id" || k == "number" || k == "state") {
      bool seen = k == "id" ? id.has_value() : k == "number" ? number.has_value() : state_seen;
      if (seen) return core::fail(r.error(fmt::format("duplicate field `{}`", k)));
    }
    if (auto c = r.colon(); !c) return core::fail(c.error());
    if (k == "id") {
      auto v = r.read_string();
      if (!v) return core::fail(v.error());
      id = std::move(*v);
    } else if (k == "number") {
      auto v = r.read_i64();
      if (!v) return core::fail(v.error());
      number = *v;
    } else if (k == "state") {
      auto v = r.read_optional([&] { return r.read_string(); });
      if (!v) return core::fail(v.error());
      state = std::move(*v);
      state_seen = true;
    } else if (auto s = r.skip_value(); !s) {
      return core::fail(s.error());
    }
  }
  auto end = r.end_map();
  if (!id) {
    if (!end) return core::fail(end.error());
    return core::fail(r.error("missing field `id`"));
  }
  if (!number) {
    if (!end) return core::fail(end.error());
    return core::fail(r.error("missing field `number`"));
  }
  if (!end) return core::fail(end.error());
  return ChangeSetRef{std::move(*id), *number, std::move(state)};
}

Reading<ChangeSetRef> change_set_ref_seq(StrictReader& r) {
  bool first = true;
  auto short_by = [&](std::size_t n) -> core::Error {
    auto end = r.end_seq();
    if (!end) return end.error();
    return r.error(fmt::format("invalid length {}, expected {}", n, ChangeSetRefFields::kSeqName));
  };
  auto more = r.next_element(first);
  if (!more) return core::fail(more.error());
  if (!*more) return core::fail(short_by(0));
  auto id = r.read_string();
  if (!id) return core::fail(id.error());
  more = r.next_element(first);
  if (!more) return core::fail(more.error());
  if (!*more) return core::fail(short_by(1));
  auto number = r.read_i64();
  if (!number) return core::fail(number.error());
  std::optional<std::string> state;
  more = r.next_element(first);
  if (!more) return core::fail(more.error());
  if (*more) {
    auto v = r.read_optional([&] { return r.read_string(); });
    if (!v) return core::fail(v.error());
    state = std::move(*v);
  }
  if (auto end = r.end_seq(); !end) return core::fail(end.error());
  return ChangeSetRef{std::move(*id), *number, std::move(state)};
}

Reading<ChangeSetRef> read_change_set_ref(StrictReader& r) {
  auto peek = r.peek_ws();
  if (!peek) return core::fail(r.peek_error("EOF while parsing a value"));
  if (*peek == '{') {
    r.eat();
    return change_set_ref_map(r);
  }
  if (*peek == '[') {
    r.eat();
    return change_set_ref_seq(r);
  }
  return core::fail(r.invalid_type(ChangeSetRefFields::kName));
}

Reading<std::optional<ChangeSetRef>> read_optional_ref(StrictReader& r) {
  return r.read_optional([&] { return read_change_set_ref(r); });
}

Reading<BaseInfo> base_info_map(StrictReader& r) {
  std::optional<std::int64_t> revision;
  bool change_set_seen = false;
  std::optional<ChangeSetRef> change_set;
  bool first = true;
  for (;;) {
    auto key = r.next_key(first);
    if (!key) return core::fail(key.error());
    if (!*key) break;
    const std::string& k = **key;
    if ((k == "revision" && revision) || (k == "change_set" && change_set_seen)) {
      return core::fail(r.error(fmt::format("duplicate field `{}`", k)));
    }
    if (auto c = r.colon(); !c) return core::fail(c.error());
    if (k == "revision") {
      auto v = r.read_i64();
      if (!v) return core::fail(v.error());
      revision = *v;
    } else if (k == "change_set") {
      auto v = read_optional_ref(r);
      if (!v) return core::fail(v.error());
      change_set = std::move(*v);
      change_set_seen = true;
    } else if (auto s = r.skip_value(); !s) {
      return core::fail(s.error());
    }
  }
  auto end = r.end_map();
  if (!end) return core::fail(end.error());
  if (!revision) return core::fail(r.error("missing field `revision`"));
  return BaseInfo{*revision, std::move(change_set)};
}

Reading<BaseInfo> base_info_seq(StrictReader& r) {
  bool first = true;
  auto more = r.next_element(first);
  if (!more) return core::fail(more.error());
  if (!*more) {
    if (auto end = r.end_seq(); !end) return core::fail(end.error());
    return core::fail(r.error("invalid length 0, expected struct BaseInfo with 2 elements"));
  }
  auto revision = r.read_i64();
  if (!revision) return core::fail(revision.error());
  std::optional<ChangeSetRef> change_set;
  more = r.next_element(first);
  if (!more) return core::fail(more.error());
  if (*more) {
    auto v = read_optional_ref(r);
    if (!v) return core::fail(v.error());
    change_set = std::move(*v);
  }
  if (auto end = r.end_seq(); !end) return core::fail(end.error());
  return BaseInfo{*revision, std::move(change_set)};
}

std::string json_string(std::string_view text) {
  return output::compact_json_text(core::JsonValue(std::string(text)));
}

}  // namespace

core::Result<BaseInfo> read_base_info(std::string_view text) {
  StrictReader r(text);
  auto peek = r.peek_ws();
  if (!peek) return core::fail(r.peek_error("EOF while parsing a value"));
  core::Result<BaseInfo> info;
  if (*peek == '{') {
    r.eat();
    info = base_info_map(r);
  } else if (*peek == '[') {
    r.eat();
    info = base_info_seq(r);
  } else {
    return core::fail(r.invalid_type("struct BaseInfo"));
  }
  if (!info) return info;
  if (auto end = r.end(); !end) return core::fail(end.error());
  return info;
}

core::Result<std::optional<ChangeSetRef>> read_optional_change_set_ref(std::string_view text) {
  StrictReader r(text);
  auto ref = read_optional_ref(r);
  if (!ref) return ref;
  if (auto end = r.end(); !end) return core::fail(end.error());
  return ref;
}

void write_change_set_ref(std::string& out, const ChangeSetRef& ref, std::size_t indent) {
  std::string pad(indent, ' ');
  out += "{\n";
  out += fmt::format("{}\"id\": {},\n", pad, json_string(ref.id));
  out += fmt::format("{}\"number\": {}", pad, ref.number);
  if (ref.state) out += fmt::format(",\n{}\"state\": {}", pad, json_string(*ref.state));
  out += fmt::format("\n{}}}", std::string(indent >= 2 ? indent - 2 : 0, ' '));
}

std::string base_info_text(const BaseInfo& info) {
  std::string out = "{\n";
  out += fmt::format("  \"revision\": {}", info.revision);
  if (info.change_set) {
    out += ",\n  \"change_set\": ";
    write_change_set_ref(out, *info.change_set, 4);
  }
  out += "\n}\n";
  return out;
}

core::JsonValue change_set_ref_to_json(const ChangeSetRef& ref) {
  core::JsonValue v = core::JsonValue::object();
  v["id"] = ref.id;
  v["number"] = ref.number;
  if (ref.state) v["state"] = *ref.state;
  return v;
}

}  // namespace kl::cmds
