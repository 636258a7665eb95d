#pragma once
// The project's TOML 1.1.0 reader.
//
// One pass over the text builds both the value tree and the decorations that
// comment keeping needs (per table its entries in file order, the raw text
// before each key and table header, the raw text after a value to the end of
// its line, the text after the last item), so the value reader and the comment
// collector can never disagree about a document.
//
// Nodes live in flat arrays of the Document and refer to each other by index:
// parsing uses explicit stacks and freeing a document is freeing a few vectors,
// so no input, however deeply nested, can overflow the call stack.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kl::spec::toml {

// A byte range of the parsed text, [begin, end).
struct Span {
  std::uint32_t begin = 0;
  std::uint32_t end = 0;
};

enum class NodeKind : std::uint8_t { Table, Array, String, Integer, Float, Boolean, DateTime };
enum class DateTimeKind : std::uint8_t { OffsetDateTime, LocalDateTime, LocalDate, LocalTime };

// How a table came to exist; it decides what may still be added to it.
enum class TableOrigin : std::uint8_t {
  Implicit,      // named on the way to a header ([a.b] makes a), not yet defined
  Header,        // defined by its own [header], or the root table
  Dotted,        // made by a dotted key (a.b = 1 makes a)
  Inline,        // an inline table { ... }: closed once written
  ArrayElement,  // one [[element]] of an array of tables
};

using NodeId = std::uint32_t;

struct Entry {
  std::string key;
  NodeId node = 0;
  // The raw text that stood before the key of a key/value line, back to the end
  // of the previous item's line. A dotted key's text belongs to its last key;
  // the tables a dotted key or a header makes on the way have none.
  Span leading;
  // For a value: the raw text after it up to the end of its line (white space
  // and a comment), without the line end.
  Span trailing;
};

struct Table {
  TableOrigin origin = TableOrigin::Header;
  std::vector<Entry> entries;  // in file order
  std::map<std::string, std::uint32_t, std::less<>> index;  // key -> position in entries
  // The raw text before this table's header line ([a] or [[a]]), back to the end
  // of the previous item's line; empty for tables without a header.
  Span header_leading;
};

struct Array {
  bool of_tables = false;  // made by [[headers]]; inline arrays are closed once written
  std::vector<NodeId> items;
};

struct Node {
  NodeKind kind = NodeKind::Table;
  DateTimeKind date_time_kind = DateTimeKind::OffsetDateTime;
  bool boolean = false;
  std::uint32_t ref = 0;  // index into the tables, arrays or strings of the document
  std::int64_t integer = 0;
  double number = 0.0;
};

class Document {
 public:
  static constexpr NodeId root = 0;

  const Node& node(NodeId id) const { return nodes_[id]; }
  const Table& table(NodeId id) const { return tables_[nodes_[id].ref]; }
  const Array& array(NodeId id) const { return arrays_[nodes_[id].ref]; }
  // The text of a string, or of a date-time in its normalised TOML form
  // ("1979-05-27T07:32:00Z": separator T, Z upper-case, seconds always written,
  // numeric offsets and fractional seconds as written).
  const std::string& string(NodeId id) const { return strings_[nodes_[id].ref]; }

  // The raw text of a span of the parsed text.
  std::string_view raw(Span s) const { return std::string_view(text_).substr(s.begin, s.end - s.begin); }
  // The raw text after the last item of the document.
  Span closing;

 private:
  friend class Parser;
  std::string text_;
  std::vector<Node> nodes_;
  std::vector<Table> tables_;
  std::vector<Array> arrays_;
  std::vector<std::string> strings_;
};

// A refused text: a message without any position, and the byte offset at which
// the faulty part starts.
struct ParseError {
  std::string message;
  std::size_t offset = 0;
};

std::expected<Document, ParseError> parse(std::string_view text);

}  // namespace kl::spec::toml
