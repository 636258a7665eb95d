#pragma once
// Comment keeping: the "#" comments of a spec file's text, by the place where
// each stood, so the canonical writer can put them back.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "kl-spec/toml.hpp"

namespace kl::spec {

// The keys from the document root to an entry, with the position of an element
// of an array of tables inserted after the array's key ("spec", "stages", "1").
using CommentPath = std::vector<std::string>;

struct CommentMap {
  // Comment lines after the last item of the document.
  std::vector<std::string> closing;
  // Comment lines that stood above an entry or a table header.
  std::map<CommentPath, std::vector<std::string>> leading;
  // The comment after a value on the value's own line.
  std::map<CommentPath, std::string> trailing;
};

// The comment lines of a raw text: each line trimmed of white space at both
// ends, kept when it starts with "#".
std::vector<std::string> comment_lines(std::string_view raw);

// The comments of a spec file's text; an unparsable text gives no comments.
//
// Where a comment goes is decided by the reader's grouping of raw text: a
// comment above a key/value line belongs to the key of that line, and for a
// dotted key to its last part (the entry that holds the value), not to the
// tables the dotted key makes on the way; a comment above a table header
// belongs to the table the header names, not to the parents it makes
// implicitly; comments below the last entry of a table stand before the next
// header and belong to it; comments below the last item of the file are
// `closing`.
CommentMap collect_spec_comments(std::string_view text);

// Adds the comments of one table of a parsed document and of everything
// nested in it, under `path` (which it extends and restores).
void collect_table_comments(const toml::Document& doc, toml::NodeId table, CommentPath& path, CommentMap& map);

}  // namespace kl::spec
