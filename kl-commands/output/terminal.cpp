#include "kl-commands/output/terminal.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "kl-core/quote.hpp"
#include "kl-core/utf8.hpp"

namespace kl::output {
namespace {

bool is_hidden_format_char(char32_t c) {
  return c == 0x061c || (c >= 0x200b && c <= 0x200f) || (c >= 0x202a && c <= 0x202e) ||
         (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x2069) || c == 0xfeff;
}

bool is_escaped(char32_t c, TerminalText mode) {
  if (c < 0x20) return !(mode == TerminalText::block && (c == U'\n' || c == U'\t'));
  if (c == 0x7f || (c >= 0x80 && c <= 0x9f)) return true;
  return is_hidden_format_char(c);
}

// Plain printable ASCII (and the line feed and tab of a block) needs no look
// at the characters one by one.
bool all_plain(std::string_view text, TerminalText mode) {
  return std::all_of(text.begin(), text.end(), [mode](char ch) {
    const auto b = static_cast<unsigned char>(ch);
    if (b >= 0x20 && b < 0x7f) return true;
    return mode == TerminalText::block && (b == '\n' || b == '\t');
  });
}

}  // namespace

std::string terminal_safe(std::string_view text, TerminalText mode) {
  if (all_plain(text, mode)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 16);
  for (std::size_t pos = 0; pos < text.size();) {
    const core::Utf8Step step = core::decode_utf8(text, pos);
    if (!step.valid) {
      core::append_byte_escape(out, static_cast<unsigned char>(step.scalar));
    } else if (is_escaped(step.scalar, mode)) {
      core::append_char_escape(out, step.scalar);
    } else {
      out.append(text.substr(pos, step.length));
    }
    pos += step.length;
  }
  return out;
}

std::string for_stdout(const record::Output& out, std::string_view text, TerminalText mode) {
  return out.stdout_is_terminal ? terminal_safe(text, mode) : std::string(text);
}

std::string for_stderr(const record::Output& out, std::string_view text, TerminalText mode) {
  return out.stderr_is_terminal ? terminal_safe(text, mode) : std::string(text);
}

std::string cut_for_terminal(std::string_view text) {
  if (text.size() <= kMaxTerminalTextBytes) return std::string(text);
  const std::string_view head = core::utf8_prefix(text, kMaxTerminalTextBytes);
  return fmt::format("{} \u2026 ({} more bytes)", head, text.size() - head.size());
}

std::string json_terminal_safe(std::string_view json_text) {
  if (all_plain(json_text, TerminalText::block)) return std::string(json_text);
  std::string out;
  out.reserve(json_text.size());
  for (std::size_t pos = 0; pos < json_text.size();) {
    const core::Utf8Step step = core::decode_utf8(json_text, pos);
    const char32_t c = step.scalar;
    if (step.valid && (c == 0x7f || (c >= 0x80 && c <= 0x9f) || is_hidden_format_char(c))) {
      out += fmt::format("\\u{:04x}", static_cast<std::uint32_t>(c));
    } else {
      out.append(json_text.substr(pos, step.length));
    }
    pos += step.length;
  }
  return out;
}

}  // namespace kl::output
