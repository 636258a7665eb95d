#pragma once
// A strict reader of JSON records: it reads a text in one pass, the way a
// typed deserialiser does, straight into the caller's records, so that every
// failure names the place where it was found (" at line {line} column
// {column}"). The records of the working copy's base.json and the answers of
// the plug-ins are read with it. `json::parse` cannot serve there: it keeps
// the last of duplicate keys and has no notion of a record's fields.
//
// Positions: the line counts from 1; the column is the number of bytes of
// that line read so far, counting the offending byte when the reader only
// looked at it.
//
// Nesting: records, lists, maps and JSON values read into the caller's data
// may nest 127 levels deep, the top-level value counting as the first; the
// 128th level fails with "recursion limit exceeded" (a reader may be given
// another limit). Values that are only
// skipped (members a record does not list) are read without any limit and
// without recursion.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "kl-core/error.hpp"
#include "kl-core/json.hpp"

namespace kl::core {

class StrictReader {
 public:
  // The deepest nesting read into values: the 128th level fails.
  static constexpr std::size_t kMaxDepth = 128;

  explicit StrictReader(std::string_view text) : s_(text) {}
  // A reader whose values may nest `max_depth` levels deep (for texts whose
  // depth was bounded before).
  StrictReader(std::string_view text, std::size_t max_depth) : s_(text), max_depth_(max_depth) {}

  // The byte offset of the next byte to read: with a value's start, the span
  // of its text.
  std::size_t offset() const { return i_; }
  // The deepest nesting of lists and maps entered so far, skipped values
  // included (the top-level value's level is 1).
  std::size_t deepest() const { return deepest_; }

  // An error at the last byte read.
  Error error(std::string_view message) const { return at(message, i_); }
  // An error at the byte looked at but not read.
  Error peek_error(std::string_view message) const { return at(message, i_ < s_.size() ? i_ + 1 : i_); }

  // Skips white space (space, tab, CR, LF); the next byte, or nothing at the end.
  std::optional<char> peek_ws() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\t' || s_[i_] == '\r')) ++i_;
    if (i_ >= s_.size()) return std::nullopt;
    return s_[i_];
  }
  void eat() { ++i_; }

  // Only white space may follow: otherwise "trailing characters".
  Result<void> end();

  // ---- typed values ----
  Result<std::int64_t> read_i64();
  Result<std::uint32_t> read_u32();
  Result<std::uint64_t> read_u64();
  Result<bool> read_bool();
  Result<std::string> read_string();
  // null reads as nothing.
  Result<std::optional<std::string>> read_optional_string();
  Result<std::vector<std::string>> read_strings();
  // Any JSON value; an object naming a key twice keeps the later value.
  Result<JsonValue> read_value();
  // As read_value, into `place`: a string read over a string reuses its room
  // and an object read over an object its members, which spares most
  // allocations when one place is read again and again.
  Result<void> read_value_into(JsonValue& place);
  // Reads and drops any well-formed value, however deeply it nests.
  Result<void> skip_value();

  // null reads as nothing; anything else through `read`.
  template <class F>
  auto read_optional(F&& read) -> Result<std::optional<typename std::invoke_result_t<F&>::value_type>> {
    using T = typename std::invoke_result_t<F&>::value_type;
    auto peek = peek_ws();
    if (!peek) return fail(peek_error("EOF while parsing a value"));
    if (*peek == 'n') {
      if (auto r = literal('n'); !r) return fail(r.error());
      return std::optional<T>();
    }
    auto v = read();
    if (!v) return fail(std::move(v).error());
    return std::optional<T>(std::move(*v));
  }

  // A list: `element()` reads each element (the empty list included); any
  // other value fails with "invalid type: …, expected a sequence".
  template <class F>
  Result<void> read_seq(F&& element) {
    auto opened = open('[', "a sequence");
    if (!opened) return opened;
    bool first = true;
    for (;;) {
      auto more = next_element(first);
      if (!more) return fail(std::move(more).error());
      if (!*more) break;
      if (auto r = element(); !r) return r;
    }
    auto closed = end_seq();
    leave();
    return closed;
  }

  // A list of the values `element()` reads one by one.
  template <class F>
  auto read_list(F&& element) -> Result<std::vector<typename std::invoke_result_t<F&>::value_type>> {
    std::vector<typename std::invoke_result_t<F&>::value_type> items;
    auto read = read_seq([&]() -> Result<void> {
      auto item = element();
      if (!item) return fail(std::move(item).error());
      items.push_back(std::move(*item));
      return {};
    });
    if (!read) return fail(std::move(read).error());
    return items;
  }

  // A map: `member(key)` reads the value of each member (the reader stands
  // after the colon; the key is an rvalue the callee may take); any other
  // value fails with "…, expected a map".
  template <class F>
  Result<void> read_map(F&& member) {
    auto opened = open('{', "a map");
    if (!opened) return opened;
    bool first = true;
    std::string key;
    for (;;) {
      auto more = next_key_into(first, key);
      if (!more) return fail(std::move(more).error());
      if (!*more) break;
      if (auto c = colon(); !c) return c;
      if (auto r = member(std::move(key)); !r) return r;
    }
    auto closed = end_map();
    leave();
    return closed;
  }

  // ---- pieces of lists, maps and records ----

  // At the bracket `bracket`, looked at but not read: counts one level of
  // nesting and reads it. Any other value fails with an invalid type naming
  // `expected`.
  Result<void> open(char bracket, std::string_view expected);
  // Ends the level `open` began.
  void leave() { --depth_; }
  // Whether another element follows (false at "]", which is left unread).
  Result<bool> next_element(bool& first) { return next_item(first, ']'); }
  Result<void> end_seq();
  // The next key, or nothing at "}" (which is left unread).
  Result<std::optional<std::string>> next_key(bool& first);
  // As next_key, the key written into `key`: false at "}".
  Result<bool> next_key_into(bool& first, std::string& key);
  Result<void> colon() {
    // Compact JSON, the common case, needs no look at white space.
    if (i_ < s_.size() && s_[i_] == ':') {
      ++i_;
      return {};
    }
    return colon_after_space();
  }
  Result<void> end_map();

  // The value in front of the reader is of the wrong kind: reads a scalar
  // whole (to name it), only looks at a bracket.
  Error invalid_type(std::string_view expected);

 private:
  struct Number {
    enum Kind { Unsigned, Signed, Float } kind = Unsigned;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0;
  };

  static bool is_digit(char c) { return c >= '0' && c <= '9'; }
  Result<void> ident(std::string_view rest);
  // Reads the null, true or false that begins with `first`, the byte the
  // reader stands at.
  Result<void> literal(char first);
  Result<std::string> string_body();  // after the opening quote
  // As string_body, into `out` (emptied first).
  Result<void> string_body_into(std::string& out);
  // As string_body, without keeping the text: skipped strings cost no allocation.
  Result<void> skip_string_body();
  Result<void> escape(std::string& out);
  Result<char32_t> hex4();
  Result<Number> number();
  Result<void> skip_scalar(char c);
  // An unsigned or signed integer that fits `min`..`max`, named `name`.
  template <class T>
  Result<T> read_integer(std::string_view name);
  Result<bool> next_item(bool& first, char close) {
    // Compact JSON, the common case: the next item starts right here or
    // right after the comma (a byte above ' ' is no white space).
    if (first && i_ < s_.size() && static_cast<unsigned char>(s_[i_]) > ' ' && s_[i_] != close) {
      first = false;
      return true;
    }
    if (!first && i_ + 1 < s_.size() && s_[i_] == ',' && static_cast<unsigned char>(s_[i_ + 1]) > ' ' &&
        s_[i_ + 1] != close) {
      ++i_;
      return true;
    }
    return next_item_after_space(first, close);
  }
  Result<bool> next_item_after_space(bool& first, char close);
  Result<void> colon_after_space();
  Result<JsonValue> read_value_at(char c);
  Error at(std::string_view message, std::size_t index) const;

  std::string_view s_;
  std::size_t i_ = 0;
  std::size_t depth_ = 0;
  std::size_t deepest_ = 0;
  std::size_t max_depth_ = kMaxDepth;
};

// Moves a value read into its place, or passes the failure on.
template <class T, class U>
Result<void> read_into(Result<U> read, T& place) {
  if (!read) return fail(std::move(read).error());
  place = std::move(*read);
  return {};
}

// ---- records ----

// One member of a record, in the record's declaration order.
struct RecordField {
  std::string_view name;
  // Object form: an absent member fails with "missing field `{name}`".
  bool required = true;
  // Array form: an array that ends before this element leaves the member at
  // its default; otherwise it fails with "invalid length {index}, expected …".
  bool may_end_array = false;
};

struct RecordShape {
  std::string_view expected;         // "struct BaseInfo": a value of the wrong kind
  std::string_view expected_length;  // "struct BaseInfo with 2 elements": an array too short
  std::span<const RecordField> fields;
};

// Reads the member with the given index of `shape.fields` into its place.
class FieldReader {
 public:
  // Refers to `read`, which must outlive the call it is passed to.
  template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, FieldReader>)
  FieldReader(F&& read)  // NOLINT: implicit by design
      : object_(const_cast<void*>(static_cast<const void*>(std::addressof(read)))),
        call_([](void* o, std::size_t index) { return (*static_cast<std::remove_reference_t<F>*>(o))(index); }) {}
  Result<void> operator()(std::size_t index) const { return call_(object_, index); }

 private:
  void* object_;
  Result<void> (*call_)(void*, std::size_t);
};

// A record as an object (members by name in any order, each at most once,
// members the shape does not list skipped) or as an array (members in
// declaration order, no more elements than members). Members left out keep
// whatever the caller put in their place: their defaults.
Result<void> read_record(StrictReader& reader, const RecordShape& shape, FieldReader read_field);

// The whole text as one value read by `read`, with only white space after it.
template <class F>
auto read_strict_document(std::string_view text, F&& read) -> std::invoke_result_t<F&, StrictReader&> {
  StrictReader reader(text);
  auto value = read(reader);
  if (!value) return value;
  if (auto end = reader.end(); !end) return fail(std::move(end).error());
  return value;
}

}  // namespace kl::core
