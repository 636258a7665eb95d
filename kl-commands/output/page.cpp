#include "kl-commands/output/page.hpp"

#include "kl-commands/output/print.hpp"
#include "kl-core/json_util.hpp"

namespace kl::output {
namespace {

// Big enough that ordinary views go out in one write, small enough that a
// table of millions of padded rows never sits in memory.
constexpr std::size_t kChunkBytes = 64 * 1024;

std::vector<Row> escaped_rows(const std::vector<Row>& rows) {
  std::vector<Row> safe;
  safe.reserve(rows.size());
  for (const Row& row : rows) {
    Row cells;
    cells.reserve(row.size());
    for (const std::string& cell : row) cells.push_back(terminal_safe(cell, TerminalText::line));
    safe.push_back(std::move(cells));
  }
  return safe;
}

}  // namespace

Page::Page(const record::Output& out) : out_(out) {}

Page& Page::text(std::string_view text) {
  buffer_ += text;
  flush_if_full();
  return *this;
}

Page& Page::server_text(std::string_view text, TerminalText mode) {
  return this->text(for_stdout(out_, text, mode));
}

Page& Page::table(const std::vector<std::string>& headers, const std::vector<Row>& rows) {
  std::vector<Row> safe;
  const std::vector<Row>& shown = out_.stdout_is_terminal ? (safe = escaped_rows(rows)) : rows;
  const std::vector<std::size_t> widths = column_widths(headers, shown);
  render_table_row(widths, headers, buffer_);
  for (const Row& row : shown) {
    render_table_row(widths, row, buffer_);
    flush_if_full();
  }
  flush_if_full();
  return *this;
}

Page& Page::items_table(const core::JsonValue& items, std::span<const Column> columns) {
  return table(column_headers(columns), items_table_rows(core::json_array_elements(items), columns));
}

Page& Page::details(std::span<const DetailLine> lines) { return text(details_text(out_, lines)); }

void Page::flush_if_full() {
  if (buffer_.size() >= kChunkBytes) flush();
}

void Page::flush() {
  if (status_ && !buffer_.empty()) {
    status_ = out_.out == nullptr ? core::fail("no output stream") : out_.out->write_all(buffer_);
  }
  buffer_.clear();
}

core::Result<void> Page::finish() {
  flush();
  return status_;
}

std::string table_text(const record::Output& out, const std::vector<std::string>& headers,
                       const std::vector<Row>& rows) {
  return render_table(headers, out.stdout_is_terminal ? escaped_rows(rows) : rows);
}

std::string items_table_text(const record::Output& out, const core::JsonValue& items, std::span<const Column> columns) {
  return table_text(out, column_headers(columns), items_table_rows(core::json_array_elements(items), columns));
}

std::string details_text(const record::Output& out, std::span<const DetailLine> lines) {
  if (!out.stdout_is_terminal) return render_details(lines);
  std::vector<DetailLine> safe(lines.begin(), lines.end());
  for (DetailLine& line : safe) {
    line.value = terminal_safe(line.value, line.multi_line ? TerminalText::block : TerminalText::line);
  }
  return render_details(safe);
}

std::string indented(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view piece = text.substr(0, end);
    if (end != std::string_view::npos && piece.ends_with('\r')) piece.remove_suffix(1);
    out.append("  ").append(piece).append("\n");
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  return out;
}

core::Result<void> print_table(const record::Output& out, const std::vector<std::string>& headers,
                               const std::vector<Row>& rows) {
  return Page(out).table(headers, rows).finish();
}

core::Result<void> print_items_table(const record::Output& out, const core::JsonValue& items,
                                     std::span<const Column> columns) {
  return Page(out).items_table(items, columns).finish();
}

core::Result<void> print_listing(const record::Output& out, const core::JsonValue& listing, const ItemTable& table) {
  if (out.json) return print_json(out, listing);
  std::vector<Row> rows;
  for (const core::JsonValue& item : core::json_array_elements(core::json_member_or_null(listing, "items"))) {
    rows.push_back(table.row(item));
  }
  return print_table(out, table.headers, rows);
}

core::Result<void> print_listing(const record::Output& out, const core::JsonValue& listing,
                                 std::span<const Column> columns) {
  return print_listing(out, listing, columns_table(columns));
}

}  // namespace kl::output
