#pragma once
// Three texts in which both sides make the same edit: the line "Its keys
// are:" replaced and the same ten lines inserted after it, next to a run of
// fence and blank lines that recur in the inserted block. The two sides also
// differ further down, so the diffs against the base place the inserted
// block differently: one next to the replaced line, the other split around
// the recurring lines.

#include <string>

namespace kl::merge3::test_fixture {

struct SameEdit {
  std::string base;
  std::string local;
  std::string server;
  std::string merged;
};

inline SameEdit same_edit_next_to_fences() {
  const std::string head = "# Listener\nThe listener reads one table.\n";
  const std::string fences = "```\n```\n\n";
  const std::string block = "\n```\n[listener]\n```\n```\n\n\nport = 8080\nhost = \"::\"\n\n";
  const std::string options = "## Options\n- port: the port to listen on\n- host: the address to bind\n";
  const std::string top = head + "Its keys, with an example:\n" + block + fences + options;
  SameEdit f;
  f.base = head + "Its keys are:\n" + fences + options + "```\ntimeout = \"30s\"\nretries = 3\n\n```\n```\n## Limits\n";
  f.local = top + "```\ntimeout = \"30s\"\n```\nretries = 3\n\n```\n```\n## Limits\n";
  f.server = top + "```\ntimeout = \"30s\"\nretries = 3\n\nbackoff = \"1s\"\n```\n```\n```\n```\n## Limits\n";
  // As `git merge-file` merges it: the block once, both later edits kept.
  f.merged = top + "```\ntimeout = \"30s\"\n```\nretries = 3\n\nbackoff = \"1s\"\n```\n```\n```\n```\n## Limits\n";
  return f;
}

}  // namespace kl::merge3::test_fixture
