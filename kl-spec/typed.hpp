#pragma once
// Declaration-driven reading and writing of spec records.
//
// Each record type has one `RecordDeclaration`: its name as messages give it
// and its fields in declaration order (key, required or not, when the writer
// writes it). One generic reader turns a document value (a table, or a list of
// the field values in declaration order) into the record or into exactly one
// `TypedReadError`, and one generic writer turns the record back into a value.
// Every message ("unknown field `x`, expected one of …", "missing field `x`",
// "invalid length 6, expected struct Journey with 8 elements", "invalid type:
// …, expected …") is built here from the declarations.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "kl-core/json.hpp"
#include "kl-core/selector.hpp"

namespace kl::spec {

// One step from the root of a body to a value.
struct PathSegment {
  enum class Kind : std::uint8_t { Key, Index, Variant };
  Kind kind = Kind::Key;
  std::string key;  // Key and Variant
  std::size_t index = 0;
};
using ValuePath = std::vector<PathSegment>;

// "." for the empty path; keys and variants joined by ".", positions as "[i]".
std::string path_text(const ValuePath& path);

struct TypedReadError {
  ValuePath path;
  std::string message;
};

// The message alone when the path text is "."; otherwise "{path}: {message}".
std::string typed_error_text(const TypedReadError& error);

// The state of one reading: the position being read and the first failure.
class ReadContext {
 public:
  explicit ReadContext(bool track_paths = true) : track_(track_paths) {}

  // Records the failure at the current position and gives false, so readers
  // can `return ctx.fail(...)`. The innermost failure is the one kept.
  bool fail(std::string message);

  void push_key(std::string_view key);
  void push_index(std::size_t index);
  void push_variant(std::string_view name);
  void pop() {
    if (track_) path_.pop_back();
  }

  std::optional<TypedReadError>& error() { return error_; }

 private:
  bool track_;
  ValuePath path_;
  std::optional<TypedReadError> error_;
};

// The text that names an unexpected value in messages: "boolean `true`",
// "integer `5`", "floating point `2.5`", "string \"x\"", "sequence", "map", "null".
std::string unexpected_text(const core::JsonValue& value);

// Names as the unknown-field and unknown-variant messages list them: "`a`",
// "`a` or `b`", "one of `a`, `b`, `c`".
std::string name_list(const std::vector<std::string_view>& names);

// ---- declarations -----------------------------------------------------------

enum class Presence : std::uint8_t { Required, Optional };
// When the writer puts a field into the value it builds.
enum class Written : std::uint8_t { Always, WhenPresent, WhenNotEmpty };

template <class R>
struct FieldDeclaration {
  std::string_view key;
  Presence presence = Presence::Optional;
  bool (*read)(ReadContext&, const core::JsonValue&, R&) = nullptr;
  // Adds the field under `key` to `object` when its written condition holds.
  void (*write)(const R&, std::string_view key, core::JsonValue& object) = nullptr;
};

template <class R>
struct RecordDeclaration {
  std::string_view name;
  std::vector<FieldDeclaration<R>> fields;
};

// Specialised once per record type, next to the record.
template <class R>
const RecordDeclaration<R>& record_declaration();

// Enumerations read and written by name: specialise with the names in the
// order of the enumerators (which are 0, 1, …).
template <class E>
struct EnumNames;

// Set to true for every record type, next to its declaration.
template <class T>
inline constexpr bool is_record_v = false;

template <class T>
concept DeclaredRecord = is_record_v<T>;
template <class T>
concept NamedEnum = std::is_enum_v<T> && requires { EnumNames<T>::names; };

// ---- reading values ---------------------------------------------------------

bool read_value(ReadContext& ctx, const core::JsonValue& v, std::string& out);
bool read_value(ReadContext& ctx, const core::JsonValue& v, std::uint32_t& out);
bool read_value(ReadContext& ctx, const core::JsonValue& v, double& out);
bool read_value(ReadContext& ctx, const core::JsonValue& v, bool& out);
// The selector bridge: the value is taken whole and read as the structured
// form; the selector reader's message is the failure's message.
bool deserialize_selector(ReadContext& ctx, const core::JsonValue& v, core::Selector& out);
inline bool read_value(ReadContext& ctx, const core::JsonValue& v, core::Selector& out) {
  return deserialize_selector(ctx, v, out);
}

bool read_enum_index(ReadContext& ctx, const core::JsonValue& v, const std::vector<std::string_view>& names,
                     std::size_t& out);

template <NamedEnum E>
bool read_value(ReadContext& ctx, const core::JsonValue& v, E& out) {
  const std::vector<std::string_view> names(EnumNames<E>::names.begin(), EnumNames<E>::names.end());
  std::size_t index = 0;
  if (!read_enum_index(ctx, v, names, index)) return false;
  out = static_cast<E>(index);
  return true;
}

template <DeclaredRecord R>
bool read_value(ReadContext& ctx, const core::JsonValue& v, R& out);

template <class T>
bool read_value(ReadContext& ctx, const core::JsonValue& v, std::vector<T>& out) {
  if (!v.is_array()) return ctx.fail("invalid type: " + unexpected_text(v) + ", expected a sequence");
  out.clear();
  out.reserve(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    ctx.push_index(i);
    T item{};
    if (!read_value(ctx, v[i], item)) return false;
    ctx.pop();
    out.push_back(std::move(item));
  }
  return true;
}

template <class T>
bool read_value(ReadContext& ctx, const core::JsonValue& v, std::map<std::string, T>& out) {
  if (!v.is_object()) return ctx.fail("invalid type: " + unexpected_text(v) + ", expected a map");
  out.clear();
  for (const auto& [key, item] : v.items()) {
    ctx.push_key(key);
    T value{};
    if (!read_value(ctx, item, value)) return false;
    ctx.pop();
    out.emplace(key, std::move(value));
  }
  return true;
}

template <class T>
bool read_value(ReadContext& ctx, const core::JsonValue& v, std::optional<T>& out) {
  if (v.is_null()) {
    out.reset();
    return true;
  }
  T value{};
  if (!read_value(ctx, v, value)) return false;
  out = std::move(value);
  return true;
}

// A record in table form or list form.
template <DeclaredRecord R>
bool read_value(ReadContext& ctx, const core::JsonValue& v, R& out) {
  const RecordDeclaration<R>& decl = record_declaration<R>();
  const std::size_t n = decl.fields.size();
  if (v.is_object()) {
    std::vector<bool> seen(n, false);
    for (const auto& [key, item] : v.items()) {
      std::size_t i = 0;
      while (i < n && decl.fields[i].key != key) ++i;
      ctx.push_key(key);
      if (i == n) {
        std::vector<std::string_view> keys;
        for (const auto& f : decl.fields) keys.push_back(f.key);
        return ctx.fail("unknown field `" + key + "`, expected " + name_list(keys));
      }
      if (!decl.fields[i].read(ctx, item, out)) return false;
      ctx.pop();
      seen[i] = true;
    }
    for (std::size_t i = 0; i < n; ++i) {
      if (decl.fields[i].presence == Presence::Required && !seen[i]) {
        return ctx.fail("missing field `" + std::string(decl.fields[i].key) + "`");
      }
    }
    return true;
  }
  if (v.is_array()) {
    for (std::size_t i = 0; i < n; ++i) {
      if (i < v.size()) {
        ctx.push_index(i);
        if (!decl.fields[i].read(ctx, v[i], out)) return false;
        ctx.pop();
      } else if (decl.fields[i].presence == Presence::Required) {
        return ctx.fail("invalid length " + std::to_string(i) + ", expected struct " + std::string(decl.name) +
                        " with " + std::to_string(n) + (n == 1 ? " element" : " elements"));
      }
    }
    if (v.size() > n) {
      return ctx.fail("invalid length " + std::to_string(v.size()) + ", expected fewer elements in array");
    }
    return true;
  }
  return ctx.fail("invalid type: " + unexpected_text(v) + ", expected struct " + std::string(decl.name));
}

// ---- writing values ---------------------------------------------------------

inline core::JsonValue write_value(const std::string& v) { return v; }
inline core::JsonValue write_value(std::uint32_t v) { return static_cast<std::uint64_t>(v); }
inline core::JsonValue write_value(double v) { return v; }
inline core::JsonValue write_value(bool v) { return v; }
// The selector bridge: the structured form of `selector_to_value`.
core::JsonValue serialize_selector(const core::Selector& selector);
inline core::JsonValue write_value(const core::Selector& v) { return serialize_selector(v); }

template <NamedEnum E>
core::JsonValue write_value(E v) {
  return std::string(EnumNames<E>::names[static_cast<std::size_t>(v)]);
}

template <DeclaredRecord R>
core::JsonValue write_value(const R& record) {
  core::JsonValue object = core::JsonValue::object();
  for (const auto& f : record_declaration<R>().fields) f.write(record, f.key, object);
  return object;
}

template <class T>
core::JsonValue write_value(const std::vector<T>& v) {
  core::JsonValue a = core::JsonValue::array();
  for (const auto& item : v) a.push_back(write_value(item));
  return a;
}

template <class T>
core::JsonValue write_value(const std::map<std::string, T>& v) {
  core::JsonValue o = core::JsonValue::object();
  for (const auto& [key, item] : v) o[key] = write_value(item);
  return o;
}

// ---- field declarations from members -------------------------------------------

template <auto Member>
struct MemberOf;
template <class R, class T, T R::*M>
struct MemberOf<M> {
  using Record = R;
  using Type = T;
};

template <class T>
bool is_empty_value(const T& v) {
  if constexpr (requires { v.has_value(); }) {
    return !v.has_value();
  } else {
    return v.empty();
  }
}

template <class T>
core::JsonValue write_present(const T& v) {
  if constexpr (requires { v.has_value(); }) {
    return write_value(*v);
  } else {
    return write_value(v);
  }
}

// The declaration of one field, bound to its member.
template <auto Member, Presence P = Presence::Optional, Written W = Written::Always>
FieldDeclaration<typename MemberOf<Member>::Record> field(std::string_view key) {
  using R = typename MemberOf<Member>::Record;
  FieldDeclaration<R> f;
  f.key = key;
  f.presence = P;
  f.read = [](ReadContext& ctx, const core::JsonValue& v, R& r) { return read_value(ctx, v, r.*Member); };
  f.write = [](const R& r, std::string_view k, core::JsonValue& object) {
    const auto& value = r.*Member;
    if constexpr (W == Written::Always) {
      object[std::string(k)] = write_value(value);
    } else {
      if (!is_empty_value(value)) object[std::string(k)] = write_present(value);
    }
  };
  return f;
}

// ---- entry points -------------------------------------------------------------

// Reads a declared type (a record or a list of texts) from a document value.
// Without path tracking (the metadata table) a failure carries no path.
template <class T>
std::expected<T, TypedReadError> read_typed(const core::JsonValue& value, bool track_paths = true) {
  ReadContext ctx(track_paths);
  T out{};
  if (!read_value(ctx, value, out)) return std::unexpected(std::move(*ctx.error()));
  return out;
}

// `read_typed`, with a failure turned into its text by `typed_error_text`.
template <class T>
std::expected<T, std::string> read_typed_text(const core::JsonValue& value) {
  auto r = read_typed<T>(value);
  if (!r) return std::unexpected(typed_error_text(r.error()));
  return std::move(*r);
}

}  // namespace kl::spec
