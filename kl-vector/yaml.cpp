// The YAML reader: yaml-cpp's event parser feeds a flat graph of nodes in
// which an alias is an edge to its anchor's node, never a copy, so a file of
// nested anchors costs no more memory than its own nodes. The values that
// aliases would produce, and the bytes of text they would copy, are counted as
// they are met, so an alias bomb is refused before anything is expanded; the
// graph then becomes one JSON value.

#include <charconv>
#include <cstdlib>
#include <limits>
#include <span>
#include <spanstream>
#include <unordered_map>

#include <fmt/format.h>
#include <yaml-cpp/depthguard.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

#include "kl-core/ascii.hpp"
#include "kl-core/utf8.hpp"
#include "kl-vector/config_text.hpp"
#include "kl-vector/layer.hpp"

namespace kl::importer {

namespace {

using core::JsonValue;

constexpr std::uint64_t kMaxAliasValues = 1000000;
// A few aliases of one huge text would copy it as often: their text counts
// too, up to the size of the largest file the import reads.
constexpr std::uint64_t kMaxAliasBytes = std::uint64_t{64} << 20;
constexpr std::uint32_t kNoText = std::numeric_limits<std::uint32_t>::max();

// Ends the parse from inside an event.
struct Refused {
  std::string message;
};
struct TooDeep {};

std::string at_mark(const YAML::Mark& mark, std::string_view message) {
  if (mark.is_null()) return std::string(message);
  return fmt::format("line {}, column {}: {}", mark.line + 1, mark.column + 1, message);
}

bool all_of(std::string_view text, bool (*pred)(char)) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!pred(c)) return false;
  }
  return true;
}
bool is_decimal(char c) { return c >= '0' && c <= '9'; }
bool is_octal(char c) { return c >= '0' && c <= '7'; }

double to_double(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  double v = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // Overflow and underflow: the nearest double (an infinity, a zero or a
  // subnormal), as strtod gives it.
  if (ec == std::errc::result_out_of_range) v = std::strtod(std::string(text).c_str(), nullptr);
  return v;
}

// An integer in `base` without sign or prefix; beyond 64 bits a float.
JsonValue unsigned_integer(std::string_view digits, int base) {
  std::uint64_t v = 0;
  const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, base);
  if (ec == std::errc() && ptr == digits.data() + digits.size()) return v;
  double d = 0;
  for (char c : digits) d = d * base + core::hex_digit_value(c);
  return d;
}

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool is_core_float(std::string_view t) {
  std::size_t i = 0;
  if (i < t.size() && (t[i] == '-' || t[i] == '+')) ++i;
  const std::size_t int_start = i;
  while (i < t.size() && is_decimal(t[i])) ++i;
  const bool int_digits = i > int_start;
  if (i < t.size() && t[i] == '.') {
    ++i;
    const std::size_t frac_start = i;
    while (i < t.size() && is_decimal(t[i])) ++i;
    if (!int_digits && i == frac_start) return false;
  } else if (!int_digits) {
    return false;
  }
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) ++i;
    const std::size_t exp_start = i;
    while (i < t.size() && is_decimal(t[i])) ++i;
    if (i == exp_start) return false;
  }
  return i == t.size();
}

// yaml-cpp writes the escapes \N and \_ as the single bytes 0x85 and 0xA0
// instead of the UTF-8 of U+0085 and U+00A0; everything else it gives is the
// UTF-8 it was handed. Such a stray byte becomes the character it stands for.
std::string utf8_scalar(const std::string& value) {
  if (core::is_valid_utf8(value)) return value;
  std::string out;
  out.reserve(value.size() + 8);
  for (std::size_t pos = 0; pos < value.size();) {
    const core::Utf8Step step = core::decode_utf8(value, pos);
    if (step.valid) {
      out.append(value, pos, step.length);
    } else {
      core::append_utf8(out, step.scalar);
    }
    pos += step.length;
  }
  return out;
}

// A plain scalar under the YAML 1.2 core schema.
JsonValue resolve_plain(std::string_view t) {
  if (t.empty() || t == "~" || t == "null" || t == "Null" || t == "NULL") return nullptr;
  if (t == "true" || t == "True" || t == "TRUE") return true;
  if (t == "false" || t == "False" || t == "FALSE") return false;
  if (t.starts_with("0o") && all_of(t.substr(2), is_octal)) return unsigned_integer(t.substr(2), 8);
  if (t.starts_with("0x") && all_of(t.substr(2), core::is_hex_digit)) return unsigned_integer(t.substr(2), 16);
  const bool negative = t.starts_with('-');
  const std::string_view digits = (negative || t.starts_with('+')) ? t.substr(1) : t;
  if (all_of(digits, is_decimal)) {
    if (!negative) return unsigned_integer(digits, 10);
    std::int64_t v = 0;
    const auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (ec == std::errc() && ptr == t.data() + t.size()) return v;
    return to_double(t);
  }
  if (is_core_float(t)) return to_double(t);
  const std::string_view magnitude = (t.starts_with('-') || t.starts_with('+')) ? t.substr(1) : t;
  if (magnitude == ".inf" || magnitude == ".Inf" || magnitude == ".INF") {
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (t == ".nan" || t == ".NaN" || t == ".NAN") return std::numeric_limits<double>::quiet_NaN();
  return std::string(t);
}

class GraphBuilder final : public YAML::EventHandler {
 public:
  explicit GraphBuilder(std::string_view text) : text_(text) {}

  bool has_document() const { return documents_ > 0; }

  // The document as one value; nodes are only read from here on.
  JsonValue value() const {
    if (!root_) return nullptr;
    return convert(*root_, 1);
  }

  void OnDocumentStart(const YAML::Mark& mark) override {
    if (++documents_ > 1) throw Refused{at_mark(mark, "a second document begins; the file must hold one")};
  }
  void OnDocumentEnd() override {}

  void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    add_scalar(mark, anchor, nullptr, null_text(mark));
  }

  void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                const std::string& value) override {
    // "!" is the tag of every quoted and block scalar.
    const bool text = tag == "!" || tag == "tag:yaml.org,2002:str";
    std::string scalar = utf8_scalar(value);
    JsonValue resolved = text ? JsonValue(scalar) : resolve_plain(scalar);
    add_scalar(mark, anchor, std::move(resolved), std::move(scalar));
  }

  void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    const auto found = anchors_.find(anchor);
    if (found == anchors_.end()) throw Refused{at_mark(mark, "the referenced anchor is not defined")};
    const Node& target = nodes_[found->second];
    if (target.open) throw Refused{"aliases expand to more than 1000000 values"};
    alias_values_ = saturating_add(alias_values_, target.count, kMaxAliasValues);
    if (alias_values_ > kMaxAliasValues) throw Refused{"aliases expand to more than 1000000 values"};
    alias_bytes_ = saturating_add(alias_bytes_, target.bytes, kMaxAliasBytes);
    if (alias_bytes_ > kMaxAliasBytes) throw Refused{"aliases expand to more than 67108864 bytes of text"};
    Node node;
    node.kind = Kind::Alias;
    node.target = found->second;
    node.count = target.count;
    node.bytes = target.bytes;
    if (in_key_position() && target.kind != Kind::Scalar) throw_key_not_scalar(mark);
    attach(std::move(node));
  }

  void OnSequenceStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    open_collection(mark, anchor, Kind::Sequence);
  }
  void OnSequenceEnd() override { close_collection(); }

  void OnMapStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    open_collection(mark, anchor, Kind::Map);
  }
  void OnMapEnd() override { close_collection(); }

 private:
  enum class Kind : std::uint8_t { Scalar, Sequence, Map, Alias };
  struct Node {
    JsonValue value;                      // a scalar's value
    std::vector<std::uint32_t> children;  // a map's keys and values alternate
    std::uint64_t count = 1;              // values in the node's expansion
    std::uint64_t bytes = 0;              // bytes of scalar and key text in it
    std::uint32_t target = 0;             // an alias's node
    std::uint32_t text = kNoText;         // a key's or anchored scalar's text, in texts_
    Kind kind = Kind::Scalar;
    bool open = false;
  };

  // a + b, or limit + 1 once that is passed (the sums never overflow).
  static std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b, std::uint64_t limit) {
    return a > limit || b > limit || a + b > limit ? limit + 1 : a + b;
  }

  [[noreturn]] static void throw_key_not_scalar(const YAML::Mark& mark) {
    throw Refused{at_mark(mark, "a mapping key must be a scalar")};
  }

  // The text of a plain null scalar as written ("~", "null", …; empty).
  std::string null_text(const YAML::Mark& mark) const {
    if (mark.pos < 0 || static_cast<std::size_t>(mark.pos) >= text_.size()) return {};
    const std::string_view at = text_.substr(static_cast<std::size_t>(mark.pos));
    for (std::string_view word : {"null", "Null", "NULL", "~"}) {
      if (at.starts_with(word)) return std::string(word);
    }
    return {};
  }

  bool in_key_position() const {
    return !open_.empty() && nodes_[open_.back()].kind == Kind::Map && nodes_[open_.back()].children.size() % 2 == 0;
  }

  std::uint32_t attach(Node node) {
    const auto id = static_cast<std::uint32_t>(nodes_.size());
    nodes_.push_back(std::move(node));
    if (open_.empty()) {
      root_ = id;
    } else {
      nodes_[open_.back()].children.push_back(id);
    }
    return id;
  }

  void add_scalar(const YAML::Mark&, YAML::anchor_t anchor, JsonValue value, std::string text) {
    Node node;
    node.value = std::move(value);
    node.bytes = text.size();
    if (anchor != 0 || in_key_position()) {
      node.text = static_cast<std::uint32_t>(texts_.size());
      texts_.push_back(std::move(text));
    }
    const std::uint32_t id = attach(std::move(node));
    if (anchor != 0) anchors_[anchor] = id;
  }

  void open_collection(const YAML::Mark& mark, YAML::anchor_t anchor, Kind kind) {
    if (in_key_position()) throw_key_not_scalar(mark);
    Node node;
    node.kind = kind;
    node.open = true;
    const std::uint32_t id = attach(std::move(node));
    if (anchor != 0) anchors_[anchor] = id;
    open_.push_back(id);
  }

  void close_collection() {
    Node& node = nodes_[open_.back()];
    open_.pop_back();
    std::uint64_t count = 1;
    std::uint64_t bytes = 0;
    const bool map = node.kind == Kind::Map;
    for (std::size_t i = 0; i < node.children.size(); ++i) {
      const Node& child = nodes_[node.children[i]];
      bytes = saturating_add(bytes, child.bytes, kMaxAliasBytes);
      // A map's keys are no values of their own.
      if (!map || i % 2 == 1) count = saturating_add(count, child.count, kMaxAliasValues);
    }
    node.count = count;
    node.bytes = bytes;
    node.open = false;
  }

  const std::string& key_text(std::uint32_t id) const {
    const Node* node = &nodes_[id];
    if (node->kind == Kind::Alias) node = &nodes_[node->target];
    return texts_[node->text];
  }

  // `depth` counts the collections around the node, the outermost being 1;
  // aliases add no level of their own.
  JsonValue convert(std::uint32_t id, std::size_t depth) const {
    const Node& node = nodes_[id];
    switch (node.kind) {
      case Kind::Scalar: return node.value;
      case Kind::Alias: return convert(node.target, depth);
      case Kind::Sequence: {
        if (depth > kMaxConfigDepth) throw TooDeep{};
        JsonValue out = JsonValue::array();
        for (const auto child : node.children) out.push_back(convert(child, depth + 1));
        return out;
      }
      case Kind::Map: {
        if (depth > kMaxConfigDepth) throw TooDeep{};
        JsonValue out = JsonValue::object();
        for (std::size_t i = 0; i + 1 < node.children.size(); i += 2) {
          out[key_text(node.children[i])] = convert(node.children[i + 1], depth + 1);
        }
        return out;
      }
    }
    return nullptr;
  }

  std::string_view text_;
  std::vector<Node> nodes_;
  std::vector<std::string> texts_;
  std::vector<std::uint32_t> open_;
  std::unordered_map<YAML::anchor_t, std::uint32_t> anchors_;
  std::optional<std::uint32_t> root_;
  std::uint64_t alias_values_ = 0;
  std::uint64_t alias_bytes_ = 0;
  std::size_t documents_ = 0;
};

}  // namespace

core::Result<JsonValue> read_yaml_config(std::string_view text) {
  std::ispanstream in(std::span<const char>(text.data(), text.size()));
  GraphBuilder builder(text);
  try {
    YAML::Parser parser(in);
    parser.HandleNextDocument(builder);
    if (!builder.has_document()) return core::fail("the text holds no YAML document");
    parser.HandleNextDocument(builder);  // a second document is refused by its first event
    return builder.value();
  } catch (const Refused& r) {
    return core::fail(r.message);
  } catch (const TooDeep&) {
    return core::fail(std::string(kTooDeep));
  } catch (const YAML::DeepRecursion&) {
    // yaml-cpp's parser recurses per level and stops itself at 500; its
    // position is where the document began.
    return core::fail("nested 500 or more levels deep");
  } catch (const YAML::Exception& e) {
    return core::fail(at_mark(e.mark, e.msg));
  } catch (const std::exception& e) {
    // Anything else yaml-cpp lets through from the standard library.
    return core::fail(e.what());
  }
}

}  // namespace kl::importer
