#pragma once
// Command-line input turned into values: a selector in its short form, a
// local JSON document, a local file's bytes or text, and "KEY=VALUE" lists.
// Each failure names the offending input; the run reports it with exit 1.

#include <filesystem>
#include <cstddef>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "kl-core/error.hpp"
#include "kl-core/json.hpp"
#include "kl-core/selector.hpp"
#include "kl-io/fs.hpp"

namespace kl::cmds {

// "invalid selector: {parser message}".
core::Result<core::Selector> parse_selector_arg(std::string_view text);

// The whole file as one JSON value, white space allowed after it. Failures:
// "{path}: {system error}", "{path}: {reader message}", and "{path}: nested
// more than 512 levels deep" (the JSON writers recurse).
core::Result<core::JsonValue> read_json_file(const std::filesystem::path& path);

// The JSON value of bytes already read, failing as read_json_file does with
// `shown` in front of the message.
core::Result<core::JsonValue> parse_json_text(std::string_view bytes, const std::filesystem::path& shown);

// The whole file as bytes; "{path}: {system error}". The read stops once more
// than `max_bytes` arrived: "{path}: file is larger than {max_bytes} bytes".
core::Result<std::string> read_file_bytes(const std::filesystem::path& path,
                                          std::size_t max_bytes = io::kMaxInputFileBytes);

// As read_file_bytes, for files the command needs as text:
// "{path}: stream did not contain valid UTF-8" when they are not UTF-8.
core::Result<std::string> read_file_text(const std::filesystem::path& path,
                                         std::size_t max_bytes = io::kMaxInputFileBytes);

// The UTF-8 check of read_file_text for bytes read otherwise: "{shown}: stream
// did not contain valid UTF-8", or without the prefix when `shown` is empty
// (standard input).
core::Result<void> check_utf8_text(std::string_view bytes, std::string_view shown);

// Ordered by key; a key given again replaces the earlier value. An argument
// without "=" or with an empty key fails: "expected KEY=VALUE, got {argument}".
core::Result<std::map<std::string, std::string>> parse_key_values(std::span<const std::string> args);

}  // namespace kl::cmds
