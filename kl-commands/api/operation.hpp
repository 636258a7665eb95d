#pragma once
// Results of changes and long-running server operations.

#include <string>
#include <string_view>

#include "kl-commands/record/output.hpp"
#include "kl-core/json.hpp"

namespace kl::api {

// Under -o json the value (or {"ok": true} for null); otherwise the message
// and a newline on standard output. Fails only when writing fails.
core::Result<void> print_result(const record::Output& out, const core::JsonValue& value, std::string_view message);

// Whether an operation's "state" is one it does not leave.
bool is_final_operation_state(std::string_view state);

// Polls "/api/v1/operations/{id}" (the id of `started`) every poll interval,
// writing a progress line to standard error whenever it changes, until the
// operation's state is final: "succeeded", "failed", "cancelled", "canceled",
// "expired" or "aborted". Gives the last operation object whatever that state
// is; callers treat every final state other than "succeeded" as a failure.
core::Result<core::JsonValue> wait_for_operation(const record::Output& out, const core::JsonValue& started);

// What an operation that did not succeed says about it: its "error"."detail"
// when that is a text, else the compact JSON of its "error" ("null" when it
// has none).
std::string operation_error_detail(const core::JsonValue& operation);

}  // namespace kl::api
