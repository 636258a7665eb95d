#pragma once
// Listings gathered from all their pages. Every page is read with the
// strict reader, once, and only what the printing needs is kept: the rows of
// a table (made from the members its cells read), or under -o json the text
// of each item. JSON values of whole pages would take several times their
// bytes, and freeing them as long again.
//
// A page is read as the JSON parser would read it: a UTF-8 byte-order mark
// may open it, a NUL byte where a token may begin ends it, an object that
// names a member twice keeps the last. A page that does not read as a JSON
// object ends the listing, as in api_get_all.

#include <string_view>

#include "kl-commands/api/request.hpp"
#include "kl-commands/output/table.hpp"
#include "kl-commands/record/output.hpp"
#include "kl-core/error.hpp"

namespace kl::api {

// Every page of the listing at `path`, asked for as api_get_all does (its
// limits and errors), printed as `table`; under -o json the combined answer
// api_get_all gives, pretty with keys sorted. Either way the bytes are those
// output::print_listing writes of that answer.
core::Result<void> print_all_pages(const record::Output& out, std::string_view path, const output::ItemTable& table);
// With other limits (tests).
core::Result<void> print_all_pages(const record::Output& out, std::string_view path, const output::ItemTable& table,
                                   const ListingLimits& limits);

}  // namespace kl::api
