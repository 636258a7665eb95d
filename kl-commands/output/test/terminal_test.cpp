#include "kl-commands/output/terminal.hpp"

#include <gtest/gtest.h>

#include "kl-commands/output/page.hpp"
#include "kl-commands/output/print.hpp"
#include "tests/support/streams.hpp"

namespace kl::output {
namespace {

using Streams = kl::test_support::StringStreams;

TEST(TerminalSafe, EscapesControlsFormatCharactersAndStrayBytes) {
  struct Case {
    std::string text;
    std::string line;
    std::string block;
  };
  const Case cases[] = {
      {"plain \"text\" \\ ok", "plain \"text\" \\ ok", "plain \"text\" \\ ok"},
      {"a\tb\nc\rd", "a\\tb\\nc\\rd", "a\tb\nc\\rd"},
      {std::string("nul\0", 4), "nul\\0", "nul\\0"},
      {"\x1b]0;title\x07\x1b[2J", "\\u{1b}]0;title\\u{7}\\u{1b}[2J", "\\u{1b}]0;title\\u{7}\\u{1b}[2J"},
      {"del\x7f", "del\\u{7f}", "del\\u{7f}"},
      {"c1 \xc2\x9b", "c1 \\u{9b}", "c1 \\u{9b}"},
      {"\xe2\x80\xae" "fdp.exe", "\\u{202e}fdp.exe", "\\u{202e}fdp.exe"},
      {"\xd8\x9c \xe2\x80\x8b \xe2\x81\xa0 \xe2\x81\xa6 \xef\xbb\xbf", "\\u{61c} \\u{200b} \\u{2060} \\u{2066} \\u{feff}",
       "\\u{61c} \\u{200b} \\u{2060} \\u{2066} \\u{feff}"},
      {"stray \xff and \xc3", "stray \\x{ff} and \\x{c3}", "stray \\x{ff} and \\x{c3}"},
      {"caf\xc3\xa9 \xe2\x86\x90 \xe2\x80\x90", "caf\xc3\xa9 \xe2\x86\x90 \xe2\x80\x90", "caf\xc3\xa9 \xe2\x86\x90 \xe2\x80\x90"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(terminal_safe(c.text, TerminalText::line), c.line) << c.text;
    EXPECT_EQ(terminal_safe(c.text, TerminalText::block), c.block) << c.text;
  }
}

TEST(TerminalSafe, EachStreamIsJudgedByItself) {
  Streams s;
  s.output.stderr_is_terminal = true;
  EXPECT_EQ(for_stdout(s.output, "a\nb"), "a\nb");
  EXPECT_EQ(for_stderr(s.output, "a\nb"), "a\\nb");
}

TEST(TerminalSafe, JsonOnATerminalEscapesWhatTheWriterLeaves) {
  const core::JsonValue value = {{"log", "\x1b[2J\x7f\xc2\x85\xe2\x80\xae"}};
  Streams pipe;
  ASSERT_TRUE(print_json(pipe.output, value));
  EXPECT_EQ(pipe.out.text(), "{\n  \"log\": \"\\u001b[2J\x7f\xc2\x85\xe2\x80\xae\"\n}\n");
  Streams tty;
  tty.output.stdout_is_terminal = true;
  ASSERT_TRUE(print_json(tty.output, value));
  EXPECT_EQ(tty.out.text(), "{\n  \"log\": \"\\u001b[2J\\u007f\\u0085\\u202e\"\n}\n");
}

TEST(CutForTerminal, LongTextsEndInTheCountOfBytesLeftOut) {
  const std::string limit(kMaxTerminalTextBytes, 'a');
  EXPECT_EQ(cut_for_terminal(limit), limit);
  EXPECT_EQ(cut_for_terminal(limit + "b"), limit + " \u2026 (1 more bytes)");
  // A character that straddles the bound is left out whole.
  const std::string head(kMaxTerminalTextBytes - 1, 'a');
  EXPECT_EQ(cut_for_terminal(head + "\xc3\xa9"), head + " \u2026 (2 more bytes)");
}

TEST(Page, PipesGetTheRenderersBytes) {
  const std::vector<std::string> headers{"NAME", "NOTE"};
  const std::vector<Row> rows{{"web\n1", "x"}, {"db", "\xe2\x80\xae" "evil"}};
  const DetailLine lines[] = {{"name", "a\nb\x1b"}, {"id", "7"}};
  Streams pipe;
  ASSERT_TRUE(Page(pipe.output).text("head\n").table(headers, rows).details(lines).finish());
  EXPECT_EQ(pipe.out.text(), "head\n" + render_table(headers, rows) + render_details(lines));
}

TEST(Page, TerminalCellsAreEscapedBeforeWidthsAreCounted) {
  const std::vector<std::string> headers{"NAME", "NOTE"};
  const std::vector<Row> rows{{"web\n1", "x"}, {"db", "y"}};
  // A detail value stays on its line unless it is declared multi-line.
  const DetailLine lines[] = {{"name", "a\nb:\tc\r\x1b"}, {"content", "x\ny\tz\x1b", true}};
  Streams tty;
  tty.output.stdout_is_terminal = true;
  ASSERT_TRUE(Page(tty.output).table(headers, rows).details(lines).server_text("t\x1b\n").finish());
  EXPECT_EQ(tty.out.text(),
            "NAME    NOTE\n"
            "web\\n1  x\n"
            "db      y\n"
            "name:    a\\nb:\\tc\\r\\u{1b}\n"
            "content: x\ny\tz\\u{1b}\n"
            "t\\u{1b}\\n");
  EXPECT_EQ(details_text(tty.output, lines), "name:    a\\nb:\\tc\\r\\u{1b}\ncontent: x\ny\tz\\u{1b}\n");
}

// A table far larger than the page's chunk goes out in several writes, with
// the same bytes as the whole rendered text.
TEST(Page, LargeTablesAreWrittenInChunks) {
  class CountingWriter final : public io::Writer {
   public:
    core::Result<void> write_all(std::string_view bytes) override {
      ++writes;
      largest = std::max(largest, bytes.size());
      text.append(bytes);
      return {};
    }
    int writes = 0;
    std::size_t largest = 0;
    std::string text;
  };
  std::vector<Row> rows;
  rows.push_back({std::string(5000, 'w'), "x"});
  for (int i = 0; i < 2000; ++i) rows.push_back({std::to_string(i), "y"});
  const std::vector<std::string> headers{"A", "B"};
  CountingWriter writer;
  record::Output out;
  out.out = &writer;
  ASSERT_TRUE(print_table(out, headers, rows));
  EXPECT_EQ(writer.text, render_table(headers, rows));
  EXPECT_GT(writer.writes, 50);
  EXPECT_LT(writer.largest, 128u * 1024u);
}

TEST(Page, TheFirstWriteErrorStopsTheRest) {
  class FailingWriter final : public io::Writer {
   public:
    core::Result<void> write_all(std::string_view) override {
      ++writes;
      return core::fail("Broken pipe (os error 32)");
    }
    int writes = 0;
  };
  std::vector<Row> rows(5000, Row{std::string(100, 'a')});
  FailingWriter writer;
  record::Output out;
  out.out = &writer;
  auto r = print_table(out, {"A"}, rows);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Broken pipe (os error 32)");
  EXPECT_EQ(writer.writes, 1);
}

TEST(UpperCaseHeaders, FullUnicodeMapping) {
  const std::vector<std::string> keys{"stage", "straße", "région", ""};
  EXPECT_EQ(upper_case_headers(keys), (std::vector<std::string>{"STAGE", "STRASSE", "RÉGION", ""}));
}

}  // namespace
}  // namespace kl::output
