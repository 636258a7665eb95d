#pragma once
// Element locators of the journey script API (`{ role: "button", name: "Sign
// in" }`) and the choice of one locator among the alternative selectors that
// a Chrome recorder step lists for its element.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kl-core/json.hpp"

namespace kl::journey {

namespace locator {
// An accessible role, an accessible name, or both.
struct Role {
  std::optional<std::string> role;
  std::optional<std::string> name;
  bool operator==(const Role&) const = default;
};
struct Text {
  std::string text;
  bool operator==(const Text&) const = default;
};
struct Css {
  std::string selector;
  bool operator==(const Css&) const = default;
};
struct XPath {
  std::string expression;
  bool operator==(const XPath&) const = default;
};
// A selector piercing shadow roots: a "pierce/" selector without its prefix,
// or the last part of a recorded chain.
struct Pierce {
  std::string selector;
  bool operator==(const Pierce&) const = default;
};
// The locator of desktop apps; nothing here builds one.
struct Fields {
  std::optional<std::string> role;
  std::optional<std::string> name;
  std::optional<std::string> text;
  std::optional<std::string> automation_id;
  std::optional<std::string> class_name;
  std::optional<std::string> ocr;
  std::optional<std::string> window;
  bool operator==(const Fields&) const = default;
};
}  // namespace locator

using Locator = std::variant<locator::Role, locator::Text, locator::Css, locator::XPath, locator::Pierce,
                             locator::Fields>;

// One recorded selector as a ranked locator: `preference` 0 (best) to 5, and
// the recorded parts joined with " >> ".
struct SelectorCandidate {
  Locator locator;
  std::uint8_t preference = 0;
  std::string chain;
  bool operator==(const SelectorCandidate&) const = default;
};

using SelectorChain = std::vector<std::string>;

// The chains of a step's "selectors" array, in order: a string is a chain of
// one part, an array the chain of its string members; an array without
// strings and every other element give none, so no chain is empty.
std::vector<SelectorChain> collect_selector_chains(const core::JsonValue& selectors);

// The candidate of one chain (at least one part). Two or more parts pierce to
// the last one (preference 4); one part is read by its prefix: "aria/" role
// and name 0, "text/" 1, CSS 2, "xpath/" and "pierce/" 3, "aria/" alone 5.
SelectorCandidate convert_recorder_selector(std::span<const std::string> chain);

std::vector<SelectorCandidate> candidates_from_chains(std::span<const SelectorChain> chains);

// Ascending by preference; equal preferences keep their order.
void sort_candidates(std::vector<SelectorCandidate>& candidates);

// The chain texts, in order.
std::vector<std::string> alternative_chains(std::span<const SelectorCandidate> candidates);

// The best candidate of a step, with the script comment that lists the others
// ("// alternatives: …", two or more candidates) and the warning about a weak
// choice (preference 3 or more). Nothing when the step has no usable selector.
struct StepLocator {
  Locator locator;
  std::uint8_t preference = 0;
  std::optional<std::string> comment;
  std::optional<std::string> warning;
};
std::optional<StepLocator> choose_step_locator(const core::JsonValue& step, std::size_t step_number);

// The object literal of the journey script API, values as JSON string literals.
std::string format_locator(const Locator& locator);

// A JSON string literal, as core::compact_json_text writes one: `"` and `\`
// escaped, U+0008 U+0009 U+000A U+000C U+000D as \b \t \n \f \r, other
// characters below U+0020 as \u00xx; all others (solidus, DEL, non-ASCII) as
// they are.
std::string json_quote(std::string_view text);

// Text for the inside of a `//` comment of a script: the engine ends such a
// comment at CR, LF, U+2028 and U+2029, so these are written \r, \n, \u2028
// and \u2029 and recorded text can never end the comment early.
std::string comment_safe(std::string_view text);

}  // namespace kl::journey
