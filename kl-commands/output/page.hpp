#pragma once
// How a view writes standard output: its pieces go out in order, in bounded
// chunks, so a huge table is never held whole as text. On a terminal, text
// from servers and files is escaped (table cells line by line, before their
// widths are counted; key-value values as one line unless marked multi-line);
// through a pipe the bytes are exactly those of render_table,
// render_items_table and render_details.
//
//   output::Page page(out);
//   page.details(lines);
//   page.text("\n");
//   page.table(headers, rows);
//   return page.finish();

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kl-commands/output/table.hpp"
#include "kl-commands/output/terminal.hpp"
#include "kl-commands/record/output.hpp"
#include "kl-core/error.hpp"
#include "kl-core/json.hpp"

namespace kl::output {

class Page {
 public:
  explicit Page(const record::Output& out);
  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;

  // The program's own text, as it is.
  Page& text(std::string_view text);
  // Text from a server or a file: escaped on a terminal.
  Page& server_text(std::string_view text, TerminalText mode = TerminalText::line);
  Page& table(const std::vector<std::string>& headers, const std::vector<Row>& rows);
  Page& items_table(const core::JsonValue& items, std::span<const Column> columns);
  Page& details(std::span<const DetailLine> lines);

  // Writes what is left; the first write error, if any (nothing is written
  // after one).
  core::Result<void> finish();

 private:
  void flush_if_full();
  void flush();

  const record::Output& out_;
  std::string buffer_;
  core::Result<void> status_;
};

// The texts Page::table, Page::items_table and Page::details write, for views
// that lay their pieces out further (indent them) before writing: on a
// terminal the cells are escaped line by line before widths are counted,
// detail values by their own mode; otherwise render_table, render_items_table and
// render_details unchanged.
std::string table_text(const record::Output& out, const std::vector<std::string>& headers,
                       const std::vector<Row>& rows);
std::string items_table_text(const record::Output& out, const core::JsonValue& items,
                             std::span<const Column> columns);
std::string details_text(const record::Output& out, std::span<const DetailLine> lines);

// Every line of `text` behind two spaces (a section nested in a page); a "\r"
// before a line feed is dropped and a final line feed makes no extra line.
std::string indented(std::string_view text);

// A page with one table.
core::Result<void> print_table(const record::Output& out, const std::vector<std::string>& headers,
                               const std::vector<Row>& rows);
core::Result<void> print_items_table(const record::Output& out, const core::JsonValue& items,
                                     std::span<const Column> columns);
// A listing answer: under -o json as it is, otherwise the table of its
// "items" (the header line alone when that is no array).
core::Result<void> print_listing(const record::Output& out, const core::JsonValue& listing, const ItemTable& table);
core::Result<void> print_listing(const record::Output& out, const core::JsonValue& listing,
                                 std::span<const Column> columns);

}  // namespace kl::output
