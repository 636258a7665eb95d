#include "kl-spec/comments.hpp"

#include "kl-core/utf8.hpp"

namespace kl::spec {

namespace {

void add_leading(CommentMap& map, const CommentPath& path, std::vector<std::string> lines) {
  if (lines.empty()) return;
  auto& into = map.leading[path];
  for (auto& l : lines) into.push_back(std::move(l));
}

}  // namespace

std::vector<std::string> comment_lines(std::string_view raw) {
  std::vector<std::string> out;
  while (!raw.empty()) {
    const auto nl = raw.find('\n');
    std::string_view line = raw.substr(0, nl);
    raw = nl == std::string_view::npos ? std::string_view{} : raw.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = core::trim_white_space(line);
    if (line.starts_with('#')) out.emplace_back(line);
  }
  return out;
}

// Walks the tables with an explicit stack (documents may nest deeply), each
// frame popping the path segments it pushed when it is done.
void collect_table_comments(const toml::Document& doc, toml::NodeId table, CommentPath& path, CommentMap& map) {
  struct Frame {
    toml::NodeId node;
    std::size_t next = 0;
    bool array_of_tables = false;
    std::size_t pops = 0;
  };
  std::vector<Frame> stack{Frame{table, 0, false, 0}};
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.array_of_tables) {
      const auto& items = doc.array(f.node).items;
      if (f.next == items.size()) {
        const std::size_t pops = f.pops;
        stack.pop_back();
        path.resize(path.size() - pops);
        continue;
      }
      const std::size_t i = f.next++;
      path.push_back(std::to_string(i));
      add_leading(map, path, comment_lines(doc.raw(doc.table(items[i]).header_leading)));
      stack.push_back(Frame{items[i], 0, false, 1});
      continue;
    }
    const auto& entries = doc.table(f.node).entries;
    if (f.next == entries.size()) {
      const std::size_t pops = f.pops;
      stack.pop_back();
      path.resize(path.size() - pops);
      continue;
    }
    const toml::Entry& e = entries[f.next++];
    path.push_back(e.key);
    add_leading(map, path, comment_lines(doc.raw(e.leading)));
    const toml::Node& n = doc.node(e.node);
    const bool sub_table = n.kind == toml::NodeKind::Table && doc.table(e.node).origin != toml::TableOrigin::Inline;
    const bool aot = n.kind == toml::NodeKind::Array && doc.array(e.node).of_tables;
    if (sub_table) {
      add_leading(map, path, comment_lines(doc.raw(doc.table(e.node).header_leading)));
      stack.push_back(Frame{e.node, 0, false, 1});
      continue;
    }
    if (aot) {
      stack.push_back(Frame{e.node, 0, true, 1});
      continue;
    }
    const std::string_view after = core::trim_white_space(doc.raw(e.trailing));
    if (after.starts_with('#')) map.trailing[path] = std::string(after);
    path.pop_back();
  }
}

CommentMap collect_spec_comments(std::string_view text) {
  CommentMap map;
  auto doc = toml::parse(text);
  if (!doc) return map;
  CommentPath path;
  collect_table_comments(*doc, toml::Document::root, path, map);
  map.closing = comment_lines(doc->raw(doc->closing));
  return map;
}

}  // namespace kl::spec
