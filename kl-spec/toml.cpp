#include "kl-spec/toml.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <utility>

#include "kl-core/ascii.hpp"
#include "kl-core/calendar.hpp"
#include "kl-core/utf8.hpp"

namespace kl::spec::toml {

namespace core = kl::core;

namespace {

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_bare_key_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || is_digit(c) || c == '_' || c == '-';
}

}  // namespace

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  std::expected<Document, ParseError> run() {
    if (!parse_document()) return std::unexpected(std::move(*error_));
    doc_.text_ = std::string(text_);
    return std::move(doc_);
  }

 private:
  // A key of a key/value line or header, with the offset of each of its parts.
  struct Key {
    std::vector<std::string> parts;
    std::vector<std::size_t> offsets;
  };
  // An array or inline table whose items are still being read.
  struct Frame {
    NodeId node = 0;
    bool is_table = false;
    Key key;  // inline tables: the key of the value being read
  };

  std::string_view text_;
  std::size_t pos_ = 0;
  Document doc_;
  std::optional<ParseError> error_;

  // ---- errors and cursor ----------------------------------------------------

  bool fail(std::size_t offset, std::string message) {
    if (!error_) error_ = ParseError{std::move(message), offset};
    return false;
  }
  bool at_end() const { return pos_ >= text_.size(); }
  char peek(std::size_t ahead = 0) const {
    return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0';
  }
  bool starts_with(std::string_view s) const { return text_.substr(pos_).starts_with(s); }
  bool digits_ahead(std::size_t from, std::size_t n) const {
    for (std::size_t k = from; k < from + n; ++k) {
      if (!is_digit(peek(k))) return false;
    }
    return true;
  }
  static Span span(std::size_t b, std::size_t e) {
    return Span{static_cast<std::uint32_t>(b), static_cast<std::uint32_t>(e)};
  }

  // ---- nodes ----------------------------------------------------------------

  NodeId add_node(Node n) {
    doc_.nodes_.push_back(n);
    return static_cast<NodeId>(doc_.nodes_.size() - 1);
  }
  NodeId new_table(TableOrigin origin) {
    Node n;
    n.kind = NodeKind::Table;
    n.ref = static_cast<std::uint32_t>(doc_.tables_.size());
    doc_.tables_.emplace_back();
    doc_.tables_.back().origin = origin;
    return add_node(n);
  }
  NodeId new_array(bool of_tables) {
    Node n;
    n.kind = NodeKind::Array;
    n.ref = static_cast<std::uint32_t>(doc_.arrays_.size());
    doc_.arrays_.emplace_back();
    doc_.arrays_.back().of_tables = of_tables;
    return add_node(n);
  }
  NodeId new_string(NodeKind kind, std::string text) {
    Node n;
    n.kind = kind;
    n.ref = static_cast<std::uint32_t>(doc_.strings_.size());
    doc_.strings_.push_back(std::move(text));
    return add_node(n);
  }
  Table& table(NodeId id) { return doc_.tables_[doc_.nodes_[id].ref]; }
  Array& array(NodeId id) { return doc_.arrays_[doc_.nodes_[id].ref]; }
  bool is_table(NodeId id) const { return doc_.nodes_[id].kind == NodeKind::Table; }

  std::optional<NodeId> find(NodeId t, std::string_view key) {
    Table& tab = table(t);
    const auto it = tab.index.find(key);
    if (it == tab.index.end()) return std::nullopt;
    return tab.entries[it->second].node;
  }
  // Adds an entry and gives its position in the table.
  std::uint32_t add_entry(NodeId t, const std::string& key, NodeId child, Span leading) {
    Table& tab = table(t);
    const auto at = static_cast<std::uint32_t>(tab.entries.size());
    tab.entries.push_back(Entry{key, child, leading, Span{}});
    tab.index.emplace(key, at);
    return at;
  }

  // ---- white space, comments, line ends --------------------------------------

  void skip_ws() {
    while (peek() == ' ' || peek() == '\t') ++pos_;
  }
  // A comment runs to the end of its line; control characters other than tab
  // are not allowed in it (a CR only as part of a CRLF line end).
  bool skip_comment() {
    ++pos_;  // '#'
    while (!at_end()) {
      const auto c = static_cast<unsigned char>(peek());
      if (c == '\n') return true;
      if (c == '\r') {
        if (peek(1) == '\n') return true;
        return fail(pos_, "carriage return without a line feed in a comment");
      }
      if ((c < 0x20 && c != '\t') || c == 0x7F) return fail(pos_, "control character in a comment");
      ++pos_;
    }
    return true;
  }
  bool at_newline() const { return peek() == '\n' || (peek() == '\r' && peek(1) == '\n'); }
  void consume_newline() { pos_ += peek() == '\r' ? 2 : 1; }
  // White space, comments and line ends between the items of an array or an
  // inline table.
  bool skip_blank() {
    while (true) {
      skip_ws();
      if (peek() == '#') {
        if (!skip_comment()) return false;
        continue;
      }
      if (at_newline()) {
        consume_newline();
        continue;
      }
      if (peek() == '\r') return fail(pos_, "carriage return without a line feed");
      return true;
    }
  }
  // After a value or header: white space, an optional comment, then the end of
  // the line or of the text.
  bool end_line(const char* what) {
    skip_ws();
    if (peek() == '#' && !skip_comment()) return false;
    if (at_end()) return true;
    if (!at_newline()) return fail(pos_, std::string("expected a line end after ") + what);
    return true;
  }

  // ---- keys -----------------------------------------------------------------

  bool parse_simple_key(std::string& out) {
    const char c = peek();
    if (c == '"') {
      if (starts_with("\"\"\"")) return fail(pos_, "a key cannot be a multi-line string");
      return parse_basic_string(out);
    }
    if (c == '\'') {
      if (starts_with("'''")) return fail(pos_, "a key cannot be a multi-line string");
      return parse_literal_string(out);
    }
    const std::size_t start = pos_;
    while (is_bare_key_char(peek())) ++pos_;
    if (pos_ == start) {
      if (at_end() || at_newline()) return fail(pos_, "expected a key");
      return fail(pos_, "invalid character in a key");
    }
    out.assign(text_.substr(start, pos_ - start));
    return true;
  }

  // A dotted key; white space after it is consumed.
  bool parse_key(Key& key) {
    key.parts.clear();
    key.offsets.clear();
    while (true) {
      key.offsets.push_back(pos_);
      key.parts.emplace_back();
      if (!parse_simple_key(key.parts.back())) return false;
      skip_ws();
      if (peek() != '.') return true;
      ++pos_;
      skip_ws();
    }
  }

  // ---- strings --------------------------------------------------------------

  // A character allowed unescaped in a string (tab, printable ASCII and all
  // non-ASCII, which was checked to be well-formed UTF-8 up front).
  static bool plain_string_char(unsigned char c) { return c == '\t' || (c >= 0x20 && c != 0x7F); }

  bool parse_escape(std::string& out) {
    const std::size_t start = pos_;
    ++pos_;  // backslash
    const char c = peek();
    ++pos_;
    switch (c) {
      case 'b': out.push_back('\b'); return true;
      case 't': out.push_back('\t'); return true;
      case 'n': out.push_back('\n'); return true;
      case 'f': out.push_back('\f'); return true;
      case 'r': out.push_back('\r'); return true;
      case 'e': out.push_back('\x1B'); return true;
      case '"': out.push_back('"'); return true;
      case '\\': out.push_back('\\'); return true;
      case 'x': return parse_hex_escape(start, 2, out);
      case 'u': return parse_hex_escape(start, 4, out);
      case 'U': return parse_hex_escape(start, 8, out);
      default: return fail(start, "invalid escape sequence");
    }
  }
  bool parse_hex_escape(std::size_t start, std::size_t n, std::string& out) {
    std::uint32_t cp = 0;
    for (std::size_t k = 0; k < n; ++k) {
      if (!core::is_hex_digit(peek())) return fail(start, "invalid escape sequence");
      cp = cp * 16 + static_cast<std::uint32_t>(core::hex_digit_value(peek()));
      ++pos_;
    }
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      return fail(start, "escape is not a Unicode scalar value");
    }
    core::append_utf8(out, static_cast<char32_t>(cp));
    return true;
  }

  bool parse_basic_string(std::string& out) {
    const std::size_t start = pos_;
    ++pos_;
    while (true) {
      if (at_end() || at_newline() || peek() == '\n') return fail(start, "unterminated string");
      const auto c = static_cast<unsigned char>(peek());
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c == '\\') {
        if (!parse_escape(out)) return false;
        continue;
      }
      if (!plain_string_char(c)) return fail(pos_, "control character in a string");
      out.push_back(static_cast<char>(c));
      ++pos_;
    }
  }

  bool parse_literal_string(std::string& out) {
    const std::size_t start = pos_;
    ++pos_;
    while (true) {
      if (at_end() || at_newline() || peek() == '\n') return fail(start, "unterminated string");
      const auto c = static_cast<unsigned char>(peek());
      if (c == '\'') {
        ++pos_;
        return true;
      }
      if (!plain_string_char(c)) return fail(pos_, "control character in a string");
      out.push_back(static_cast<char>(c));
      ++pos_;
    }
  }

  // Multi-line strings: a line end right after the opening quotes is dropped,
  // line ends inside are read as LF, up to two quotes may stand together and
  // up to two more may precede the closing three.
  bool parse_multiline(bool basic, std::string& out) {
    const char q = basic ? '"' : '\'';
    const std::size_t start = pos_;
    pos_ += 3;
    if (at_newline()) consume_newline();
    while (true) {
      if (at_end()) return fail(start, "unterminated multi-line string");
      const auto c = static_cast<unsigned char>(peek());
      if (c == static_cast<unsigned char>(q) && peek(1) == q && peek(2) == q) {
        std::size_t run = 3;
        while (peek(run) == q) ++run;
        if (run > 5) return fail(pos_, "too many quotes at the end of a multi-line string");
        out.append(run - 3, q);
        pos_ += run;
        return true;
      }
      if (at_newline()) {
        consume_newline();
        out.push_back('\n');
        continue;
      }
      if (basic && c == '\\') {
        if (line_ending_backslash()) continue;
        if (error_) return false;
        if (!parse_escape(out)) return false;
        continue;
      }
      if (!plain_string_char(c)) return fail(pos_, "control character in a string");
      out.push_back(static_cast<char>(c));
      ++pos_;
    }
  }
  // A backslash followed by white space to the end of its line swallows that
  // white space, the line end and all white space and line ends after it.
  bool line_ending_backslash() {
    std::size_t k = 1;
    while (peek(k) == ' ' || peek(k) == '\t') ++k;
    const bool nl = peek(k) == '\n' || (peek(k) == '\r' && peek(k + 1) == '\n');
    if (!nl) return false;
    pos_ += k;
    while (true) {
      if (peek() == ' ' || peek() == '\t') {
        ++pos_;
      } else if (at_newline()) {
        consume_newline();
      } else {
        return true;
      }
    }
  }

  // ---- scalars --------------------------------------------------------------

  bool parse_scalar(NodeId& out) {
    const char c = peek();
    if (c == '"' || c == '\'') {
      std::string s;
      const bool ok = starts_with(c == '"' ? "\"\"\"" : "'''")
                          ? parse_multiline(c == '"', s)
                          : (c == '"' ? parse_basic_string(s) : parse_literal_string(s));
      if (!ok) return false;
      out = new_string(NodeKind::String, std::move(s));
      return true;
    }
    if (starts_with("true") && !is_bare_key_char(peek(4))) {
      pos_ += 4;
      out = add_bool(true);
      return true;
    }
    if (starts_with("false") && !is_bare_key_char(peek(5))) {
      pos_ += 5;
      out = add_bool(false);
      return true;
    }
    if (is_digit(c) && ((digits_ahead(0, 4) && peek(4) == '-') || (digits_ahead(0, 2) && peek(2) == ':'))) {
      return parse_date_time(out);
    }
    if (is_digit(c) || c == '+' || c == '-' || c == 'i' || c == 'n') return parse_number(out);
    if (at_end() || at_newline()) return fail(pos_, "expected a value");
    return fail(pos_, "invalid value");
  }

  NodeId add_bool(bool b) {
    Node n;
    n.kind = NodeKind::Boolean;
    n.boolean = b;
    return add_node(n);
  }

  // Digits of the given class with single underscores between them; at least one.
  bool read_digits(bool (*cls)(char), std::string& out, const char* what) {
    const std::size_t start = pos_;
    if (!cls(peek())) return fail(pos_, std::string("expected a digit in ") + what);
    while (true) {
      if (cls(peek())) {
        out.push_back(peek());
        ++pos_;
      } else if (peek() == '_' && cls(peek(1)) && pos_ > start) {
        ++pos_;
      } else if (peek() == '_') {
        return fail(pos_, std::string("misplaced underscore in ") + what);
      } else {
        return true;
      }
    }
  }

  bool parse_number(NodeId& out) {
    const std::size_t start = pos_;
    std::string clean;
    bool sign = false;
    if (peek() == '+' || peek() == '-') {
      sign = true;
      clean.push_back(peek());
      ++pos_;
    }
    if (starts_with("inf") || starts_with("nan")) {
      const bool nan = peek() == 'n';
      pos_ += 3;
      double v = nan ? std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::infinity();
      if (clean == "-") v = -v;
      out = add_float(v);
      return true;
    }
    if (!sign && peek() == '0' && (peek(1) == 'x' || peek(1) == 'o' || peek(1) == 'b')) {
      return parse_radix(start, out);
    }
    if (!is_digit(peek())) return fail(pos_, "invalid number");
    if (peek() == '0' && (is_digit(peek(1)) || peek(1) == '_')) return fail(start, "leading zero in a number");
    if (!read_digits(is_digit, clean, "a number")) return false;
    bool is_float = false;
    if (peek() == '.') {
      is_float = true;
      clean.push_back('.');
      ++pos_;
      if (!read_digits(is_digit, clean, "a fraction")) return false;
    }
    if (peek() == 'e' || peek() == 'E') {
      is_float = true;
      clean.push_back('e');
      ++pos_;
      if (peek() == '+' || peek() == '-') {
        clean.push_back(peek());
        ++pos_;
      }
      if (!read_digits(is_digit, clean, "an exponent")) return false;
    }
    if (is_float) return finish_float(start, clean, out);
    std::int64_t v = 0;
    const char* b = clean.data() + (clean.front() == '+' ? 1 : 0);
    const auto [ptr, ec] = std::from_chars(b, clean.data() + clean.size(), v);
    if (ec != std::errc() || ptr != clean.data() + clean.size()) return fail(start, "integer out of range");
    out = add_int(v);
    return true;
  }

  bool finish_float(std::size_t start, const std::string& clean, NodeId& out) {
    const char* b = clean.data() + (clean.front() == '+' ? 1 : 0);
    double v = 0;
    const auto [ptr, ec] = std::from_chars(b, clean.data() + clean.size(), v);
    if (ec == std::errc::result_out_of_range) {
      // Overflow and underflow: the nearest double (an infinity, a zero or a
      // subnormal), as strtod gives it.
      v = std::strtod(clean.c_str(), nullptr);
    } else if (ec != std::errc() || ptr != clean.data() + clean.size()) {
      return fail(start, "invalid float");
    }
    out = add_float(v);
    return true;
  }

  bool parse_radix(std::size_t start, NodeId& out) {
    const char r = peek(1);
    pos_ += 2;
    std::string digits;
    bool ok = false;
    int base = 16;
    if (r == 'x') {
      ok = read_digits(core::is_hex_digit, digits, "a hexadecimal number");
    } else if (r == 'o') {
      base = 8;
      ok = read_digits([](char c) { return c >= '0' && c <= '7'; }, digits, "an octal number");
    } else {
      base = 2;
      ok = read_digits([](char c) { return c == '0' || c == '1'; }, digits, "a binary number");
    }
    if (!ok) return false;
    std::int64_t v = 0;
    const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, base);
    if (ec != std::errc() || ptr != digits.data() + digits.size()) return fail(start, "integer out of range");
    out = add_int(v);
    return true;
  }

  NodeId add_int(std::int64_t v) {
    Node n;
    n.kind = NodeKind::Integer;
    n.integer = v;
    return add_node(n);
  }
  NodeId add_float(double v) {
    Node n;
    n.kind = NodeKind::Float;
    n.number = v;
    return add_node(n);
  }

  // ---- date-times -----------------------------------------------------------

  int take_number(std::size_t n) {
    int v = 0;
    for (std::size_t k = 0; k < n; ++k) v = v * 10 + (text_[pos_ + k] - '0');
    pos_ += n;
    return v;
  }

  // HH:MM[:SS[.fraction]], written to `out` with the seconds always present.
  bool parse_time(std::string& out) {
    const std::size_t start = pos_;
    if (!digits_ahead(0, 2) || peek(2) != ':' || !digits_ahead(3, 2)) return fail(start, "invalid time");
    const int h = take_number(2);
    ++pos_;
    const int m = take_number(2);
    if (h > 23 || m > 59) return fail(start, "invalid time");
    out += text_.substr(start, 5);
    if (peek() != ':') {
      out += ":00";
      return true;
    }
    if (!digits_ahead(1, 2)) return fail(start, "invalid time");
    ++pos_;
    const int s = take_number(2);
    if (s > 60) return fail(start, "invalid time");
    out += text_.substr(start + 5, 3);
    if (peek() == '.') {
      const std::size_t f = pos_;
      ++pos_;
      if (!is_digit(peek())) return fail(start, "invalid time");
      while (is_digit(peek())) ++pos_;
      out += text_.substr(f, pos_ - f);
    }
    return true;
  }

  bool parse_date_time(NodeId& out) {
    const std::size_t start = pos_;
    std::string text;
    if (peek(2) == ':') {
      if (!parse_time(text)) return false;
      out = add_date_time(DateTimeKind::LocalTime, std::move(text));
      return true;
    }
    if (!digits_ahead(0, 4) || peek(4) != '-' || !digits_ahead(5, 2) || peek(7) != '-' || !digits_ahead(8, 2)) {
      return fail(start, "invalid date");
    }
    const int y = take_number(4);
    ++pos_;
    const int mo = take_number(2);
    ++pos_;
    const int d = take_number(2);
    if (mo < 1 || mo > 12 || d < 1 || d > core::days_in_month(y, mo)) return fail(start, "invalid date");
    text += text_.substr(start, 10);
    const bool t_sep = peek() == 'T' || peek() == 't';
    const bool space_sep = peek() == ' ' && digits_ahead(1, 2) && peek(3) == ':';
    if (!t_sep && !space_sep) {
      out = add_date_time(DateTimeKind::LocalDate, std::move(text));
      return true;
    }
    ++pos_;
    text.push_back('T');
    if (!parse_time(text)) return false;
    if (peek() == 'Z' || peek() == 'z') {
      ++pos_;
      text.push_back('Z');
    } else if (peek() == '+' || peek() == '-') {
      const std::size_t o = pos_;
      if (!digits_ahead(1, 2) || peek(3) != ':' || !digits_ahead(4, 2)) return fail(o, "invalid time offset");
      ++pos_;
      const int oh = take_number(2);
      ++pos_;
      const int om = take_number(2);
      if (oh > 23 || om > 59) return fail(o, "invalid time offset");
      text += text_.substr(o, 6);
    } else {
      out = add_date_time(DateTimeKind::LocalDateTime, std::move(text));
      return true;
    }
    out = add_date_time(DateTimeKind::OffsetDateTime, std::move(text));
    return true;
  }

  NodeId add_date_time(DateTimeKind kind, std::string text) {
    const NodeId id = new_string(NodeKind::DateTime, std::move(text));
    doc_.nodes_[id].date_time_kind = kind;
    return id;
  }

  // ---- values ---------------------------------------------------------------

  // Reads a value, arrays and inline tables included, with an explicit stack
  // of the containers still open.
  bool parse_value(NodeId& out) {
    std::vector<Frame> stack;
    NodeId produced = 0;
    bool need_value = true;
    while (true) {
      if (need_value) {
        const char c = peek();
        if (c == '[') {
          ++pos_;
          stack.push_back(Frame{new_array(false), false, {}});
          if (!skip_blank()) return false;
          if (peek() == ']') {
            ++pos_;
            produced = stack.back().node;
            stack.pop_back();
            need_value = false;
          }
          continue;
        }
        if (c == '{') {
          ++pos_;
          stack.push_back(Frame{new_table(TableOrigin::Inline), true, {}});
          if (!skip_blank()) return false;
          if (peek() == '}') {
            ++pos_;
            produced = stack.back().node;
            stack.pop_back();
            need_value = false;
            continue;
          }
          if (!parse_inline_key(stack.back().key)) return false;
          continue;
        }
        if (!parse_scalar(produced)) return false;
        need_value = false;
        continue;
      }
      if (stack.empty()) {
        out = produced;
        return true;
      }
      Frame& f = stack.back();
      const char close = f.is_table ? '}' : ']';
      if (f.is_table) {
        if (!insert_value(f.node, f.key, produced, Span{}, nullptr)) return false;
      } else {
        array(f.node).items.push_back(produced);
      }
      if (!skip_blank()) return false;
      if (peek() == ',') {
        ++pos_;
        if (!skip_blank()) return false;
        if (peek() == close) {
          ++pos_;
          produced = f.node;
          stack.pop_back();
          continue;
        }
        if (f.is_table && !parse_inline_key(f.key)) return false;
        need_value = true;
        continue;
      }
      if (peek() == close) {
        ++pos_;
        produced = f.node;
        stack.pop_back();
        continue;
      }
      if (at_end()) return fail(pos_, f.is_table ? "unterminated inline table" : "unterminated array");
      return fail(pos_, f.is_table ? "expected `,` or `}` in an inline table" : "expected `,` or `]` in an array");
    }
  }

  bool parse_inline_key(Key& key) {
    if (!parse_key(key)) return false;
    if (peek() != '=') return fail(pos_, "expected `=` after a key");
    ++pos_;
    skip_ws();
    return true;
  }

  // ---- tables ---------------------------------------------------------------

  // Puts a value under a (dotted) key of table t. The tables on the way must be
  // new or made by dotted keys of the same table; the last key must be new.
  bool insert_value(NodeId t, const Key& key, NodeId value, Span leading, std::uint32_t* entry_at) {
    NodeId cur = t;
    for (std::size_t i = 0; i + 1 < key.parts.size(); ++i) {
      const auto found = find(cur, key.parts[i]);
      if (!found) {
        const NodeId sub = new_table(TableOrigin::Dotted);
        add_entry(cur, key.parts[i], sub, Span{});
        cur = sub;
        continue;
      }
      if (!is_table(*found) || table(*found).origin != TableOrigin::Dotted) {
        return fail(key.offsets[i], is_table(*found) ? "cannot add keys to a table defined elsewhere"
                                                     : "key already holds a value that is not a table");
      }
      cur = *found;
    }
    if (find(cur, key.parts.back())) return fail(key.offsets.back(), "duplicate key");
    const std::uint32_t at = add_entry(cur, key.parts.back(), value, leading);
    if (entry_at) *entry_at = at;
    last_table_ = cur;
    return true;
  }
  NodeId last_table_ = 0;  // the table that received the last key/value line

  // A [header] or [[header]]: finds or makes its table and gives it.
  bool parse_header(NodeId& current, Span leading) {
    const std::size_t start = pos_;
    const bool aot = peek(1) == '[';
    pos_ += aot ? 2 : 1;
    skip_ws();
    Key key;
    if (!parse_key(key)) return false;
    if (peek() != ']' || (aot && peek(1) != ']')) return fail(pos_, aot ? "expected `]]` to close a header" : "expected `]` to close a header");
    pos_ += aot ? 2 : 1;
    NodeId cur = Document::root;
    for (std::size_t i = 0; i + 1 < key.parts.size(); ++i) {
      const auto found = find(cur, key.parts[i]);
      if (!found) {
        const NodeId sub = new_table(TableOrigin::Implicit);
        add_entry(cur, key.parts[i], sub, Span{});
        cur = sub;
        continue;
      }
      const Node& n = doc_.nodes_[*found];
      if (n.kind == NodeKind::Array && array(*found).of_tables) {
        cur = array(*found).items.back();
      } else if (n.kind == NodeKind::Table && table(*found).origin != TableOrigin::Inline) {
        cur = *found;
      } else {
        return fail(key.offsets[i], "cannot add a table to a value that is not a table");
      }
    }
    const std::string& last = key.parts.back();
    const std::size_t last_at = key.offsets.back();
    const auto found = find(cur, last);
    if (aot) {
      NodeId arr = 0;
      if (!found) {
        arr = new_array(true);
        add_entry(cur, last, arr, Span{});
      } else if (doc_.nodes_[*found].kind == NodeKind::Array && array(*found).of_tables) {
        arr = *found;
      } else {
        return fail(last_at, "cannot make an array of tables of a key that holds another value");
      }
      const NodeId elem = new_table(TableOrigin::ArrayElement);
      table(elem).header_leading = leading;
      array(arr).items.push_back(elem);
      current = elem;
      return true;
    }
    if (!found) {
      const NodeId sub = new_table(TableOrigin::Header);
      table(sub).header_leading = leading;
      add_entry(cur, last, sub, Span{});
      current = sub;
      return true;
    }
    if (!is_table(*found) || table(*found).origin != TableOrigin::Implicit) {
      (void)start;
      return fail(last_at, "table defined more than once");
    }
    table(*found).origin = TableOrigin::Header;
    table(*found).header_leading = leading;
    current = *found;
    return true;
  }

  // ---- the document ---------------------------------------------------------

  bool parse_document() {
    if (const auto bad = core::invalid_utf8_offset(text_)) return fail(*bad, "invalid UTF-8");
    if (text_.size() > std::numeric_limits<std::uint32_t>::max()) return fail(0, "text too large");
    new_table(TableOrigin::Header);  // the root
    if (starts_with("\xEF\xBB\xBF")) pos_ = 3;
    NodeId current = Document::root;
    std::size_t deco = pos_;
    while (true) {
      skip_ws();
      if (at_end()) break;
      const char c = peek();
      if (c == '#') {
        if (!skip_comment() || !end_line("a comment")) return false;
        if (!at_end()) consume_newline();
        continue;
      }
      if (at_newline()) {
        consume_newline();
        continue;
      }
      if (c == '\r') return fail(pos_, "carriage return without a line feed");
      if (c == '[') {
        if (!parse_header(current, span(deco, pos_)) || !end_line("a table header")) return false;
        if (!at_end()) consume_newline();
        deco = pos_;
        continue;
      }
      if (!parse_key_value(current, deco)) return false;
      deco = pos_;
    }
    doc_.closing = span(deco, text_.size());
    return true;
  }

  bool parse_key_value(NodeId current, std::size_t deco) {
    const std::size_t key_start = pos_;
    Key key;
    if (!parse_key(key)) return false;
    if (peek() != '=') return fail(pos_, "expected `=` after a key");
    ++pos_;
    skip_ws();
    NodeId value = 0;
    if (!parse_value(value)) return false;
    const std::size_t value_end = pos_;
    std::uint32_t at = 0;
    if (!insert_value(current, key, value, span(deco, key_start), &at)) return false;
    const NodeId holder = last_table_;
    if (!end_line("a value")) return false;
    std::size_t trail_end = pos_;
    table(holder).entries[at].trailing = span(value_end, trail_end);
    if (!at_end()) consume_newline();
    return true;
  }
};

std::expected<Document, ParseError> parse(std::string_view text) { return Parser(text).run(); }

}  // namespace kl::spec::toml
