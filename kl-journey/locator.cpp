#include "kl-journey/locator.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "kl-core/json_util.hpp"

namespace kl::journey {
namespace {

constexpr std::string_view kRoleMarker = "[role=\"";
constexpr std::string_view kRoleEnd = "\"]";

// "Name[role="button"]" is role and name; a text whose final `"]` overlaps
// the marker (`Save[role="]`) has no role text between them and is read as a
// name, brackets included, like any other text without a complete suffix.
locator::Role read_aria(std::string_view rest) {
  const std::size_t marker = rest.rfind(kRoleMarker);
  if (rest.ends_with(kRoleEnd) && marker != std::string_view::npos &&
      marker + kRoleMarker.size() <= rest.size() - kRoleEnd.size()) {
    locator::Role role;
    const std::size_t role_start = marker + kRoleMarker.size();
    role.role = std::string(rest.substr(role_start, rest.size() - kRoleEnd.size() - role_start));
    if (marker > 0) role.name = std::string(rest.substr(0, marker));
    return role;
  }
  return locator::Role{std::nullopt, std::string(rest)};
}

void add_member(std::vector<std::string>& members, std::string_view key, const std::optional<std::string>& value) {
  if (value) members.push_back(fmt::format("{}: {}", key, json_quote(*value)));
}

std::string object_literal(const std::vector<std::string>& members) {
  return fmt::format("{{ {} }}", fmt::join(members, ", "));
}

}  // namespace

std::vector<SelectorChain> collect_selector_chains(const core::JsonValue& selectors) {
  std::vector<SelectorChain> chains;
  if (!selectors.is_array()) return chains;
  for (const core::JsonValue& element : selectors) {
    if (element.is_string()) {
      chains.push_back({element.get<std::string>()});
    } else if (SelectorChain chain = core::json_string_items(element); !chain.empty()) {
      chains.push_back(std::move(chain));
    }
  }
  return chains;
}

SelectorCandidate convert_recorder_selector(std::span<const std::string> chain) {
  SelectorCandidate candidate{locator::Css{}, 2, fmt::format("{}", fmt::join(chain, " >> "))};
  if (chain.empty()) return candidate;
  if (chain.size() >= 2) {
    std::string_view last = chain.back();
    if (last.starts_with("pierce/")) last.remove_prefix(7);
    candidate.locator = locator::Pierce{std::string(last)};
    candidate.preference = 4;
    return candidate;
  }
  const std::string_view part = chain.front();
  if (part == "aria/") {
    candidate.locator = locator::Css{std::string(part)};
    candidate.preference = 5;
  } else if (part.starts_with("aria/")) {
    candidate.locator = read_aria(part.substr(5));
    candidate.preference = 0;
  } else if (part.starts_with("text/")) {
    candidate.locator = locator::Text{std::string(part.substr(5))};
    candidate.preference = 1;
  } else if (part.starts_with("xpath/")) {
    candidate.locator = locator::XPath{std::string(part.substr(6))};
    candidate.preference = 3;
  } else if (part.starts_with("pierce/")) {
    candidate.locator = locator::Pierce{std::string(part.substr(7))};
    candidate.preference = 3;
  } else {
    candidate.locator = locator::Css{std::string(part)};
  }
  return candidate;
}

std::vector<SelectorCandidate> candidates_from_chains(std::span<const SelectorChain> chains) {
  std::vector<SelectorCandidate> candidates;
  candidates.reserve(chains.size());
  for (const SelectorChain& chain : chains) candidates.push_back(convert_recorder_selector(chain));
  return candidates;
}

void sort_candidates(std::vector<SelectorCandidate>& candidates) {
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const SelectorCandidate& a, const SelectorCandidate& b) { return a.preference < b.preference; });
}

std::vector<std::string> alternative_chains(std::span<const SelectorCandidate> candidates) {
  std::vector<std::string> chains;
  chains.reserve(candidates.size());
  for (const SelectorCandidate& c : candidates) chains.push_back(c.chain);
  return chains;
}

std::optional<StepLocator> choose_step_locator(const core::JsonValue& step, std::size_t step_number) {
  const core::JsonValue* selectors = core::json_member(step, "selectors");
  const std::vector<SelectorChain> chains =
      selectors ? collect_selector_chains(*selectors) : std::vector<SelectorChain>{};
  std::vector<SelectorCandidate> candidates = candidates_from_chains(chains);
  sort_candidates(candidates);
  if (candidates.empty()) return std::nullopt;
  StepLocator chosen{candidates.front().locator, candidates.front().preference, std::nullopt, std::nullopt};
  if (candidates.size() >= 2) {
    const auto others = alternative_chains(std::span(candidates).subspan(1));
    chosen.comment = "// alternatives: " + comment_safe(fmt::format("{}", fmt::join(others, " | ")));
  }
  if (chosen.preference >= 3) {
    chosen.warning = fmt::format("step {}: only an XPath or pierce selector ({}); prefer a role and name", step_number,
                                 format_locator(chosen.locator));
  }
  return chosen;
}

std::string format_locator(const Locator& locator) {
  struct Visitor {
    std::string operator()(const locator::Role& l) const {
      std::vector<std::string> members;
      add_member(members, "role", l.role);
      add_member(members, "name", l.name);
      return object_literal(members);
    }
    std::string operator()(const locator::Text& l) const { return "{ text: " + json_quote(l.text) + " }"; }
    std::string operator()(const locator::Css& l) const { return "{ css: " + json_quote(l.selector) + " }"; }
    std::string operator()(const locator::XPath& l) const { return "{ xpath: " + json_quote(l.expression) + " }"; }
    std::string operator()(const locator::Pierce& l) const { return "{ pierce: " + json_quote(l.selector) + " }"; }
    std::string operator()(const locator::Fields& l) const {
      std::vector<std::string> members;
      add_member(members, "role", l.role);
      add_member(members, "name", l.name);
      add_member(members, "text", l.text);
      add_member(members, "automationId", l.automation_id);
      add_member(members, "className", l.class_name);
      add_member(members, "ocr", l.ocr);
      add_member(members, "window", l.window);
      return object_literal(members);
    }
  };
  return std::visit(Visitor{}, locator);
}

std::string json_quote(std::string_view text) { return core::compact_json_text(core::JsonValue(std::string(text))); }

std::string comment_safe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\xe2' && i + 2 < text.size() && text[i + 1] == '\x80' &&
               (text[i + 2] == '\xa8' || text[i + 2] == '\xa9')) {
      out += text[i + 2] == '\xa8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace kl::journey
