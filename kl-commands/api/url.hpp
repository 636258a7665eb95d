#pragma once
// URL texts as the client shows and derives them.

#include <string>
#include <string_view>

namespace kl::api {

// The URL without a "user:password@" before its host: the form for error
// texts and links, which end up in terminals and CI logs.
std::string shown_url(std::string_view url);

}  // namespace kl::api
