#include "kl-commands/cmds/workcopy/rebase.hpp"

#include <set>

#include <fmt/format.h>

#include "kl-commands/merge3/merge3.hpp"

namespace kl::cmds {

namespace {

constexpr const char* kOursLabel = "working copy";
constexpr const char* kDeletedSide = "# (deleted)\n";

const std::string* find(const Tree& tree, const std::string& path) {
  auto it = tree.find(path);
  return it == tree.end() ? nullptr : &it->second;
}

std::string conflict_side(const std::string* content) {
  if (content == nullptr) return kDeletedSide;
  std::string side = *content;
  if (side.empty() || side.back() != '\n') side.push_back('\n');
  return side;
}

std::string whole_file_conflict(const std::string* working, const std::string* server, const std::string& label) {
  return fmt::format("<<<<<<< {}\n{}=======\n{}>>>>>>> {}\n", kOursLabel, conflict_side(working),
                     conflict_side(server), label);
}

// The target of one path: nothing to record, a deletion, or a content (with
// whether it holds conflict markers).
struct Target {
  enum Kind { Keep, Delete, Write } kind = Keep;
  std::string content;
  bool conflicted = false;
};

Target merged(const std::string& base, const std::string& working, const std::string& server,
              const std::string& label) {
  if (working == server) return {Target::Write, working, false};
  merge3::MergeResult r = merge3::merge3(base, working, server, kOursLabel, label);
  return {Target::Write, std::move(r.text), r.conflicts > 0};
}

Target decide(const std::string& path, const std::string* b, const std::string* w, const std::string* n,
              const std::string& label) {
  if (b != nullptr) {
    bool unchanged = w != nullptr && same_spec_content(path, *w, *b);
    // The server left the file alone: the working file stays exactly as it
    // is, whether it was edited (layout and comments included), untouched or
    // deleted.
    if (n != nullptr && *n == *b) return {};
    if (unchanged) return n != nullptr ? Target{Target::Write, *n, false} : Target{Target::Delete, {}, false};
    if (w != nullptr) {
      if (n == nullptr) return {Target::Write, whole_file_conflict(w, nullptr, label), true};
      return merged(*b, *w, *n, label);
    }
    if (n == nullptr) return {};
    return {Target::Write, whole_file_conflict(nullptr, n, label), true};
  }
  if (n == nullptr) return {};
  if (w == nullptr) return {Target::Write, *n, false};
  return merged("", *w, *n, label);
}

}  // namespace

RebaseOutcome rebase_trees(const Tree& base, const Tree& working, const Tree& next, std::int64_t revision) {
  std::string label = fmt::format("r{}", revision);
  std::set<std::string> paths;
  for (const Tree* t : {&base, &working, &next}) {
    for (const auto& [path, text] : *t) paths.insert(path);
  }
  RebaseOutcome outcome;
  for (const std::string& path : paths) {
    const std::string* w = find(working, path);
    Target t = decide(path, find(base, path), w, find(next, path), label);
    if (t.conflicted) outcome.conflicts.push_back(path);
    if (t.kind == Target::Delete) {
      // A file already gone needs no removal.
      if (w != nullptr) outcome.changes.emplace(path, std::nullopt);
    } else if (t.kind == Target::Write && (w == nullptr || *w != t.content)) {
      outcome.changes.emplace(path, std::move(t.content));
    }
  }
  return outcome;
}

}  // namespace kl::cmds
