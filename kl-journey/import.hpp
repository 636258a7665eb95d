#pragma once
// A Chrome DevTools Recorder export turned into a Journey document: a browser
// check whose script calls the journey API (app.step, app.click, app.fill,
// app.press, app.waitFor, app.navigate, app.secret). Pure: the caller reads
// the recording and writes the result.
//
// The conversion is partial and says so: a recorded step that cannot be
// expressed exactly stays in the script as a "// TODO(import): {step JSON}"
// line and gives a warning. The document is returned only when it passes
// local validation, in its canonical form; the script checker's findings
// become warnings.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "kl-core/json.hpp"

namespace kl::journey {

// The largest recording the import reads: sixteen times the largest journey
// file it may produce, so a huge or endless input is refused before the JSON
// reader spends memory on it.
inline constexpr std::size_t kMaxChromeRecordingBytes = std::size_t{16} << 20;

struct ChromeImportOptions {
  std::string name;                       // metadata.name
  std::string owner;                      // metadata.owner
  std::optional<std::string> interval;    // duration text; "5m" when absent
  std::optional<core::JsonValue> selector;  // structured runner selector
};

// A literal text typed by a fill of the script.
struct TypedValue {
  std::string selector;     // the locator text of the filled element
  std::size_t length = 0;   // Unicode scalar values of the value
  std::uint32_t line = 0;   // 1-based line of the fill in the script
  bool operator==(const TypedValue&) const = default;
};

// {"length": …, "line": …, "selector": …}.
core::JsonValue typed_value_to_json(const TypedValue& value);

struct ChromeImport {
  std::string path;     // "journeys/{name}.toml"
  std::string content;  // canonical TOML
  std::vector<std::string> warnings;
  std::vector<TypedValue> typed_values;
  std::uint32_t dropped_passwords = 0;
};

struct ChromeImportError {
  enum class Kind { InvalidRecording, InvalidJourney };
  Kind kind = Kind::InvalidRecording;
  std::string message;
  // "invalid recording: {}" or "invalid journey: {}".
  std::string text() const;
};

std::expected<ChromeImport, ChromeImportError> import_chrome_recording(const ChromeImportOptions& options,
                                                                        const core::JsonValue& recording);

// The name of a page step: the title when there is one, else the URL's host
// and path when it parses as an absolute URL, else the URL text itself.
std::string page_step_name(const std::optional<std::string>& title, std::string_view url);

}  // namespace kl::journey
