#include "kl-commands/output/table.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "kl-commands/output/print.hpp"
#include "kl-core/json_util.hpp"
#include "kl-core/unicode_case.hpp"
#include "kl-core/utf8.hpp"

namespace kl::output {
namespace {

// One token of a JSON pointer as written between its "/"s: "~1" is "/" and
// "~0" is "~"; any other "~" makes it lead nowhere.
std::optional<std::string> pointer_token(std::string_view raw) {
  std::string token;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '~') {
      token += raw[i];
    } else if (i + 1 < raw.size() && (raw[i + 1] == '0' || raw[i + 1] == '1')) {
      token += raw[++i] == '0' ? '~' : '/';
    } else {
      return std::nullopt;
    }
  }
  return token;
}

// RFC 6901: "/"-separated tokens, decimal array indexes without leading
// zeros. Nothing when the pointer leads nowhere.
const core::JsonValue* resolve_pointer(const core::JsonValue& root, std::string_view pointer) {
  const core::JsonValue* at = &root;
  while (!pointer.empty()) {
    pointer.remove_prefix(1);  // the "/"
    const std::size_t slash = pointer.find('/');
    const std::optional<std::string> decoded = pointer_token(pointer.substr(0, slash));
    pointer = slash == std::string_view::npos ? std::string_view{} : pointer.substr(slash);
    if (!decoded) return nullptr;
    const std::string& token = *decoded;
    if (at->is_object()) {
      auto it = at->find(token);
      if (it == at->end()) return nullptr;
      at = &*it;
    } else if (at->is_array()) {
      if (token.empty() || token.size() > 19 || (token.size() > 1 && token[0] == '0') ||
          !std::all_of(token.begin(), token.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return nullptr;
      }
      const std::size_t index = std::stoull(token);
      if (index >= at->size()) return nullptr;
      at = &(*at)[index];
    } else {
      return nullptr;
    }
  }
  return at;
}

const core::JsonValue* lookup(const core::JsonValue& item, std::string_view key) {
  if (!key.empty() && key.front() == '/') return resolve_pointer(item, key);
  return core::json_member(item, key);
}

}  // namespace

std::vector<std::size_t> header_widths(const std::vector<std::string>& headers) {
  std::vector<std::size_t> widths;
  widths.reserve(headers.size());
  for (const auto& h : headers) widths.push_back(core::scalar_count(h));
  return widths;
}

void render_table_row(const std::vector<std::size_t>& widths, const Row& cells, std::string& out) {
  const std::size_t start = out.size();
  // Padding is written only once a further cell has text: what would end the
  // line is trimmed anyway, and a wide column must not cost every short row.
  std::size_t pending = 0;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (!cells[i].empty()) {
      out.append(pending, ' ');
      pending = 0;
      out += cells[i];
    }
    if (i + 1 == cells.size()) break;
    const std::size_t count = core::scalar_count(cells[i]);
    // A cell beyond the headers has no width of its own to pad to.
    const std::size_t width = i < widths.size() ? std::max(widths[i], count) : count;
    pending += width - count + 2;
  }
  const std::string_view line = std::string_view(out).substr(start);
  out.resize(start + core::trim_white_space_end(line).size());
  out += '\n';
}

std::vector<std::size_t> column_widths(const std::vector<std::string>& headers, const std::vector<Row>& rows) {
  std::vector<std::size_t> widths = header_widths(headers);
  for (const Row& row : rows) {
    for (std::size_t i = 0; i < row.size() && i < widths.size(); ++i) {
      widths[i] = std::max(widths[i], core::scalar_count(row[i]));
    }
  }
  return widths;
}

std::string render_table(const std::vector<std::string>& headers, const std::vector<Row>& rows) {
  const std::vector<std::size_t> widths = column_widths(headers, rows);
  std::string out;
  render_table_row(widths, headers, out);
  for (const Row& row : rows) render_table_row(widths, row, out);
  return out;
}

std::vector<std::string> column_headers(std::span<const Column> columns) {
  std::vector<std::string> headers;
  headers.reserve(columns.size());
  for (const Column& c : columns) headers.emplace_back(c.header);
  return headers;
}

std::string render_items_table(const core::JsonValue& items, std::span<const Column> columns) {
  return render_table(column_headers(columns), items_table_rows(core::json_array_elements(items), columns));
}

std::vector<Row> items_table_rows(std::span<const core::JsonValue> elements,
                                  std::span<const Column> columns) {
  std::vector<Row> rows;
  rows.reserve(elements.size());
  for (const core::JsonValue& item : elements) rows.push_back(item_row_cells(item, columns));
  return rows;
}

Row item_row_cells(const core::JsonValue& item, std::span<const Column> columns) {
  Row cells;
  cells.reserve(columns.size());
  for (const Column& c : columns) {
    cells.push_back(c.key.ends_with("_at") ? timestamp_cell(item, c.key) : field_cell(item, c.key));
  }
  return cells;
}

std::optional<std::string> column_member(const Column& column) {
  if (column.key.empty() || column.key.front() != '/') return std::string(column.key);
  return pointer_token(column.key.substr(1, column.key.find('/', 1) - 1));
}

ItemTable columns_table(std::span<const Column> columns) {
  ItemTable table{column_headers(columns), {}, [columns](const core::JsonValue& item) {
                    return item_row_cells(item, columns);
                  }};
  for (const Column& c : columns) {
    if (auto member = column_member(c)) table.members.push_back(std::move(*member));
  }
  return table;
}

std::string field_cell(const core::JsonValue& item, std::string_view key) {
  const core::JsonValue* value = lookup(item, key);
  return value == nullptr ? "-" : json_cell_text(*value);
}

// A cut that would split a character moves back to the character's start,
// so the cell stays valid UTF-8.
std::string timestamp_cell(const core::JsonValue& item, std::string_view key) {
  std::string t = field_cell(item, key);
  if (t.size() <= 19 || t[10] != 'T') return t;
  t.resize(core::utf8_prefix(t, 19).size());
  t += 'Z';
  return t;
}

std::string json_cell_text(const core::JsonValue& value) {
  switch (value.type()) {
    case core::JsonValue::value_t::null: return "-";
    case core::JsonValue::value_t::boolean: return value.get<bool>() ? "yes" : "no";
    case core::JsonValue::value_t::string: {
      const auto& s = value.get_ref<const std::string&>();
      return s.empty() ? "-" : s;
    }
    // Joined in place: large listings make a cell of every item.
    case core::JsonValue::value_t::array: {
      if (value.empty()) return "-";
      std::string text;
      bool first = true;
      for (const auto& element : value) {
        if (!first) text += ',';
        first = false;
        text += json_cell_text(element);
      }
      return text;
    }
    case core::JsonValue::value_t::object: {
      if (value.empty()) return "-";
      auto name = value.find("display_name");
      if (name != value.end() && name->is_string()) return name->get<std::string>();
      std::string text;
      for (const auto& [key, member] : value.get_ref<const core::JsonValue::object_t&>()) {
        if (!text.empty()) text += ',';  // every entry holds at least its "="
        text += key;
        text += '=';
        text += json_cell_text(member);
      }
      return text;
    }
    default:
      return compact_json_text(value);
  }
}

std::vector<std::string> object_entry_texts(const core::JsonValue& object) {
  std::vector<std::string> texts;
  if (!object.is_object()) return texts;
  for (const auto& [key, member] : object.items()) {
    texts.push_back(key + "=" + json_cell_text(member));
  }
  return texts;
}

std::string render_details(std::span<const DetailLine> lines) {
  std::size_t width = 0;
  for (const DetailLine& l : lines) width = std::max(width, l.label.size());
  std::string out;
  for (const DetailLine& l : lines) {
    out += l.label;
    out += ':';
    out.append(width - l.label.size() + 1, ' ');
    out += l.value;
    out += '\n';
  }
  return out;
}

std::string take_chars(std::string_view text, std::size_t n) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xc0) == 0x80) continue;
    if (seen == n) return std::string(text.substr(0, i));
    ++seen;
  }
  return std::string(text);
}

std::vector<std::string> upper_case_headers(std::span<const std::string> keys) {
  std::vector<std::string> headers;
  headers.reserve(keys.size());
  for (const std::string& key : keys) headers.push_back(core::to_upper_full(key));
  return headers;
}

}  // namespace kl::output
