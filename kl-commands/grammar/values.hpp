#pragma once
// Value parsers of the command line: closed lists matched exactly, and signed
// 64-bit integers written in decimal. Each turns one typed word into a value
// or into the usage-error text for the argument it was given to.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kl-commands/grammar/cli.hpp"
#include "kl-core/error.hpp"

namespace kl::grammar {

// The texts of each closed list, in declaration order.
std::vector<std::string> agent_kind_possible_values();
std::vector<std::string> enroll_kind_possible_values();
std::vector<std::string> output_format_possible_values();
std::vector<std::string> review_decision_possible_values();

std::string_view enroll_kind_as_str(EnrollKind kind);
std::string_view output_format_as_str(OutputFormat format);
std::string_view review_decision_as_str(ReviewDecision decision);

// The index of the text in `values` that equals `word` byte for byte.
std::optional<std::size_t> match_possible_value(const std::vector<std::string>& values,
                                                std::string_view word);

// The invalid-value message of a closed list: "invalid value 'X' for 'ARG'
// [possible values: a, b]", with "; did you mean 'a'?" for a near miss.
// `arg` is the argument's usage form ("<KIND>" or "--kind <KIND>").
std::string invalid_value_message(std::string_view word, std::string_view arg,
                                  const std::vector<std::string>& values);

// The closest candidate to `word` when it is close enough to suggest.
std::optional<std::string> similar_value(std::string_view word,
                                         const std::vector<std::string>& candidates);

// Value parsers. On failure they give a usage error whose message names the
// argument (its usage form) and the value.
core::Result<AgentKind> parse_agent_kind(std::string_view word, std::string_view arg);
core::Result<EnrollKind> parse_enroll_kind(std::string_view word, std::string_view arg);
core::Result<OutputFormat> parse_output_format(std::string_view word, std::string_view arg);
core::Result<ReviewDecision> parse_review_decision(std::string_view word, std::string_view arg);

// An optional "+" or "-" and decimal digits within the signed 64-bit range,
// and within [min, max] when bounds are given. Reasons of a refusal:
// "cannot parse integer from empty string", "invalid digit found in string",
// "number too large to fit in target type", "number too small to fit in
// target type", and "{} is not in {}" for a value outside the bounds.
core::Result<std::int64_t> parse_i64_in_range(std::string_view word, std::string_view arg,
                                              std::optional<std::int64_t> min = std::nullopt,
                                              std::optional<std::int64_t> max = std::nullopt);

// The reason alone, without the argument (empty when the text is a valid
// signed 64-bit decimal).
std::optional<std::string> i64_refusal_reason(std::string_view word, std::int64_t* value);

// The default texts the program supplies, made once per process.
const std::string& default_precedence_text();
const std::string& default_catalog_kind_text();

// The word shown in messages: invalid UTF-8 replaced by U+FFFD.
std::string lossy_text(std::string_view word);

}  // namespace kl::grammar
