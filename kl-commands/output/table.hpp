#pragma once
// Tables and key-value blocks for people, and the cell texts of JSON values.
//
// Columns are separated by at least two spaces, the last column is not
// padded, trailing white space is trimmed and there is no separator line.
// Widths count Unicode scalar values (not bytes, not display columns).

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kl-core/json.hpp"

namespace kl::output {

// One column of an items table: its header and the item's field name, or a
// JSON pointer when the key begins with "/". A key ending in "_at" is a
// timestamp column.
struct Column {
  std::string_view header;
  std::string_view key;
};

// One line of a key-value block. A value is one line unless the view says it
// is text of many lines (content, a sample): on a terminal a one-line value
// shows its line feeds and tabs escaped, so text from a server cannot forge
// the lines below it.
struct DetailLine {
  std::string_view label;
  std::string value;
  bool multi_line = false;
};

using Row = std::vector<std::string>;

// A table over the items of a listing: its headers, the members of an
// object item that its cells read, and the row of one item. The row of an
// object item made of those members alone is the row of the whole item, so
// a listing may keep just them (an item that is no object is kept whole).
struct ItemTable {
  std::vector<std::string> headers;
  std::vector<std::string> members;
  std::function<Row(const core::JsonValue& item)> row;
};

// The aligned table, header line first, every line ending with "\n".
std::string render_table(const std::vector<std::string>& headers, const std::vector<Row>& rows);
// The character count of each header: the starting widths of a table.
std::vector<std::size_t> header_widths(const std::vector<std::string>& headers);
// The header widths, widened to the longest cell of each column.
std::vector<std::size_t> column_widths(const std::vector<std::string>& headers, const std::vector<Row>& rows);
// Appends one aligned, right-trimmed line and "\n" to `out`.
void render_table_row(const std::vector<std::size_t>& widths, const Row& cells, std::string& out);

// The headers of the columns, in order.
std::vector<std::string> column_headers(std::span<const Column> columns);

// The table of a JSON array of objects; any other value gives the header alone.
std::string render_items_table(const core::JsonValue& items, std::span<const Column> columns);
std::vector<Row> items_table_rows(std::span<const core::JsonValue> elements,
                                  std::span<const Column> columns);
Row item_row_cells(const core::JsonValue& item, std::span<const Column> columns);
// The ItemTable of an items table; `columns` must outlive it.
ItemTable columns_table(std::span<const Column> columns);
// The member of an item that a column reads: the key, or the first token of
// a JSON pointer; nothing for a pointer that leads nowhere in any item.
std::optional<std::string> column_member(const Column& column);

// The cell of a field (or JSON pointer) of an item: "-" when nothing is there.
std::string field_cell(const core::JsonValue& item, std::string_view key);
// field_cell, with a date-time longer than 19 bytes and "T" at index 10 cut
// to its first 19 bytes and "Z".
std::string timestamp_cell(const core::JsonValue& item, std::string_view key);
// The cell text of any value: null "-", booleans "yes"/"no", numbers as the
// JSON writer prints them, "" as "-", arrays joined with ",", objects as
// their "display_name" text or "key=text" pairs joined with ",".
std::string json_cell_text(const core::JsonValue& value);
// One "key=text" per member of an object, in key order.
std::vector<std::string> object_entry_texts(const core::JsonValue& object);

// "{label}:{pad} {value}\n" per line, values aligned one space after the
// colon of the longest label.
std::string render_details(std::span<const DetailLine> lines);

// Every key in upper case (full Unicode upper-casing: "ß" gives "SS").
std::vector<std::string> upper_case_headers(std::span<const std::string> keys);

// The first `n` characters of a text.
std::string take_chars(std::string_view text, std::size_t n);

}  // namespace kl::output
