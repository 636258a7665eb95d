// Listings gathered from their pages, printed from what the paging keeps
// (rows, item texts), against the combined answer made from pages read as
// whole JSON values.
#include "kl-commands/api/listing.hpp"

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "kl-commands/api/encode.hpp"
#include "kl-commands/api/test/scripted_transport.hpp"
#include "kl-commands/output/page.hpp"
#include "kl-commands/output/print.hpp"
#include "tests/support/streams.hpp"

namespace kl::api {
namespace {

using core::JsonValue;
using scripted::answer;
using scripted::ScriptedTransport;

constexpr output::Column kColumns[] = {
    {"ID", "id"}, {"FIRST", "/name/first"}, {"N", "n"}, {"SEEN", "seen_at"}, {"ODD", "/~2x"}, {"TAGS", "tags"}};

// The combined answer as the JSON parser reads each page: the listing as it
// must come out of api_get_all whatever reader gathers it.
JsonValue combined_answer(const std::vector<std::string>& pages) {
  JsonValue items = JsonValue::array();
  JsonValue last = JsonValue::object();
  std::set<std::string> seen;
  for (const std::string& body : pages) {
    const JsonValue page = decode_json_body(body);
    if (!page.is_object()) {
      last = JsonValue::object();
      break;
    }
    last = page;
    if (auto it = page.find("items"); it != page.end() && it->is_array()) {
      for (const JsonValue& item : *it) items.push_back(item);
    }
    auto next = page.find("next_cursor");
    if (next == page.end() || !next->is_string() || !seen.insert(next->get<std::string>()).second) break;
  }
  last["items"] = std::move(items);
  last["next_cursor"] = nullptr;
  return last;
}

struct Printed {
  std::string out;
  std::string error;
};

// One run over the pages (the last one repeats) through `print`.
template <class Print>
Printed run(const std::vector<std::string>& pages, bool json, bool terminal, Print print) {
  auto t = std::make_shared<ScriptedTransport>();
  for (const std::string& body : pages) t->script.push_back(answer(200, body));
  for (int i = 0; i < 4; ++i) t->script.push_back(answer(200, pages.back()));
  test_support::StringStreams s(json);
  s.output.client = t;
  s.output.stdout_is_terminal = terminal;
  auto printed = print(s.output);
  return {s.out.text(), printed ? "" : printed.error().text()};
}

// Every way of printing the listing gives the bytes of the combined answer.
void expect_same_bytes(const std::vector<std::string>& pages, std::string_view what) {
  const output::ItemTable table = output::columns_table(kColumns);
  const JsonValue reference = combined_answer(pages);
  for (const bool json : {false, true}) {
    for (const bool terminal : {false, true}) {
      const Printed expected = run(pages, json, terminal, [&](const record::Output& out) {
        return output::print_listing(out, reference, table);
      });
      const Printed gathered = run(pages, json, terminal, [&](const record::Output& out) {
        return print_all_pages(out, "/api/v1/things", table);
      });
      const Printed whole = run(pages, json, terminal, [&](const record::Output& out) -> core::Result<void> {
        auto all = api_get_all(out, "/api/v1/things");
        if (!all) return core::fail(std::move(all).error());
        return output::print_listing(out, *all, table);
      });
      ASSERT_EQ(gathered.out, expected.out) << what << (json ? " (json)" : "") << (terminal ? " (terminal)" : "");
      ASSERT_EQ(whole.out, expected.out) << what << (json ? " (json)" : "") << (terminal ? " (terminal)" : "");
      ASSERT_EQ(gathered.error, "") << what;
    }
  }
}

// Texts the JSON parser reads in its own way: a byte-order mark, a NUL
// ending the input, duplicate members (the last counts), numbers at and
// beyond the edges of their types, escapes and UTF-8 right and wrong.
TEST(PrintAllPages, ReadsEveryPageAsTheJsonParserDoes) {
  const std::string one = R"({"id":"a","name":{"first":"Ann"},"n":1,"seen_at":"2025-01-02T03:04:05.678Z"})";
  const std::vector<std::string> texts = {
      "{\"items\":[" + one + "]}",
      "\xEF\xBB\xBF{\"items\":[" + one + "]}",
      " \xEF\xBB\xBF{\"items\":[" + one + "]}",
      "\xEF\xBB{\"items\":[" + one + "]}",
      "{\"items\":[" + one + "]}" + std::string("\0 garbage", 9),
      "{\"items\":[" + one + "," + std::string("\0]}", 3),
      "{\"items\":[{\"id\":\"a" + std::string("\0\"}]}", 5),
      "{\"items\":[" + one + "]}12" + std::string("\0", 1),
      "{\"items\":[" + one + "]} x",
      "{\"items\":[" + one + "],}",
      "{\"items\":[1],\"items\":[2,3],\"total\":1,\"total\":2}",
      "{\"items\":[1],\"items\":{}}",
      R"({"items":[{"n":-0},{"n":-0.0},{"n":1e-400},{"n":-1e-400},{"n":4.9e-324},{"n":1.5e300}]})",
      R"({"items":[{"n":18446744073709551615},{"n":18446744073709551616},{"n":-9223372036854775808},{"n":-9223372036854775809}]})",
      R"({"items":[{"n":1e400}]})",
      R"({"items":[{"n":)" + std::string(400, '9') + "}]}",
      R"({"items":[{"n":01}]})",
      R"({"items":[{"n":1.}]})",
      R"({"items":[{"n":-}]})",
      R"({"items":[{"id":"\ud83d\ude00 \u00e9 \/ \b\f\n\r\t \u0000"}]})",
      R"({"items":[{"id":"\ud800"}]})",
      R"({"items":[{"id":"\udc00x"}]})",
      R"({"items":[{"id":"\x"}]})",
      "{\"items\":[{\"id\":\"\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \x7F\"}]}",
      "{\"items\":[{\"id\":\"\xC3\"}]}",
      "{\"items\":[{\"id\":\"\xED\xA0\x80\"}]}",
      "{\"items\":[{\"id\":\"\xF4\x90\x80\x80\"}]}",
      "{\"items\":[{\"id\":\"\xC0\xAF\"}]}",
      "{\"items\":[{\"id\":\"x\ty\"}]}",
      "{\"items\":[{\"tags\":[true,false,null,[],{}],\"skip\":{\"deep\":[[[[\"\xC3\"]]]]}}]}",
      "{\"items\":[{\"skip\":\"\xC3\"}]}",
      "{\"items\":[{\"skip\":tru}]}",
      R"({"items":[{"\u0069d":"escaped key","id":"later wins","id":"last"}]})",
      R"({"items":[{"/~2x":1,"~2x":2}]})",
      "[1,2]",
      "\"text\"",
      "",
      "  ",
      "null",
  };
  for (const std::string& text : texts) expect_same_bytes({text}, text);
}

// Single-byte changes of a page that uses most of JSON: whatever the parser
// makes of each, the listing agrees.
TEST(PrintAllPages, AgreesWithTheJsonParserOnMutatedPages) {
  const std::string seed =
      "{\"total\": 2, \"items\": [{\"id\": \"h-1\", \"name\": {\"first\": \"Ann \\u00e9\\n\", \"last\": \"B\"}, "
      "\"n\": -12.5e3, \"seen_at\": \"2025-01-02T03:04:05Z\", \"tags\": [\"a\", 1, true, null], \"x\": {}}, "
      "{\"id\": \"h-\xC3\xA9\", \"n\": 18446744073709551615, \"tags\": []}], \"next_cursor\": \"c1\"}";
  const std::string second = R"({"items":[{"id":"h-3"}],"next_cursor":null})";
  const std::string alphabet = std::string("{}[],:\"\\0-.eE+1uatnf \n\x80\xC3\xE2\xED\xF4") + '\0';
  std::mt19937 random(20250102);
  for (int i = 0; i < 1500; ++i) {
    std::string page = seed;
    const std::size_t at = random() % page.size();
    const char c = alphabet[random() % alphabet.size()];
    switch (random() % 3) {
      case 0: page[at] = c; break;
      case 1: page.insert(page.begin() + static_cast<std::ptrdiff_t>(at), c); break;
      default: page.erase(at, 1); break;
    }
    expect_same_bytes({page, second}, page);
    if (HasFatalFailure()) return;
  }
}

TEST(PrintAllPages, PagingRulesAndLimitsAsApiGetAll) {
  const output::ItemTable table = output::columns_table(kColumns);
  auto t = std::make_shared<ScriptedTransport>();
  t->script.push_back(answer(200, R"({"items":[{"id":"a"}],"next_cursor":"c 1/x"})"));
  t->script.push_back(answer(200, R"({"items":[{"id":"b"}],"next_cursor":"c 1/x"})"));
  io::StringWriter out_w;
  record::Output out;
  out.client = t;
  out.out = &out_w;
  auto repeated = print_all_pages(out, "/api/v1/hosts?selector=a", table);
  ASSERT_FALSE(repeated);
  EXPECT_EQ(repeated.error().text(), "the server repeated the cursor \"c 1/x\" while listing /api/v1/hosts?selector=a");
  EXPECT_EQ(out_w.text(), "");
  ASSERT_EQ(t->sent.size(), 2u);
  EXPECT_EQ(t->sent[0].path, "/api/v1/hosts?selector=a&limit=1000");
  EXPECT_EQ(t->sent[1].path, "/api/v1/hosts?selector=a&limit=1000&cursor=c%201%2Fx");

  // Pages of 600 KB: the second passes 1 MiB.
  const std::string id(600000, 'i');
  for (const auto& [limits, error] : {
           std::pair{ListingLimits{.max_bytes = 1u << 20, .max_pages = 10}, "the listing of /api/v1/hosts is larger than 1 MiB"},
           std::pair{ListingLimits{.max_bytes = 8u << 20, .max_pages = 2}, "the listing of /api/v1/hosts has more than 2 pages"},
       }) {
    for (const bool json : {false, true}) {
      auto endless = std::make_shared<ScriptedTransport>();
      for (int i = 0; i < 10; ++i) {
        endless->script.push_back(
            answer(200, R"({"items":[{"id":")" + id + R"("}],"next_cursor":"c)" + std::to_string(i) + "\"}"));
      }
      out.client = endless;
      out.json = json;
      auto cut = print_all_pages(out, "/api/v1/hosts", table, limits);
      ASSERT_FALSE(cut);
      EXPECT_EQ(cut.error().text(), error);
      EXPECT_EQ(out_w.text(), "");
    }
  }
}

// Answers nested deeper than 512 levels are refused, wherever the nesting
// is: in an item, past a NUL that ends the JSON, in a page that is no JSON.
TEST(PrintAllPages, RefusesPagesNestedTooDeep) {
  const output::ItemTable table = output::columns_table(kColumns);
  auto nested = [](std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  const std::string at_bound = R"({"items":[{"id":)" + nested(509) + "}]}";
  const std::vector<std::string> too_deep = {
      R"({"items":[{"id":)" + nested(510) + "}]}",
      R"({"items":[{"skip":)" + nested(510) + "}]}",
      "{\"items\":[]}" + std::string("\0", 1) + nested(513),
      R"({"items":[)" + std::string(600, '{'),
  };
  for (const bool json : {false, true}) {
    const Printed fine = run({at_bound}, json, false, [&](const record::Output& out) {
      return print_all_pages(out, "/api/v1/things", table);
    });
    EXPECT_EQ(fine.error, "");
    for (const std::string& page : too_deep) {
      for (const bool whole : {false, true}) {
        const Printed refused = run({R"({"items":[{"id":"a"}],"next_cursor":"c"})", page}, json, false,
                                [&](const record::Output& out) -> core::Result<void> {
                                  if (!whole) return print_all_pages(out, "/api/v1/things", table);
                                  auto all = api_get_all(out, "/api/v1/things");
                                  if (!all) return core::fail(std::move(all).error());
                                  return {};
                                });
        EXPECT_EQ(refused.error,
                  "GET /api/v1/things?limit=1000&cursor=c: the answer is nested more than 512 levels deep")
            << page.substr(0, 40);
        EXPECT_EQ(refused.out, "");
      }
    }
  }
}

}  // namespace
}  // namespace kl::api
