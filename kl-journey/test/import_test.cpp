#include <gtest/gtest.h>

#include <filesystem>

#include "kl-journey/import.hpp"
#include "kl-spec/file.hpp"
#include "tests/support/files.hpp"
#include "tests/support/fixtures.hpp"

namespace kl::journey {
namespace {

using core::JsonValue;
namespace fs = std::filesystem;

using test_support::read_file;

ChromeImportOptions options(std::string name = "checkout") {
  return ChromeImportOptions{std::move(name), "web", std::nullopt, std::nullopt};
}

// The script of a successful import, read back through validation.
std::string script_of(const ChromeImport& imported) {
  auto valid = spec::validate_spec_file(imported.path, imported.content);
  EXPECT_TRUE(valid) << imported.content;
  if (!valid) return "";
  return std::get<spec::Journey>(valid->object.spec).script;
}

const std::string kNav = R"({"type": "navigate", "url": "https://shop.example/"})";
const std::string kTail =
    "// TODO(import): recordings contain no assertions; name the main heading and assert what this journey proves\n"
    "app.waitFor({ role: \"heading\" });\n";
const std::string kHeader = "// Imported from Chrome Recorder: \"t\"\n";

// A recording of these steps (a JSON array text) with the title "t".
ChromeImport import_steps(const std::string& steps, ChromeImportOptions opts = options()) {
  auto r = import_chrome_recording(opts, JsonValue::parse(R"({"title": "t", "steps": )" + steps + "}"));
  EXPECT_TRUE(r) << (r ? "" : r.error().text());
  return r ? *r : ChromeImport{};
}

// The warnings that every import ends with, for hosts and the default selector.
std::vector<std::string> closing_warnings(std::string_view hosts) {
  return {"the recording has no assertions: a waitFor on the last page's main heading was added; name it and add "
          "assertions",
          "allowHosts lists the recorded pages' hosts (" + std::string(hosts) +
              "): add the hosts their scripts, styles and APIs load from; a run lists the requests it blocked in "
              "its output",
          "selector defaults to matchLabels role=synthetic-runner: adjust it to the runners that should run this "
          "journey"};
}

std::vector<std::string> with_closing(std::vector<std::string> first, std::string_view hosts = "shop.example") {
  for (auto& w : closing_warnings(hosts)) first.push_back(std::move(w));
  return first;
}

// The recorder's own exports: reviewed canonical documents, warnings and
// typed values.
TEST(ChromeImport, FixturesImportToTheirReviewedDocuments) {
  KL_REQUIRE_FIXTURES();
  const struct {
    std::string fixture;
    std::string hosts;
    std::vector<TypedValue> typed;
  } cases[] = {
      {"navigate-only", "www.wikipedia.org", {}},
      {"navigation-clicks", "timkadlec.com", {}},
      {"form-change-keys",
       "www.webpagetest.org",
       {{R"({ name: "Enter URL to test" })", 21, 8}, {R"({ name: "Connection" })", 24, 13}}},
  };
  const fs::path fixtures = test_support::fixtures_dir() / "chrome-recorder";
  const fs::path golden = fs::path(KL_JOURNEY_GOLDEN_DIR);
  for (const auto& c : cases) {
    const JsonValue recording = JsonValue::parse(read_file(fixtures / (c.fixture + ".json")));
    auto r = import_chrome_recording({"demo", "unowned", std::nullopt, std::nullopt}, recording);
    ASSERT_TRUE(r) << c.fixture << ": " << r.error().text();
    EXPECT_EQ(r->path, "journeys/demo.toml");
    EXPECT_EQ(r->content, read_file(golden / (c.fixture + ".toml"))) << c.fixture;
    EXPECT_EQ(r->warnings, closing_warnings(c.hosts)) << c.fixture;
    EXPECT_EQ(r->typed_values, c.typed) << c.fixture;
    EXPECT_EQ(r->dropped_passwords, 0u);
    EXPECT_TRUE(spec::validate_spec_file(r->path, r->content)) << c.fixture;
  }
}

TEST(ChromeImport, DocumentCarriesTheOptions) {
  ChromeImportOptions opts = options("shop.checkout-1");
  opts.interval = "90s";
  opts.selector = JsonValue{{"matchLabels", {{"site", "eu"}}}};
  auto r = import_chrome_recording(opts, JsonValue::parse(R"({"steps": [)" + kNav + "]}"));
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->path, "journeys/shop.checkout-1.toml");
  EXPECT_EQ(r->content,
            "apiVersion = \"v1alpha1\"\nkind = \"Journey\"\n\n[metadata]\nname = \"shop.checkout-1\"\nowner = \"web\"\n\n"
            "[spec]\ninterval = \"90s\"\ntimeout = \"30s\"\nselector = { matchLabels = { site = \"eu\" } }\n"
            "browser = { allowHosts = [\"shop.example\"], startUrl = \"https://shop.example/\" }\nevidence = true\n"
            "script = '''\n// Imported from Chrome Recorder: \"\"\n\napp.step(\"shop.example/\");\n" +
                kTail + "'''\n");
  // A given selector drops the default-selector warning.
  std::vector<std::string> expected = closing_warnings("shop.example");
  expected.pop_back();
  EXPECT_EQ(r->warnings, expected);
}

TEST(ChromeImport, RefusalsNameTheirCause) {
  const struct {
    std::string name;
    std::string recording;
    std::string error;
  } cases[] = {
      {"Checkout", R"({"steps": "not looked at"})", "invalid journey: invalid journey name Checkout"},
      {"", R"({})", "invalid journey: invalid journey name "},
      {"checkout", R"({"title": "x"})", "invalid recording: no steps"},
      {"checkout", R"({"steps": {}})", "invalid recording: no steps"},
      {"checkout", R"([])", "invalid recording: no steps"},
      {"checkout", R"({"steps": []})", "invalid recording: the recording has no navigate step"},
      {"checkout", R"({"steps": [{"type": "navigate"}, {"type": "navigate", "url": 5}]})",
       "invalid recording: the recording has no navigate step"},
  };
  for (const auto& c : cases) {
    auto r = import_chrome_recording(options(c.name), JsonValue::parse(c.recording));
    ASSERT_FALSE(r) << c.recording;
    EXPECT_EQ(r.error().text(), c.error) << c.recording;
  }
  ChromeImportOptions bad_interval = options();
  bad_interval.interval = "soon";
  auto r = import_chrome_recording(bad_interval, JsonValue::parse(R"({"steps": [)" + kNav + "]}"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ChromeImportError::Kind::InvalidJourney);
  EXPECT_TRUE(r.error().text().starts_with("invalid journey: ")) << r.error().text();
  EXPECT_NE(r.error().text().find("soon"), std::string::npos) << r.error().text();
}

TEST(ChromeImport, PageStepsAreNamedAndCounted) {
  const std::string titled = R"({"type": "navigate", "url": "https://a.example/x",
                                 "assertedEvents": [{"type": "navigation", "title": "  Shop  "}]})";
  auto r = import_steps("[" + titled + "," + titled + "," + titled + "]");
  EXPECT_EQ(script_of(r), kHeader + "\napp.step(\"Shop\");\n" +
                              "\napp.step(\"Shop (2)\");\napp.navigate(\"https://a.example/x\");\n" +
                              "\napp.step(\"Shop (3)\");\napp.navigate(\"https://a.example/x\");\n" + kTail);

  auto named = import_steps(R"([{"type": "navigate", "url": "https://User@Shop.Example:8443/a/../b?q=1#top"},
                                {"type": "navigate", "url": "not a url"},
                                {"type": "click", "selectors": ["#go"],
                                 "assertedEvents": [{"type": "reload"}, {"type": "navigation", "title": " ", "url": ""}]},
                                {"type": "click", "selectors": ["#more"],
                                 "assertedEvents": [{"type": "navigation", "url": "https://m.example:81/p"}]}])");
  EXPECT_EQ(script_of(named), kHeader + "\napp.step(\"shop.example/b\");\n" +
                                  "\napp.step(\"not a url\");\napp.navigate(\"not a url\");\n" +
                                  "app.click({ css: \"#go\" });\n\napp.step(\"page\");\n" +
                                  "app.click({ css: \"#more\" });\n\napp.step(\"m.example/p\");\n" +
                                  "app.waitFor({ url: \"https://m.example:81/p\" });\n" + kTail);
  // The navigation event's host joins allowHosts, with no port.
  EXPECT_EQ(named.warnings, with_closing({}, "m.example, shop.example"));
}

TEST(ChromeImport, HostsAreSortedWithoutPortsOrDuplicates) {
  auto r = import_steps(R"([{"type": "navigate", "url": "https://b.example:8443/"},
                            {"type": "navigate", "url": "https://B.EXAMPLE/x"},
                            {"type": "navigate", "url": "http://a.example"},
                            {"type": "navigate", "url": "mailto:x@c.example"},
                            {"type": "navigate", "url": "file:///etc/passwd"},
                            {"type": "navigate", "url": "https://m\u00fcnchen.example/"},
                            {"type": "scroll", "url": "https://scroll.example/"},
                            {"type": "navigate", "url": "https://[::1]:9/"}])");
  auto valid = spec::validate_spec_file(r.path, r.content);
  ASSERT_TRUE(valid);
  EXPECT_EQ(std::get<spec::Journey>(valid->object.spec).browser->allow_hosts,
            (std::vector<std::string>{"[::1]", "a.example", "b.example", "scroll.example",
                                      "xn--mnchen-3ya.example"}));
}

TEST(ChromeImport, KeyPressesPairKeyDownWithKeyUp) {
  auto r = import_steps("[" + kNav + R"(,
      {"type": "keyDown", "key": "Enter"}, {"type": "keyUp", "key": "Enter",
       "assertedEvents": [{"type": "navigation", "url": "https://done.example/ok"}]},
      {"type": "keyDown", "key": "a"}, {"type": "keyUp", "key": "b"},
      {"type": "keyDown", "key": ""}, {"type": "keyUp", "key": ""},
      {"type": "keyDown", "key": "Tab"}])");
  EXPECT_EQ(script_of(r), kHeader + "\napp.step(\"shop.example/\");\napp.press(\"Enter\");\n" +
                              "\napp.step(\"done.example/ok\");\napp.waitFor({ url: \"https://done.example/ok\" });\n" +
                              "// TODO(import): {\"key\":\"a\",\"type\":\"keyDown\"}\n" +
                              "// TODO(import): {\"key\":\"b\",\"type\":\"keyUp\"}\n" +
                              "// TODO(import): {\"key\":\"\",\"type\":\"keyDown\"}\n" +
                              "// TODO(import): {\"key\":\"\",\"type\":\"keyUp\"}\n" +
                              "// TODO(import): {\"key\":\"Tab\",\"type\":\"keyDown\"}\n" + kTail);
  EXPECT_EQ(r.warnings, with_closing({"step 4: keyDown without a matching keyUp", "step 5: keyUp is not converted",
                                      "step 6: keyDown without a matching keyUp", "step 7: keyUp is not converted",
                                      "step 8: keyDown without a matching keyUp"},
                                     "done.example, shop.example"));
}

TEST(ChromeImport, FillsKeepLiteralsAndDropPasswords) {
  auto r = import_steps("[" + kNav + R"(,
      {"type": "change", "selectors": [["aria/E-Mail"]], "value": "a\u00e9cde"},
      {"type": "change", "selectors": [["#note"]]},
      {"type": "change", "selectors": [["aria/PASSWORT"], ["#pw"]], "value": "hunter2"},
      {"type": "change", "selectors": ["#userpwdfield"], "value": "s3cret"},
      {"type": "change", "selectors": ["#contrase\u00d1a"], "value": "x"}])");
  const std::string dropped =
      "// TODO(import): the recorded password was dropped; name its Secret in spec.secrets: password = { secretRef = "
      "\"\xe2\x80\xa6\" }\n";
  EXPECT_EQ(script_of(r), kHeader + "\napp.step(\"shop.example/\");\n" +
                              "app.fill({ name: \"E-Mail\" }, \"a\xc3\xa9" "cde\");\n" +
                              "app.fill({ css: \"#note\" }, \"\");\n" + "// alternatives: #pw\n" + dropped +
                              "app.fill({ name: \"PASSWORT\" }, app.secret(\"password\"));\n" + dropped +
                              "app.fill({ css: \"#userpwdfield\" }, app.secret(\"password\"));\n" + dropped +
                              "app.fill({ css: \"#contrase\xc3\x91" "a\" }, app.secret(\"password\"));\n" + kTail);
  EXPECT_EQ(r.typed_values, (std::vector<TypedValue>{{R"({ name: "E-Mail" })", 5, 4}, {R"({ css: "#note" })", 0, 5}}));
  EXPECT_EQ(r.dropped_passwords, 3u);
  const std::string warning = "password value dropped; the script fills app.secret(\"password\")";
  EXPECT_EQ(r.warnings, with_closing({"step 4: " + warning, "step 5: " + warning, "step 6: " + warning}));
  EXPECT_EQ(r.content.find("hunter2"), std::string::npos);
}

TEST(ChromeImport, ClicksAndWaitsForElements) {
  auto r = import_steps("[" + kNav + R"(,
      {"type": "doubleClick", "selectors": [["text/Open"]]},
      {"type": "waitForElement", "selectors": [["#toast"]], "visible": false, "count": 1},
      {"type": "waitForElement", "selectors": [["#a"]], "visible": true,
       "properties": {}, "operator": ">=", "attributes": null},
      {"type": "waitForElement", "selectors": [["#b"]], "visible": "no"},
      {"type": "click", "selectors": [["#h", "pierce/#in"]]},
      {"type": "click"}])");
  EXPECT_EQ(script_of(r), kHeader + "\napp.step(\"shop.example/\");\n" + "app.click({ text: \"Open\" }, { count: 2 });\n" +
                              "app.waitFor({ css: \"#toast\" }, { state: \"hidden\" });\n" +
                              "// TODO(import): conditions not converted: count\n" + "app.waitFor({ css: \"#a\" });\n" +
                              "// TODO(import): conditions not converted: operator, attributes, properties\n" +
                              "app.waitFor({ css: \"#b\" });\n" + "app.click({ pierce: \"#in\" });\n" +
                              "// TODO(import): {\"type\":\"click\"}\n" + kTail);
  EXPECT_EQ(r.warnings,
            with_closing({"step 3: waitForElement conditions not converted (count)",
                          "step 4: waitForElement conditions not converted (operator, attributes, properties)",
                          "step 6: only an XPath or pierce selector ({ pierce: \"#in\" }); prefer a role and name",
                          "step 7: no selector"}));
}

TEST(ChromeImport, FramesTargetsViewportsAndOtherSteps) {
  auto r = import_steps(R"([{"type": "setViewport", "width": 1280, "height": 720},
      {"type": "click", "selectors": ["#early"]},
      {"type": "change", "selectors": ["#early2"], "value": "v"},
      {"type": "navigate", "url": "https://popup.example/", "target": "popup"},
      {"type": "click", "selectors": ["#in-frame"], "frame": [0]},
      {"type": "click", "selectors": ["#other"], "target": "popup"},
      {"type": "click", "selectors": ["#main"], "target": "main", "frame": []},
      {"type": "setViewport", "width": 0, "height": 0},
      {"type": "setViewport", "width": 10.5, "height": 5},
      {"type": "setViewport", "width": -3, "height": 5},
      {"type": "setViewport", "width": 1e3, "height": 5},
      {"type": "setViewport", "width": 10, "frame": [1]},
      {"type": "scroll"}, {"type": ""}, {"type": 5}, 7])");
  EXPECT_EQ(script_of(r),
            kHeader + "app.click({ css: \"#early\" });\n" + "app.fill({ css: \"#early2\" }, \"v\");\n" +
                "\napp.step(\"popup.example/\");\n" +
                "// TODO(import): {\"frame\":[0],\"selectors\":[\"#in-frame\"],\"type\":\"click\"}\n" +
                "// TODO(import): {\"selectors\":[\"#other\"],\"target\":\"popup\",\"type\":\"click\"}\n" +
                "app.click({ css: \"#main\" });\n" + "// TODO(import): {\"height\":0,\"type\":\"setViewport\",\"width\":0}\n" +
                "// TODO(import): {\"height\":5,\"type\":\"setViewport\",\"width\":10.5}\n" +
                "// TODO(import): {\"height\":5,\"type\":\"setViewport\",\"width\":-3}\n" +
                "// TODO(import): {\"height\":5,\"type\":\"setViewport\",\"width\":1000.0}\n" +
                "// TODO(import): {\"frame\":[1],\"type\":\"setViewport\",\"width\":10}\n" +
                "// TODO(import): {\"type\":\"scroll\"}\n" + "// TODO(import): {\"type\":\"\"}\n" +
                "// TODO(import): {\"type\":5}\n" + "// TODO(import): 7\n" + kTail);
  EXPECT_EQ(r.warnings, with_closing({"step 2: input before the first navigation",
                                      "step 5: runs in another frame or target",
                                      "step 6: runs in another frame or target", "step 8: viewport without size",
                                      "step 9: viewport without size", "step 10: viewport without size",
                                      "step 11: viewport without size", "step 12: viewport without size",
                                      "step 13: scroll is not converted", "step 14: this step is not converted",
                                      "step 15: this step is not converted", "step 16: this step is not converted"},
                                     "popup.example"));
  EXPECT_NE(r.content.find("viewport = { height = 720, width = 1280 }"), std::string::npos) << r.content;
  EXPECT_EQ(r.typed_values, (std::vector<TypedValue>{{R"({ css: "#early2" })", 1, 3}}));
}

TEST(ChromeImport, KeyPressesBeforeNavigationGiveNoFirstNavigationWarning) {
  auto r = import_steps(R"([{"type": "keyDown", "key": "x"}, {"type": "keyUp", "key": "x"},)" + kNav + "]");
  EXPECT_EQ(script_of(r), kHeader + "app.press(\"x\");\n\napp.step(\"shop.example/\");\n" + kTail);
  EXPECT_EQ(r.warnings, with_closing({}));
}

// Recorded text never ends a comment line of the script: the engine ends a
// line comment at CR, LF, U+2028 and U+2029.
TEST(ChromeImport, RecordedTextStaysInsideItsComment) {
  auto r = import_chrome_recording(
      options(), JsonValue::parse(R"({"title": "a\rb\u2028fetch(1)\u2029", "steps": [)" + kNav + R"j(,
          {"type": "click", "selectors": [["#a"], ["#b\nfetch(2)"]]},
          {"type": "hover", "note": "x\u2028fetch(3)\r\n", "nested": {"z": 1, "a": {"y": 2, "b": 3}}}]})j"));
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(script_of(*r), "// Imported from Chrome Recorder: \"a\\rb\\u2028fetch(1)\\u2029\"\n"
                           "\napp.step(\"shop.example/\");\n// alternatives: #b\\nfetch(2)\n"
                           "app.click({ css: \"#a\" });\n"
                           "// TODO(import): {\"nested\":{\"a\":{\"b\":3,\"y\":2},\"z\":1},"
                           "\"note\":\"x\\u2028fetch(3)\\r\\n\",\"type\":\"hover\"}\n" +
                               kTail);
  // Nothing recorded became code: the script check finds nothing to report.
  EXPECT_EQ(r->warnings, with_closing({"step 3: hover is not converted"}));
  // The description keeps the title as recorded.
  auto valid = spec::validate_spec_file(r->path, r->content);
  ASSERT_TRUE(valid);
  EXPECT_EQ(valid->object.metadata.description, "Imported from Chrome Recorder: a\rb\xe2\x80\xa8" "fetch(1)\xe2\x80\xa9");
}

// A step that is not converted keeps no password either: a login form in an
// iframe shows its value as "…" and counts as dropped.
TEST(ChromeImport, UnconvertedPasswordStepsKeepNoValue) {
  auto r = import_steps("[" + kNav + R"(,
      {"type": "change", "frame": [0], "selectors": [["aria/Password"]], "value": "hunter2"},
      {"type": "change", "frame": [0], "selectors": [["aria/User"]], "value": "ann"},
      {"type": "change", "frame": [0], "selectors": [["#pwd"]], "value": 5}])");
  EXPECT_EQ(script_of(r),
            kHeader + "\napp.step(\"shop.example/\");\n" +
                "// TODO(import): {\"frame\":[0],\"selectors\":[[\"aria/Password\"]],\"type\":\"change\",\"value\":\"\xe2\x80\xa6\"}\n" +
                "// TODO(import): {\"frame\":[0],\"selectors\":[[\"aria/User\"]],\"type\":\"change\",\"value\":\"ann\"}\n" +
                "// TODO(import): {\"frame\":[0],\"selectors\":[[\"#pwd\"]],\"type\":\"change\",\"value\":5}\n" + kTail);
  EXPECT_EQ(r.dropped_passwords, 1u);
  EXPECT_EQ(r.content.find("hunter2"), std::string::npos);
}

TEST(ChromeImport, EmptyOrMissingTitleGivesNoDescription) {
  for (const char* title : {R"("title": "",)", R"("title": 5,)", ""}) {
    auto r = import_chrome_recording(options(), JsonValue::parse(std::string("{") + title + R"("steps": [)" + kNav + "]}"));
    ASSERT_TRUE(r);
    EXPECT_TRUE(script_of(*r).starts_with("// Imported from Chrome Recorder: \"\"\n")) << title;
    EXPECT_EQ(r->content.find("description"), std::string::npos) << title;
  }
}

TEST(ChromeImport, TypedValueJsonKeysInOrder) {
  EXPECT_EQ(typed_value_to_json({"{ css: \"#a\" }", 3, 9}).dump(), R"({"length":3,"line":9,"selector":"{ css: \"#a\" }"})");
}

}  // namespace
}  // namespace kl::journey
