#pragma once
// Splits the text of a MIB file into words, quoted texts and symbols. Comments,
// hexadecimal and binary strings and every character that starts no token are
// dropped on the way; the tokenizer never fails.

#include <string>
#include <string_view>
#include <vector>

#include "kl-mib/model.hpp"

namespace kl::mib {

// The tokens view `text`, which must outlive them.
std::vector<MibToken> tokenize_mib(std::string_view text);

// The same into `tokens`, which is cleared first: one buffer serves file
// after file.
void tokenize_mib(std::string_view text, std::vector<MibToken>& tokens);

// The text split at runs of Unicode white space, the pieces joined with single
// spaces (no space at either end).
std::string collapse_mib_white_space(std::string_view text);

}  // namespace kl::mib
