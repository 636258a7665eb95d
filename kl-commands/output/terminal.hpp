#pragma once
// Text from servers and files made safe for a terminal: no control sequence,
// line break or bidirectional override reaches it raw. Through a pipe or into
// a file every byte stays as it is; each stream is judged by itself.

#include <cstddef>
#include <string>
#include <string_view>

#include "kl-commands/record/output.hpp"

namespace kl::output {

enum class TerminalText {
  line,   // table cells and text inside one-line messages: nothing may break the line
  block,  // multi-line blocks: line feed and tab stay
};

// Escapes the C0 controls, DEL, the C1 controls, the bidirectional and
// invisible format characters (U+061C, U+200B–U+200F, U+202A–U+202E,
// U+2060–U+2064, U+2066–U+2069, U+FEFF) and every byte that is not valid
// UTF-8, written as `core::quoted` writes them but without quotes: \t \r \n
// \0, else \u{1b} (lower-case hex), a stray byte \x{ff}. `"` and `\` stay.
std::string terminal_safe(std::string_view text, TerminalText mode);

// The text as it may go to standard output (standard error): escaped when
// that stream is a terminal, unchanged otherwise.
std::string for_stdout(const record::Output& out, std::string_view text,
                       TerminalText mode = TerminalText::line);
std::string for_stderr(const record::Output& out, std::string_view text,
                       TerminalText mode = TerminalText::line);

// The most bytes of one long text from a server or a plug-in (an API error's
// detail, a plug-in's error or diagnostics) that a terminal is shown; pipes
// and files get the text whole.
inline constexpr std::size_t kMaxTerminalTextBytes = 64 * 1024;

// `text` when it holds at most kMaxTerminalTextBytes, else the whole UTF-8
// characters within its first kMaxTerminalTextBytes bytes followed by
// " … ({n} more bytes)", n counting the bytes left out.
std::string cut_for_terminal(std::string_view text);

// The pretty or compact JSON text with DEL, the C1 controls and the format
// characters above written as \u007f-style escapes (the JSON writer escapes
// the C0 controls itself). JSON on a terminal goes through this.
std::string json_terminal_safe(std::string_view json_text);

}  // namespace kl::output
