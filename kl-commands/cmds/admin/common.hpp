#pragma once
// What the administration commands share: how a result line is printed,
// how listings are shown and where a command-line file is.

#include <filesystem>
#include <string>
#include <string_view>

#include "kl-commands/output/table.hpp"
#include "kl-commands/record/output.hpp"
#include "kl-core/error.hpp"
#include "kl-core/json.hpp"

namespace kl::cmds::admin {

// `print_result` of the value and the message, which names typed and server
// texts and is therefore escaped on a terminal.
record::CommandResult print_done(const record::Output& out, const core::JsonValue& value, std::string_view message);

// A view of an answer.
using View = core::Result<void> (*)(const record::Output&, const core::JsonValue&);

// The listing's first page (one GET of the path, a cut list said on standard
// error) handed to the view, or every page of it printed as `table`.
record::CommandResult show_first_page(const record::Output& out, std::string_view path, View view);
record::CommandResult show_all_pages(const record::Output& out, std::string_view path, const output::ItemTable& table);

// Deletes the item of `collection` whose `field` is `text` on its first page
// (or `text` itself when it is a UUID); the id deleted.
core::Result<std::string> delete_by_field(const record::Output& out, std::string_view collection, std::string_view field,
                                          std::string_view text);

// A file named on the command line: joined to the working directory (an
// absolute path stays as it is).
std::filesystem::path joined_path(const record::Output& out, const std::filesystem::path& typed);

}  // namespace kl::cmds::admin
