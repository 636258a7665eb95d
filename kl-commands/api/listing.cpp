#include "kl-commands/api/listing.hpp"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "kl-commands/api/encode.hpp"
#include "kl-commands/output/page.hpp"
#include "kl-commands/output/print.hpp"
#include "kl-commands/output/terminal.hpp"
#include "kl-core/keep.hpp"
#include "kl-core/quote.hpp"
#include "kl-core/strict_json.hpp"

namespace kl::api {
namespace {

using core::JsonValue;
using core::StrictReader;

// What a listing keeps of the items of its pages. The items read since the
// last `end_page` belong to the page being read: `begin_page` forgets them
// (the page names "items" again, or fails to read), `end_page` keeps them.
class ItemKeeper {
 public:
  virtual ~ItemKeeper() = default;
  // Reads one item at the reader, over `text`.
  virtual core::Result<void> read_item(StrictReader& reader, std::string_view text) = 0;
  virtual void begin_page() = 0;
  virtual void end_page() = 0;
};

// Whole items as JSON values (api_get_all).
class WholeItems final : public ItemKeeper {
 public:
  core::Result<void> read_item(StrictReader& reader, std::string_view) override {
    auto item = reader.read_value();
    if (!item) return core::fail(std::move(item).error());
    items.push_back(std::move(*item));
    return {};
  }
  void begin_page() override { items.resize(kept_, JsonValue()); }
  void end_page() override { kept_ = items.size(); }

  std::vector<JsonValue> items;

 private:
  std::size_t kept_ = 0;
};

// The row of each item, made of the members the table reads.
class RowItems final : public ItemKeeper {
 public:
  explicit RowItems(const output::ItemTable& table) : table_(table) {}

  core::Result<void> read_item(StrictReader& reader, std::string_view) override {
    if (reader.peek_ws() != '{') {
      auto item = reader.read_value();
      if (!item) return core::fail(std::move(item).error());
      rows.push_back(table_.row(*item));
      return {};
    }
    // One object serves every item: the members an item has are read over
    // the last item's (no allocation for most of them), the others removed.
    auto& members = item_.get_ref<JsonValue::object_t&>();
    places_.resize(table_.members.size(), members.end());
    seen_.assign(table_.members.size(), false);
    auto read = reader.read_map([&](std::string&& key) -> core::Result<void> {
      const std::size_t member = member_index(key);
      if (member == table_.members.size()) return reader.skip_value();
      seen_[member] = true;
      if (places_[member] == members.end()) places_[member] = members.emplace(std::move(key), nullptr).first;
      return reader.read_value_into(places_[member]->second);
    });
    for (std::size_t member = 0; member < table_.members.size(); ++member) {
      if (!seen_[member] && places_[member] != members.end()) {
        members.erase(places_[member]);
        places_[member] = members.end();
      }
    }
    if (!read) return read;
    rows.push_back(table_.row(item_));
    return {};
  }
  void begin_page() override { rows.resize(kept_); }
  void end_page() override { kept_ = rows.size(); }

  std::vector<output::Row> rows;

 private:
  // The member's index in the table's list, or the list's size. Most keys
  // of an item differ from a member in their length or first byte.
  std::size_t member_index(std::string_view key) const {
    const auto& members = table_.members;
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (members[i].size() == key.size() && (key.empty() || members[i][0] == key[0]) && members[i] == key) return i;
    }
    return members.size();
  }

  const output::ItemTable& table_;
  JsonValue item_ = JsonValue::object();
  // Where each member stands in item_, or its end (map places stay put).
  std::vector<JsonValue::object_t::iterator> places_;
  std::vector<bool> seen_;
  std::size_t kept_ = 0;
};

// The JSON text of each item, as the page wrote it.
class TextItems final : public ItemKeeper {
 public:
  core::Result<void> read_item(StrictReader& reader, std::string_view text) override {
    reader.peek_ws();
    const std::size_t start = reader.offset();
    if (auto skipped = reader.skip_value(); !skipped) return skipped;
    texts.append(text.substr(start, reader.offset() - start));
    ends.push_back(texts.size());
    return {};
  }
  void begin_page() override {
    texts.resize(kept_bytes_);
    ends.resize(kept_items_);
  }
  void end_page() override {
    kept_bytes_ = texts.size();
    kept_items_ = ends.size();
  }

  std::string texts;
  std::vector<std::size_t> ends;  // where each item's text ends in `texts`

 private:
  std::size_t kept_bytes_ = 0;
  std::size_t kept_items_ = 0;
};

struct Page {
  bool object = false;
  // The reading saw the whole body and found it nested no deeper than an
  // answer may be: the depth check has nothing to add.
  bool within_depth = false;
  std::optional<std::string> next_cursor;  // when the page's "next_cursor" is a text
  JsonValue members = JsonValue::object();  // all but "items"
};

// The JSON parser (json::parse) ends its input at a NUL byte where a token
// may begin (anywhere else a NUL fails either way) and skips a byte-order
// mark at the start; the strict reader is given the text it would read.
std::string_view parser_text(std::string_view body) {
  body = body.substr(0, body.find('\0'));
  if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
  return body;
}

// One page. One that is no object, or fails to read, counts as no object
// and keeps no item.
Page read_page(std::string_view body, ItemKeeper& keeper) {
  const std::string_view text = parser_text(body);
  // The answer's nesting is bounded already; the reader must not cut it again.
  StrictReader reader(text, kMaxAnswerDepth + 2);
  Page page;
  if (reader.peek_ws() != '{') return page;
  auto read = reader.read_map([&](std::string&& key) -> core::Result<void> {
    if (key == "items") {
      keeper.begin_page();
      if (reader.peek_ws() != '[') return reader.skip_value();
      return reader.read_seq([&] { return keeper.read_item(reader, text); });
    }
    auto value = reader.read_value();
    if (!value) return core::fail(std::move(value).error());
    if (key == "next_cursor") {
      page.next_cursor = value->is_string() ? std::optional(value->get<std::string>()) : std::nullopt;
    }
    page.members[std::move(key)] = std::move(*value);
    return {};
  });
  if (!read || !reader.end()) {
    keeper.begin_page();
    return Page{};
  }
  keeper.end_page();
  page.object = true;
  page.within_depth = text.size() + (body.starts_with("\xEF\xBB\xBF") ? 3 : 0) == body.size() &&
                      reader.deepest() <= kMaxAnswerDepth;
  return page;
}

// The paging of api_get_all: every page is handed to the keeper; the
// result is the last page's members but its "items" ("next_cursor" null),
// an empty object when the last page was none.
core::Result<JsonValue> gather_pages(const record::Output& out, std::string_view path, const ListingLimits& limits,
                                     ItemKeeper& keeper) {
  const std::string first =
      std::string(path) + (path.find('?') == std::string_view::npos ? "?" : "&") + "limit=1000";
  std::set<std::string> seen;
  std::string url = first;
  std::size_t bytes = 0;
  for (std::size_t pages = 1;; ++pages) {
    if (pages > limits.max_pages) {
      return core::failf("the listing of {} has more than {} pages", path, limits.max_pages);
    }
    const record::ApiRequest request = api_request_new(record::HttpMethod::Get, url);
    auto response = send_checked(out, request);
    if (!response) return core::fail(std::move(response).error());
    bytes += response->body.size();
    if (bytes > limits.max_bytes) {
      return core::failf("the listing of {} is larger than {} MiB", path, limits.max_bytes >> 20);
    }
    Page page = read_page(response->body, keeper);
    // Items read from a page that fails here are dropped with the listing.
    if (!page.within_depth) {
      if (auto depth = check_answer_depth(request, response->body); !depth) return core::fail(std::move(depth).error());
    }
    if (!page.object) return JsonValue::object();
    if (!page.next_cursor) return std::move(page.members);
    if (!seen.insert(*page.next_cursor).second) {
      return core::failf("the server repeated the cursor {} while listing {}", core::quoted(*page.next_cursor), path);
    }
    url = first + "&cursor=" + encode_query_value(*page.next_cursor);
  }
}

// An item's pretty text as it stands in the combined answer's "items", four
// spaces in (the writer breaks lines only between tokens).
std::string nested_item_text(std::string_view item_text) {
  StrictReader reader(item_text, kMaxAnswerDepth + 2);
  auto item = reader.read_value();
  const std::string pretty = output::pretty_json_text(item ? *item : JsonValue());
  std::string text = "    ";
  text.reserve(pretty.size() + pretty.size() / 8);
  for (const char c : pretty) {
    text += c;
    if (c == '\n') text += "    ";
  }
  return text;
}

// The combined answer as print_json writes it, item by item: its members
// with an empty "items" are written whole, and the items go into that gap.
core::Result<void> print_combined_answer(const record::Output& out, JsonValue members, const TextItems& items) {
  members["next_cursor"] = nullptr;
  members["items"] = JsonValue::array();
  const std::string whole = output::pretty_json_text(members);
  // Only a top-level member stands two spaces in.
  constexpr std::string_view kEmptyItems = "\n  \"items\": []";
  const std::size_t gap = whole.find(kEmptyItems);
  output::Page page(out);
  auto put = [&](std::string_view text) {
    page.text(out.stdout_is_terminal ? output::json_terminal_safe(text) : std::string(text));
  };
  if (items.ends.empty() || gap == std::string::npos) {
    put(whole);
  } else {
    const std::size_t open = gap + kEmptyItems.size() - 2;
    put(std::string_view(whole).substr(0, open));
    put("[\n");
    std::size_t start = 0;
    for (std::size_t i = 0; i < items.ends.size(); ++i) {
      put(nested_item_text(std::string_view(items.texts).substr(start, items.ends[i] - start)));
      put(i + 1 < items.ends.size() ? ",\n" : "\n");
      start = items.ends[i];
    }
    put("  ]");
    put(std::string_view(whole).substr(open + 2));
  }
  put("\n");
  return page.finish();
}

}  // namespace

core::Result<JsonValue> api_get_all(const record::Output& out, std::string_view path) {
  return api_get_all(out, path, ListingLimits{});
}

core::Result<JsonValue> api_get_all(const record::Output& out, std::string_view path, const ListingLimits& limits) {
  WholeItems items;
  auto result = gather_pages(out, path, limits, items);
  if (!result) return result;
  JsonValue all = JsonValue::array();
  all.get_ref<JsonValue::array_t&>() = std::move(items.items);
  (*result)["items"] = std::move(all);
  (*result)["next_cursor"] = nullptr;
  return result;
}

core::Result<void> print_all_pages(const record::Output& out, std::string_view path, const output::ItemTable& table) {
  return print_all_pages(out, path, table, ListingLimits{});
}

core::Result<void> print_all_pages(const record::Output& out, std::string_view path, const output::ItemTable& table,
                                   const ListingLimits& limits) {
  if (out.json) {
    TextItems items;
    auto members = gather_pages(out, path, limits, items);
    if (!members) return core::fail(std::move(members).error());
    auto printed = print_combined_answer(out, std::move(*members), items);
    core::keep_until_exit(std::move(items));
    return printed;
  }
  RowItems items(table);
  auto members = gather_pages(out, path, limits, items);
  if (!members) return core::fail(std::move(members).error());
  auto printed = output::print_table(out, table.headers, items.rows);
  core::keep_until_exit(std::move(items.rows));
  return printed;
}

}  // namespace kl::api
