#include "kl-journey/import.hpp"

#include <array>
#include <limits>
#include <map>
#include <set>

#include <fmt/format.h>

#include "kl-core/json_util.hpp"
#include "kl-core/kinds.hpp"
#include "kl-core/names.hpp"
#include "kl-core/unicode_case.hpp"
#include "kl-core/url.hpp"
#include "kl-core/utf8.hpp"
#include "kl-journey/checker.hpp"
#include "kl-journey/locator.hpp"
#include "kl-spec/canonical.hpp"
#include "kl-spec/file.hpp"

namespace kl::journey {
namespace {

using core::JsonValue;

constexpr std::array<std::string_view, 7> kPasswordWords{"password", "passwort", "passwd",      "pwd",
                                                         "kennwort", "mot de passe", "contraseña"};
// U+2026, what the script shows in place of a password.
constexpr std::string_view kEllipsis = "\xe2\x80\xa6";

struct NavigationEvent {
  std::optional<std::string> url;
  std::optional<std::string> title;
};

std::optional<NavigationEvent> navigation_event(const JsonValue& step) {
  const JsonValue* events = core::json_member(step, "assertedEvents");
  if (!events || !events->is_array()) return std::nullopt;
  for (const JsonValue& event : *events) {
    const std::string* type = core::json_string_member(event, "type");
    if (!type || *type != "navigation") continue;
    NavigationEvent found;
    if (const std::string* url = core::json_string_member(event, "url"); url && !url->empty()) found.url = *url;
    if (const std::string* title = core::json_string_member(event, "title")) {
      const std::string_view trimmed = core::trim_white_space(*title);
      if (!trimmed.empty()) found.title = std::string(trimmed);
    }
    return found;
  }
  return std::nullopt;
}

// The host of an absolute URL; none for a text that does not parse or a URL
// without a host (an empty host, as in "file:///x", counts as none).
std::optional<std::string> url_host(std::string_view text) {
  auto url = core::parse_url(text);
  if (!url || !url->host || url->host->empty()) return std::nullopt;
  return url->host;
}

// The password test of fills: the recorded selectors mention a password word.
bool selectors_look_like_password(const JsonValue& step) {
  const JsonValue* selectors = core::json_member(step, "selectors");
  if (!selectors) return false;
  const std::string text = core::to_lower_full(core::compact_json_text(*selectors));
  for (std::string_view word : kPasswordWords) {
    if (text.find(word) != std::string::npos) return true;
  }
  return false;
}

// An integer greater than zero, as the recorder writes a viewport size.
std::optional<std::uint64_t> positive_integer(const JsonValue* v) {
  if (!v) return std::nullopt;
  if (v->is_number_unsigned()) {
    const auto n = v->get<std::uint64_t>();
    return n > 0 ? std::optional(n) : std::nullopt;
  }
  if (v->is_number_integer()) {
    const auto n = v->get<std::int64_t>();
    return n > 0 ? std::optional(static_cast<std::uint64_t>(n)) : std::nullopt;
  }
  return std::nullopt;
}

class Importer {
 public:
  explicit Importer(const JsonValue& steps) : steps_(steps) {}

  void run() {
    for (std::size_t i = 0; i < steps_.size();) i = visit(i);
  }

  std::vector<std::string> lines;
  std::vector<std::string> warnings;
  std::vector<TypedValue> typed_values;
  std::uint32_t dropped_passwords = 0;
  std::optional<std::string> start_url;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> viewport;
  std::set<std::string> hosts;

 private:
  // Converts the step at `index`; gives the index of the next step.
  std::size_t visit(std::size_t index) {
    const JsonValue& step = steps_[index];
    const std::size_t number = index + 1;
    const std::string type = core::json_string_or_empty(step, "type");
    const std::optional<NavigationEvent> event = navigation_event(step);
    if (const std::string* url = core::json_string_member(step, "url")) add_host(*url);
    if (event && event->url) add_host(*event->url);

    const std::string* target = core::json_string_member(step, "target");
    const JsonValue* frame = core::json_member(step, "frame");
    const bool elsewhere = (target && *target != "main") || (frame && frame->is_array() && !frame->empty());
    if (elsewhere && type != "navigate" && type != "setViewport") {
      report_unconverted_step(number, step, "runs in another frame or target");
      return index + 1;
    }
    if (type == "click" || type == "doubleClick" || type == "change" || type == "waitForElement") {
      selector_step(number, step, type, event);
    } else if (type == "keyDown") {
      return key_press(index, step, event);
    } else if (type == "navigate") {
      navigate(number, step, event);
    } else if (type == "setViewport") {
      set_viewport(number, step);
    } else {
      report_unconverted_step(number, step, type.empty() ? "this step is not converted"
                                                         : fmt::format("{} is not converted", type));
    }
    return index + 1;
  }

  void add_host(std::string_view url) {
    if (auto host = url_host(url)) hosts.insert(std::move(*host));
  }

  void add_page_step(const std::string& name) {
    const std::uint32_t count = ++step_names_[name];
    const std::string label = count == 1 ? name : fmt::format("{} ({})", name, count);
    lines.emplace_back();
    lines.push_back("app.step(" + json_quote(label) + ");");
  }

  void add_navigation_step(const std::optional<NavigationEvent>& event) {
    if (!event) return;
    add_page_step(page_step_name(event->title, event->url ? std::string_view(*event->url) : "page"));
    if (event->url) lines.push_back("app.waitFor({ url: " + json_quote(*event->url) + " });");
  }

  // The step stays in the script as a comment, on one line whatever its texts
  // hold; a password it carries (a string value of a step whose selectors
  // look like a password field) is shown as "…" and counted as dropped.
  void report_unconverted_step(std::size_t number, const JsonValue& step, std::string_view message) {
    JsonValue shown = core::canonicalize_json(step);
    if (shown.is_object() && core::json_string_member(shown, "value") && selectors_look_like_password(shown)) {
      shown["value"] = std::string(kEllipsis);
      ++dropped_passwords;
    }
    lines.push_back("// TODO(import): " + comment_safe(core::compact_json_text(shown)));
    warnings.push_back(fmt::format("step {}: {}", number, message));
  }

  void selector_step(std::size_t number, const JsonValue& step, const std::string& type,
                     const std::optional<NavigationEvent>& event) {
    const std::optional<StepLocator> chosen = choose_step_locator(step, number);
    if (!chosen) {
      report_unconverted_step(number, step, "no selector");
      return;
    }
    if (chosen->comment) lines.push_back(*chosen->comment);
    if (chosen->warning) warnings.push_back(*chosen->warning);
    if (!start_url && !warned_before_navigation_) {
      warnings.push_back(fmt::format("step {}: input before the first navigation", number));
      warned_before_navigation_ = true;
    }
    const std::string locator = format_locator(chosen->locator);
    if (type == "click") {
      lines.push_back("app.click(" + locator + ");");
    } else if (type == "doubleClick") {
      lines.push_back("app.click(" + locator + ", { count: 2 });");
    } else if (type == "change") {
      fill(number, step, locator);
    } else {
      wait_for_element(number, step, locator);
    }
    add_navigation_step(event);
  }

  void fill(std::size_t number, const JsonValue& step, const std::string& locator) {
    const std::string value = core::json_string_or_empty(step, "value");
    if (selectors_look_like_password(step)) {
      ++dropped_passwords;
      lines.push_back(
          "// TODO(import): the recorded password was dropped; name its Secret in spec.secrets: "
          "password = { secretRef = \"" + std::string(kEllipsis) + "\" }");
      lines.push_back("app.fill(" + locator + ", app.secret(\"password\"));");
      warnings.push_back(
          fmt::format("step {}: password value dropped; the script fills app.secret(\"password\")", number));
      return;
    }
    lines.push_back("app.fill(" + locator + ", " + json_quote(value) + ");");
    typed_values.push_back(TypedValue{locator, core::scalar_count(value), static_cast<std::uint32_t>(lines.size())});
  }

  void wait_for_element(std::size_t number, const JsonValue& step, const std::string& locator) {
    const JsonValue* visible = core::json_member(step, "visible");
    if (visible && visible->is_boolean() && !visible->get<bool>()) {
      lines.push_back("app.waitFor(" + locator + ", { state: \"hidden\" });");
    } else {
      lines.push_back("app.waitFor(" + locator + ");");
    }
    std::vector<std::string> conditions;
    for (const char* key : {"operator", "count", "attributes", "properties"}) {
      if (core::json_member(step, key)) conditions.emplace_back(key);
    }
    if (conditions.empty()) return;
    const std::string list = fmt::format("{}", fmt::join(conditions, ", "));
    lines.push_back("// TODO(import): conditions not converted: " + list);
    warnings.push_back(fmt::format("step {}: waitForElement conditions not converted ({})", number, list));
  }

  std::size_t key_press(std::size_t index, const JsonValue& step, const std::optional<NavigationEvent>& event) {
    const std::string key = core::json_string_or_empty(step, "key");
    const JsonValue* next = index + 1 < steps_.size() ? &steps_[index + 1] : nullptr;
    const std::string* next_type = next ? core::json_string_member(*next, "type") : nullptr;
    const std::string* next_key = next ? core::json_string_member(*next, "key") : nullptr;
    if (key.empty() || !next_type || *next_type != "keyUp" || !next_key || *next_key != key) {
      report_unconverted_step(index + 1, step, "keyDown without a matching keyUp");
      return index + 1;
    }
    lines.push_back("app.press(" + json_quote(key) + ");");
    const std::optional<NavigationEvent> chosen = event ? event : navigation_event(*next);
    if (chosen && chosen->url) add_host(*chosen->url);
    add_navigation_step(chosen);
    return index + 2;
  }

  void navigate(std::size_t number, const JsonValue& step, const std::optional<NavigationEvent>& event) {
    const std::string* url = core::json_string_member(step, "url");
    if (!url) {
      report_unconverted_step(number, step, "navigate without url");
      return;
    }
    const std::string name = page_step_name(event ? event->title : std::nullopt, *url);
    if (!start_url) {
      // The run opens the start URL itself: no navigate line.
      start_url = *url;
      add_page_step(name);
      return;
    }
    add_page_step(name);
    lines.push_back("app.navigate(" + json_quote(*url) + ");");
  }

  void set_viewport(std::size_t number, const JsonValue& step) {
    const auto width = positive_integer(core::json_member(step, "width"));
    const auto height = positive_integer(core::json_member(step, "height"));
    if (!width || !height) {
      report_unconverted_step(number, step, "viewport without size");
      return;
    }
    viewport = {*width, *height};
  }

  const JsonValue& steps_;
  std::map<std::string, std::uint32_t> step_names_;
  bool warned_before_navigation_ = false;
};

ChromeImportError invalid_journey(std::string message) {
  return ChromeImportError{ChromeImportError::Kind::InvalidJourney, std::move(message)};
}
ChromeImportError invalid_recording(std::string message) {
  return ChromeImportError{ChromeImportError::Kind::InvalidRecording, std::move(message)};
}

JsonValue default_runner_selector() { return {{"matchLabels", {{"role", "synthetic-runner"}}}}; }

}  // namespace

JsonValue typed_value_to_json(const TypedValue& value) {
  return {{"length", value.length}, {"line", value.line}, {"selector", value.selector}};
}

std::string ChromeImportError::text() const {
  return fmt::format("{}: {}", kind == Kind::InvalidRecording ? "invalid recording" : "invalid journey", message);
}

std::string page_step_name(const std::optional<std::string>& title, std::string_view url) {
  if (title) return *title;
  if (auto parsed = core::parse_url(url)) return parsed->host.value_or("") + parsed->path;
  return std::string(url);
}

std::expected<ChromeImport, ChromeImportError> import_chrome_recording(const ChromeImportOptions& options,
                                                                        const JsonValue& recording) {
  if (!core::check_object_name(core::SpecKind::Journey, options.name)) {
    return std::unexpected(invalid_journey("invalid journey name " + options.name));
  }
  const JsonValue* steps = core::json_member(recording, "steps");
  if (!steps || !steps->is_array()) return std::unexpected(invalid_recording("no steps"));
  const std::string title = core::json_string_or_empty(recording, "title");

  Importer importer(*steps);
  importer.lines.push_back("// Imported from Chrome Recorder: " + comment_safe(json_quote(title)));
  importer.run();
  if (!importer.start_url) return std::unexpected(invalid_recording("the recording has no navigate step"));

  std::vector<std::string>& lines = importer.lines;
  std::vector<std::string>& warnings = importer.warnings;
  lines.emplace_back(
      "// TODO(import): recordings contain no assertions; name the main heading and assert what this journey "
      "proves");
  lines.emplace_back("app.waitFor({ role: \"heading\" });");
  warnings.emplace_back(
      "the recording has no assertions: a waitFor on the last page's main heading was added; name it and add "
      "assertions");
  const std::vector<std::string> hosts(importer.hosts.begin(), importer.hosts.end());
  warnings.push_back(fmt::format(
      "allowHosts lists the recorded pages' hosts ({}): add the hosts their scripts, styles and APIs load from; a "
      "run lists the requests it blocked in its output",
      fmt::join(hosts, ", ")));
  const std::string script = fmt::format("{}\n", fmt::join(lines, "\n"));
  if (!options.selector) {
    warnings.emplace_back(
        "selector defaults to matchLabels role=synthetic-runner: adjust it to the runners that should run this "
        "journey");
  }

  JsonValue metadata = {{"name", options.name}, {"owner", options.owner}};
  if (!title.empty()) metadata["description"] = "Imported from Chrome Recorder: " + title;
  JsonValue browser = {{"startUrl", *importer.start_url}, {"allowHosts", core::strings_to_json_array(hosts)}};
  if (importer.viewport) {
    const auto [width, height] = *importer.viewport;
    // A TOML integer is signed 64-bit; a larger size cannot be written.
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    for (std::uint64_t size : {width, height}) {
      if (size > kMax) return std::unexpected(invalid_journey(fmt::format("integer {} is out of range for TOML", size)));
    }
    browser["viewport"] = {{"height", height}, {"width", width}};
  }
  const JsonValue spec = {{"interval", options.interval.value_or("5m")},
                          {"timeout", "30s"},
                          {"selector", options.selector.value_or(default_runner_selector())},
                          {"browser", browser},
                          {"script", script}};
  const JsonValue document = {
      {"apiVersion", "v1alpha1"}, {"kind", "Journey"}, {"metadata", metadata}, {"spec", spec}};

  ChromeImport result;
  result.path = "journeys/" + options.name + ".toml";
  const std::string toml = spec::write_canonical_spec(document, core::SpecKind::Journey, {});
  auto canonical = spec::canonicalize_spec_file(result.path, toml);
  if (!canonical) {
    std::vector<std::string> messages;
    for (const core::Diagnostic& d : canonical.error()) messages.push_back(d.message);
    return std::unexpected(invalid_journey(fmt::format("{}", fmt::join(messages, "; "))));
  }
  for (const std::string& finding : check_journey_script(script)) warnings.push_back("script check: " + finding);
  result.content = std::move(*canonical);
  result.warnings = std::move(warnings);
  result.typed_values = std::move(importer.typed_values);
  result.dropped_passwords = importer.dropped_passwords;
  return result;
}

}  // namespace kl::journey
