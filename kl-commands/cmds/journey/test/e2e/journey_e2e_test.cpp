// The journey commands end to end: list, show, run, runs, run-show, try and
// import-chrome, with the requests they send and their exact output.
#include "kl-commands/cmds/journey/test/e2e/journey_e2e.hpp"

namespace kl::e2e {
namespace {

const JsonValue kJourneys = JsonValue::parse(R"({"items": [{"name": "checkout", "owner": "web", "interval": "5m",
    "runners": {"total": 2, "passed": 1, "failed": 1, "error": 0, "stale": 0},
    "last_run_at": "2024-05-01T10:11:12.345Z"}], "next_cursor": null})");

TEST_F(JourneyE2e, ListPagesWithTheStatusFilter) {
  server.on("GET", "/api/v1/journeys?limit=1000",
            Reply::json(200, {{"items", {{{"name", "a"}}}}, {"next_cursor", "c 2"}}));
  server.on("GET", "/api/v1/journeys?limit=1000&cursor=c%202", Reply::json(200, kJourneys));
  auto table = run({"journey", "list"});
  ASSERT_EQ(table.exit_code, 0) << table.err;
  EXPECT_EQ(table.out,
            "NAME      OWNER  INTERVAL  RUNNERS  PASSED  FAILED  ERROR  STALE  LAST RUN\n"
            "a         -      -         -        -       -       -      -      -\n"
            "checkout  web    5m        2        1       1       0      0      2024-05-01T10:11:12Z\n");
  EXPECT_EQ(table.err, "");

  server.clear_requests();
  server.on("GET", "/api/v1/journeys?status=failed+now&limit=1000", Reply::json(200, kJourneys));
  auto json = run_json({"journey", "list", "--status", "failed now"});
  ASSERT_EQ(json.exit_code, 0) << json.err;
  EXPECT_EQ(only_request().target, "/api/v1/journeys?status=failed+now&limit=1000");
  EXPECT_EQ(JsonValue::parse(json.out), kJourneys);

  server.on("GET", "/api/v1/journeys?status=x&limit=1000", Reply::json(500, {{"title", "Broken"}, {"code", "internal"}}));
  auto failed = run({"journey", "list", "--status", "x"});
  EXPECT_EQ(failed.exit_code, 1);
  EXPECT_EQ(failed.out, "");
  EXPECT_EQ(failed.err, "error: 500 Broken (internal)\n");
}

TEST_F(JourneyE2e, ShowEncodesTheNameAndPrintsTheBlock) {
  const JsonValue journey = JsonValue::parse(R"({"name": "a b", "owner": "web", "path": "journeys/a.toml",
      "interval": "5m", "timeout": "30s", "selector": {"matchLabels": {"role": "r"}}, "runners": [],
      "unplaced_reason": "no runner matches"})");
  server.on("GET", "/api/v1/journeys/a%20b", Reply::json(200, journey));
  auto r = run({"journey", "show", "a b"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "name:     a b\nowner:    web\npath:     journeys/a.toml\ninterval: 5m\ntimeout:  30s\n"
            "selector: matchLabels=role=r\nrunners:  -\nlast run: -\nunplaced: no runner matches\n");
  auto json = run_json({"journey", "show", "a b"});
  EXPECT_EQ(JsonValue::parse(json.out), journey);

  server.clear_requests();
  auto empty = run({"journey", "show", ""});
  EXPECT_EQ(empty.exit_code, 1);
  EXPECT_EQ(empty.err, "error: an empty name cannot be part of a request path\n");
  auto missing = run({"journey", "show"});
  EXPECT_EQ(missing.exit_code, 2);
  EXPECT_TRUE(server.requests().empty());

  server.on("GET", "/api/v1/journeys/gone", Reply::json(404, {{"title", "Not Found"}, {"code", "not_found"}}));
  auto gone = run({"journey", "show", "gone"});
  EXPECT_EQ(gone.exit_code, 1);
  EXPECT_EQ(gone.err, "error: 404 Not Found (not_found)\n");
}

TEST_F(JourneyE2e, RunExitsThreeUnlessEveryRunnerPassed) {
  const struct {
    JsonValue answer;
    int exit_code;
  } cases[] = {
      {JsonValue::parse(R"({"items": []})"), 0},
      {JsonValue::parse(R"({"items": [{"result": "passed"}, {"result": "passed"}]})"), 0},
      {JsonValue::parse(R"({"items": [{"result": "passed"}, {"result": "failed"}, {"result": "passed"}]})"), 3},
      {JsonValue::parse(R"({"items": [{"result": "Passed"}]})"), 3},
      {JsonValue::parse(R"({"items": [{}]})"), 3},
      {JsonValue::parse(R"({"runs": []})"), 3},
      {JsonValue::parse(R"({"items": {}})"), 3},
  };
  for (const auto& c : cases) {
    server.on("POST", "/api/v1/journeys/checkout/runs", Reply::json(200, c.answer));
    auto r = run({"journey", "run", "checkout"});
    EXPECT_EQ(r.exit_code, c.exit_code) << c.answer.dump() << r.err;
  }
  for (const auto& sent : server.requests()) {
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.body, "{}");
  }

  server.clear_requests();
  const JsonValue answer = JsonValue::parse(R"({"items": [{"runner": {"name": "r1"}, "result": "failed",
      "duration_ms": 1520, "run_id": "R-1", "message": "timeout"}]})");
  server.on("POST", "/api/v1/journeys/checkout/runs", Reply::json(200, answer));
  auto table = run({"journey", "run", "checkout", "--runner", "r1"});
  EXPECT_EQ(table.exit_code, 3);
  EXPECT_EQ(table.out, "RUNNER  RESULT  MS    RUN  MESSAGE\nr1      failed  1520  R-1  timeout\n");
  EXPECT_EQ(table.err, "");
  EXPECT_EQ(body_of(only_request()), JsonValue({{"runner", "r1"}}));
  EXPECT_NE(only_request().header("idempotency-key"), nullptr);
  auto json = run_json({"journey", "run", "checkout"});
  EXPECT_EQ(json.exit_code, 3);
  EXPECT_EQ(JsonValue::parse(json.out), answer);

  server.on("POST", "/api/v1/journeys/busy/runs", Reply::json(409, {{"title", "Already running"}}));
  auto conflict = run({"journey", "run", "busy"});
  EXPECT_EQ(conflict.exit_code, 3);
  EXPECT_EQ(conflict.err, "error: 409 Already running\n");
}

TEST_F(JourneyE2e, RunsHidePassedRunsUnlessAll) {
  const JsonValue runs = JsonValue::parse(R"({"items": [
      {"id": "R-1", "runner": "r1", "result": "passed", "started_at": "2024-05-01T10:00:00Z", "duration_ms": 10},
      {"id": "R-2", "runner": "r2", "result": "failed", "started_at": "2024-05-01T10:05:00.5Z", "duration_ms": 20,
       "message": "timeout"},
      {"id": "R-3", "runner": "r3"}], "next_cursor": null})");
  server.on("GET", "/api/v1/journeys/checkout/runs?limit=1000", Reply::json(200, runs));
  auto table = run({"journey", "runs", "checkout"});
  ASSERT_EQ(table.exit_code, 0) << table.err;
  EXPECT_EQ(table.out,
            "RUN  RUNNER  RESULT  STARTED               MS  MESSAGE\n"
            "R-2  r2      failed  2024-05-01T10:05:00Z  20  timeout\n"
            "R-3  r3      -       -                     -   -\n");
  auto json = run_json({"journey", "runs", "checkout"});
  JsonValue filtered = runs;
  filtered["items"].erase(0);
  EXPECT_EQ(JsonValue::parse(json.out), filtered);
  auto all = run_json({"journey", "runs", "checkout", "--all"});
  EXPECT_EQ(JsonValue::parse(all.out), runs);

  server.on("GET", "/api/v1/journeys/odd/runs", Reply::json(200, {{"total", 0}}));
  auto odd = run_json({"journey", "runs", "odd"});
  EXPECT_EQ(JsonValue::parse(odd.out), JsonValue::parse(R"({"items": [], "next_cursor": null, "total": 0})"));
}

TEST_F(JourneyE2e, RunShowDownloadsEvidenceInOrder) {
  const JsonValue run_answer = JsonValue::parse(R"({"id": "R 1", "journey": "checkout", "runner": "r1",
      "result": "failed", "message": "no button", "revision": 41, "started_at": "2024-05-01T10:11:12.123Z",
      "duration_ms": 1520, "steps": [{"result": "failed", "name": "Pay", "duration_ms": 900, "error": "timeout"}],
      "evidence": [{"idx": 0, "step": 1, "kind": "screenshot", "media_type": "image/png", "size": 3},
                   {"idx": 1, "media_type": "application/octet-stream", "size": 2},
                   {"idx": "7", "kind": "../../escape", "media_type": "text/html"},
                   {"idx": 1.5, "kind": "dom", "media_type": "application/json"}]})");
  server.on("GET", "/api/v1/journey-runs/R%201", Reply::json(200, run_answer));
  server.on("GET", "/api/v1/journey-runs/R%201/evidence/0", Reply::text(200, "PNG", "image/png"));
  server.on("GET", "/api/v1/journey-runs/R%201/evidence/1", Reply::text(200, std::string("\x00\x01", 2)));
  const fs::path out = work / "out/deep";
  // A link at a target is replaced, never followed.
  fs::create_directories(out);
  write_file(work / "victim", "keep");
  fs::create_symlink(work / "victim", out / "0-screenshot.png");

  auto r = run({"journey", "run-show", "R 1", "--evidence", "out/deep"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "run:      R 1\njourney:  checkout\nrunner:   r1\nresult:   failed: no button\nrevision: 41\n"
            "started:  2024-05-01T10:11:12Z\nduration: 1520 ms\n\nsteps:\n  failed Pay (900 ms): timeout\n"
            "\nevidence:\n  IDX  STEP  KIND          TYPE                      SIZE\n"
            "  0    1     screenshot    image/png                 3\n"
            "  1    -     -             application/octet-stream  2\n"
            "  7    -     ../../escape  text/html                 -\n"
            "  1.5  -     dom           application/json          -\n"
            "wrote " + (out / "0-screenshot.png").string() + "\nwrote " + (out / "1-evidence.bin").string() +
                "\nwrote " + (out / "escape.html").string() + "\nwrote " + (out / "0-dom.json").string() + "\n");
  EXPECT_EQ(read_file(out / "0-screenshot.png"), "PNG");
  EXPECT_FALSE(fs::is_symlink(out / "0-screenshot.png"));
  EXPECT_EQ(read_file(work / "victim"), "keep");
  EXPECT_EQ(read_file(out / "1-evidence.bin"), std::string("\x00\x01", 2));
  EXPECT_EQ(read_file(out / "escape.html"), "PNG");  // idx "7" is no integer: index 0
  std::vector<std::string> targets;
  for (const auto& sent : server.requests()) targets.push_back(sent.target);
  EXPECT_EQ(targets, (std::vector<std::string>{"/api/v1/journey-runs/R%201", "/api/v1/journey-runs/R%201/evidence/0",
                                               "/api/v1/journey-runs/R%201/evidence/1",
                                               "/api/v1/journey-runs/R%201/evidence/0",
                                               "/api/v1/journey-runs/R%201/evidence/0"}));

  auto json = run_json({"journey", "run-show", "R 1", "--evidence", (work / "abs").string()});
  ASSERT_EQ(json.exit_code, 0) << json.err;
  JsonValue expected = run_answer;
  expected["evidence_files"] = {(work / "abs/0-screenshot.png").string(), (work / "abs/1-evidence.bin").string(),
                                (work / "abs/escape.html").string(), (work / "abs/0-dom.json").string()};
  EXPECT_EQ(JsonValue::parse(json.out), expected);
  auto plain = run_json({"journey", "run-show", "R 1"});
  EXPECT_EQ(JsonValue::parse(plain.out), run_answer);
}

TEST_F(JourneyE2e, RunShowStopsAtAFailedDownload) {
  server.on("GET", "/api/v1/journey-runs/R1",
            Reply::json(200, JsonValue::parse(R"({"id": "R1", "evidence": [{"idx": 0, "kind": "a"},
                                                                            {"idx": 1, "kind": "b"}]})")));
  server.on("GET", "/api/v1/journey-runs/R1/evidence/0", Reply::text(200, "first"));
  server.on("GET", "/api/v1/journey-runs/R1/evidence/1", Reply::json(410, {{"title", "Expired"}}));
  auto r = run({"journey", "run-show", "R1", "--evidence", "ev"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error: 410 Expired\n");
  EXPECT_EQ(read_file(work / "ev/0-a.bin"), "first");

  server.on("GET", "/api/v1/journey-runs/R2", Reply::json(200, JsonValue::parse(R"({"id": "R2"})")));
  write_file(work / "file", "");
  auto blocked = run({"journey", "run-show", "R2", "--evidence", "file/sub"});
  EXPECT_EQ(blocked.exit_code, 1);
  EXPECT_EQ(blocked.err, "error: Not a directory\n");
  auto bare = run({"journey", "run-show", "R2", "--evidence", "empty"});
  EXPECT_EQ(bare.exit_code, 0) << bare.err;
  EXPECT_TRUE(fs::is_directory(work / "empty"));
  EXPECT_EQ(bare.out, "run:      R2\njourney:  -\nrunner:   -\nresult:   -\nrevision: -\nstarted:  -\nduration: -\n");
}

// ---- try ----

const JsonValue kTryAnswer = JsonValue::parse(R"({"journey": "checkout", "result": "failed", "duration_ms": 2300,
    "runner": {"name": "lab"}, "message": "step 2 failed",
    "output": "console: hello\n\n  ",
    "steps": [{"result": "passed", "name": "Open", "line": 1}, {"result": "failed", "name": "Pay", "line": 12,
               "error": "timeout"}, {"name": "Done"}]})");
const std::string kTryText =
    "checkout: failed in 2300 ms on lab\n  01 passed Open (line 1)\n  02 failed Pay (line 12): timeout\n"
    "  03 - Done\nstep 2 failed\n--- output\nconsole: hello\n";

TEST_F(JourneyE2e, TrySendsTheFileUnderItsSpecPath) {
  make_working_copy();
  write_file(work / "journeys/checkout.toml", journey_toml());
  fs::create_directories(work / "layers");
  server.on("POST", "/api/v1/tools/journeys/try", Reply::json(200, kTryAnswer));

  auto inside = run({"journey", "try", "../journeys/checkout.toml"}, work / "layers");
  EXPECT_EQ(inside.exit_code, 3) << inside.err;
  EXPECT_EQ(inside.out, kTryText);
  EXPECT_EQ(body_of(only_request()),
            JsonValue({{"content", journey_toml()}, {"path", "journeys/checkout.toml"}}));

  const fs::path outside = tmp.path() / "elsewhere";
  write_file(outside / "mine.toml", journey_toml("mine"));
  server.clear_requests();
  auto away = run({"journey", "try", (outside / "mine.toml").string(), "--runner", "lab"});
  EXPECT_EQ(away.exit_code, 3) << away.err;
  EXPECT_EQ(body_of(only_request()),
            JsonValue({{"content", journey_toml("mine")}, {"path", "journeys/mine.toml"}, {"runner", "lab"}}));
  server.clear_requests();
  auto no_copy = run({"journey", "try", "mine.toml"}, outside);
  EXPECT_EQ(no_copy.exit_code, 3) << no_copy.err;
  EXPECT_EQ(body_of(only_request())["path"], "journeys/mine.toml");
}

TEST_F(JourneyE2e, TryRefusesBadFilesBeforeSending) {
  make_working_copy();
  write_file(work / "layers/base.toml",
             "apiVersion = \"v1alpha1\"\nkind = \"Layer\"\n\n[metadata]\nname = \"base\"\nowner = \"web\"\n\n"
             "[spec]\nprecedence = 2\nagentKind = \"telegraf\"\nselector = {}\n");
  std::string invalid = journey_toml("Bad_Name");
  invalid.replace(invalid.find("owner = \"web\""), 13, "owner = \"Web Team\"");
  write_file(work / "bad.toml", invalid);
  write_file(work / "binary.toml", "\xff\xfe");
  write_file(work / "big.toml", std::string(2 << 20, '#'));
  const struct {
    std::string file;
    std::string err;
  } cases[] = {
      {"missing.toml", "error: " + (work / "missing.toml").string() + ": No such file or directory\n"},
      {"binary.toml", "error: " + (work / "binary.toml").string() + ": stream did not contain valid UTF-8\n"},
      {"layers/base.toml", "error: layers/base.toml is a Layer, not a Journey\n"},
      {"/dev/zero", "error: /dev/zero: file is larger than 67108864 bytes\n"},
      {"big.toml", "error: big.toml: file is 2097152 bytes, the limit is 1048576\n"},
  };
  for (const auto& c : cases) {
    auto r = run({"journey", "try", c.file});
    EXPECT_EQ(r.exit_code, 1) << c.file;
    EXPECT_EQ(r.err, c.err) << c.file;
  }
  auto bad = run({"journey", "try", "bad.toml"});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_TRUE(bad.err.starts_with("error: bad.toml: ")) << bad.err;
  EXPECT_NE(bad.err.find("; "), std::string::npos) << bad.err;
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(JourneyE2e, TryExitStatusAndText) {
  write_file(work / "checkout.toml", journey_toml());
  const struct {
    std::string answer;
    int exit_code;
    std::string out;
  } cases[] = {
      {R"({"journey": "checkout", "result": "passed", "output": ""})", 0, "checkout: passed in 0 ms on -\n"},
      {R"({"result": "error", "duration_ms": 1.5, "message": "", "output": " \n\t"})", 3,
       "-: error in 0 ms on -\n\n--- output\n\n"},
      {R"({"result": 5})", 3, "-: 5 in 0 ms on -\n"},
      {R"({})", 3, "-: - in 0 ms on -\n"},
  };
  for (const auto& c : cases) {
    server.on("POST", "/api/v1/tools/journeys/try", Reply::json(200, JsonValue::parse(c.answer)));
    auto r = run({"journey", "try", "checkout.toml"});
    EXPECT_EQ(r.exit_code, c.exit_code) << c.answer;
    EXPECT_EQ(r.out, c.out) << c.answer;
    auto json = run_json({"journey", "try", "checkout.toml"});
    EXPECT_EQ(json.exit_code, c.exit_code) << c.answer;
  }
  JsonValue many = {{"result", "passed"}, {"steps", JsonValue::array()}};
  for (int i = 0; i < 100; ++i) many["steps"].push_back({{"result", "passed"}});
  server.on("POST", "/api/v1/tools/journeys/try", Reply::json(200, many));
  auto r = run({"journey", "try", "checkout.toml"});
  EXPECT_NE(r.out.find("\n  09 passed \n  10 passed \n"), std::string::npos);
  EXPECT_NE(r.out.find("\n  99 passed \n  100 passed \n"), std::string::npos);
}

TEST_F(JourneyE2e, TryOutKeepsResultAndEvidenceParts) {
  write_file(work / "checkout.toml", journey_toml());
  JsonValue answer = kTryAnswer;
  answer["evidence"] = JsonValue::parse(R"([
      {"part": "screenshot.png", "data": "UE5H"},
      {"part": "snapshot-1.json", "data": "e30=", "text": "heading Shop"},
      {"part": "../x.png", "data": "eA=="},
      {"data": "ZQ==", "text": "t"},
      {"part": "notes.json.json", "text": "kept"},
      {"part": "dom.json.json", "data": "", "text": "dom"},
      {"part": "a/..", "data": "eA=="},
      {"part": "", "data": "eA=="},
      7])");
  server.on("POST", "/api/v1/tools/journeys/try", Reply::json(200, answer));
  const fs::path out = work / "out";
  auto r = run({"journey", "try", "checkout.toml", "--out", "out"});
  EXPECT_EQ(r.exit_code, 3) << r.err;
  const std::vector<std::string> names{"result.json", "screenshot.png", "snapshot-1.json", "snapshot-1.txt",
                                       "x.png", "evidence", "evidence.txt", "dom.json.json", "dom.txt"};
  std::string wrote;
  for (const auto& n : names) wrote += "wrote " + (out / n).string() + "\n";
  EXPECT_EQ(r.out, kTryText + wrote);
  EXPECT_EQ(read_file(out / "screenshot.png"), "PNG");
  EXPECT_EQ(read_file(out / "snapshot-1.json"), "{}");
  EXPECT_EQ(read_file(out / "snapshot-1.txt"), "heading Shop");
  EXPECT_EQ(read_file(out / "x.png"), "x");
  EXPECT_EQ(read_file(out / "evidence"), "e");
  EXPECT_EQ(read_file(out / "dom.json.json"), "");
  EXPECT_EQ(read_file(out / "dom.txt"), "dom");
  JsonValue kept = answer;
  kept["evidence"] = JsonValue::parse(R"([{"part": "screenshot.png"}, {"part": "snapshot-1.json"},
      {"part": "../x.png"}, {}, {"part": "notes.json.json", "text": "kept"}, {"part": "dom.json.json"},
      {"part": "a/..", "data": "eA=="},
      {"part": "", "data": "eA=="}, 7])");
  EXPECT_EQ(read_file(out / "result.json"), kept.dump(2) + "\n");
  EXPECT_EQ(test_support::file_names(out), (std::vector<std::string>{"dom.json.json", "dom.txt", "evidence",
                                                                     "evidence.txt", "result.json",
                                                                     "screenshot.png", "snapshot-1.json",
                                                                     "snapshot-1.txt", "x.png"}));

  auto json = run_json({"journey", "try", "checkout.toml", "--out", "out2"});
  EXPECT_EQ(json.exit_code, 3) << json.err;
  JsonValue shown = answer;
  shown["evidence"] = JsonValue::parse(R"([{"part": "screenshot.png"}, {"part": "snapshot-1.json"},
      {"part": "../x.png"}, {}, {"part": "notes.json.json"}, {"part": "dom.json.json"}, {"part": "a/.."},
      {"part": ""}, 7])");
  shown["files"] = JsonValue::array();
  for (const auto& n : names) shown["files"].push_back((work / "out2" / n).string());
  EXPECT_EQ(JsonValue::parse(json.out), shown);

  server.on("POST", "/api/v1/tools/journeys/try", Reply::json(200, {{"result", "passed"}}));
  auto bare = run_json({"journey", "try", "checkout.toml"});
  EXPECT_EQ(bare.exit_code, 0);
  EXPECT_EQ(JsonValue::parse(bare.out),
            JsonValue::parse(R"({"evidence": null, "files": [], "result": "passed"})"));
}

TEST_F(JourneyE2e, TryOutRefusesBadBase64AndWritesNoResult) {
  write_file(work / "checkout.toml", journey_toml());
  server.on("POST", "/api/v1/tools/journeys/try",
            Reply::json(200, JsonValue::parse(R"({"result": "passed", "evidence": [{"part": "a", "data": "eA=="},
                                                     {"part": "b", "data": "eA"}]})")));
  auto r = run({"journey", "try", "checkout.toml", "--out", "out"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error: invalid Base64: length 2 is not a multiple of 4\n");
  EXPECT_EQ(test_support::file_names(work / "out"), std::vector<std::string>{"a"});
}

// ---- import-chrome ----

const fs::path kRecordings = test_support::fixtures_dir() / "chrome-recorder";

std::string closing_notes(std::string_view hosts, bool owner_note = true, bool selector_note = true) {
  std::string notes = owner_note ? "warning: metadata.owner is unowned: set the owning team\n" : "";
  notes +=
      "warning: the recording has no assertions: a waitFor on the last page's main heading was added; name it and "
      "add assertions\n"
      "warning: allowHosts lists the recorded pages' hosts (" + std::string(hosts) +
      "): add the hosts their scripts, styles and APIs load from; a run lists the requests it blocked in its output\n";
  if (selector_note) {
    notes +=
        "warning: selector defaults to matchLabels role=synthetic-runner: adjust it to the runners that should run "
        "this journey\n";
  }
  return notes;
}

TEST_F(JourneyE2e, ImportChromeWritesUnderTheWorkingCopyRoot) {
  KL_REQUIRE_FIXTURES();
  make_working_copy();
  fs::create_directories(work / "layers/deep");
  write_file(work / "journeys/webpagetest.toml", "old");
  auto r = run({"journey", "import-chrome", "webpagetest", (kRecordings / "form-change-keys.json").string()},
               work / "layers/deep");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "wrote " + (work / "journeys/webpagetest.toml").string() + "\n" +
                       closing_notes("www.webpagetest.org") +
                       "warning: line 8: typed value (21 characters) for { name: \"Enter URL to test\" } is a "
                       "literal in the spec\n"
                       "warning: line 13: typed value (24 characters) for { name: \"Connection\" } is a literal in "
                       "the spec\n");
  EXPECT_EQ(r.err, "");
  const std::string written = read_file(work / "journeys/webpagetest.toml");
  EXPECT_TRUE(written.starts_with("apiVersion = \"v1alpha1\"\nkind = \"Journey\"\n\n[metadata]\nname = "
                                  "\"webpagetest\"\nowner = \"unowned\"\n"))
      << written;

  // The written file is accepted by `journey try` as it stands.
  server.on("POST", "/api/v1/tools/journeys/try", Reply::json(200, {{"result", "passed"}}));
  auto tried = run({"journey", "try", "journeys/webpagetest.toml"});
  EXPECT_EQ(tried.exit_code, 0) << tried.err;
  EXPECT_EQ(body_of(only_request()),
            JsonValue({{"content", written}, {"path", "journeys/webpagetest.toml"}}));
}

TEST_F(JourneyE2e, ImportChromeOutsideAWorkingCopyWithOptionsAndJson) {
  KL_REQUIRE_FIXTURES();
  auto r = run_json({"journey", "import-chrome", "wiki", (kRecordings / "navigate-only.json").string(), "--owner",
                     "web", "--selector", "site in (eu),!old", "--interval", "1h"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\n  \"dropped_passwords\": 0,\n  \"file\": \"" + (work / "journeys/wiki.toml").string() +
                "\",\n  \"path\": \"journeys/wiki.toml\",\n  \"typed_values\": [],\n  \"warnings\": [\n"
                "    \"the recording has no assertions: a waitFor on the last page's main heading was added; name it "
                "and add assertions\",\n"
                "    \"allowHosts lists the recorded pages' hosts (www.wikipedia.org): add the hosts their scripts, "
                "styles and APIs load from; a run lists the requests it blocked in its output\"\n  ]\n}\n");
  const std::string written = read_file(work / "journeys/wiki.toml");
  EXPECT_NE(written.find("owner = \"web\"\n"), std::string::npos) << written;
  EXPECT_NE(written.find("interval = \"1h\"\n"), std::string::npos) << written;
  EXPECT_NE(written.find("selector = { matchExpressions = [{ key = \"site\", operator = \"In\", values = [\"eu\"] }, "
                         "{ key = \"old\", operator = \"DoesNotExist\", values = [] }] }\n"),
            std::string::npos)
      << written;

  auto typed = run_json({"journey", "import-chrome", "web", (kRecordings / "form-change-keys.json").string()});
  ASSERT_EQ(typed.exit_code, 0) << typed.err;
  EXPECT_EQ(JsonValue::parse(typed.out)["typed_values"][0].dump(),
            R"({"length":21,"line":8,"selector":"{ name: \"Enter URL to test\" }"})");
  EXPECT_EQ(JsonValue::parse(typed.out)["warnings"][0], "metadata.owner is unowned: set the owning team");
}

TEST_F(JourneyE2e, ImportChromeReportsDroppedPasswords) {
  write_file(work / "login.json", R"({"title": "Login", "steps": [
      {"type": "navigate", "url": "https://shop.example/login"},
      {"type": "change", "selectors": [["aria/Passwort"]], "value": "hunter2"}]})");
  auto r = run({"journey", "import-chrome", "login", "login.json", "--owner", "web", "--selector", "a=b"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "wrote " + (work / "journeys/login.toml").string() + "\n" +
                       "dropped 1 password value(s): use secret references\n"
                       "warning: step 2: password value dropped; the script fills app.secret(\"password\")\n" +
                       closing_notes("shop.example", false, false));
  EXPECT_EQ(read_file(work / "journeys/login.toml").find("hunter2"), std::string::npos);
}

TEST_F(JourneyE2e, ImportChromeRefusals) {
  write_file(work / "broken.json", "{\"steps\": [");
  write_file(work / "deep.json", std::string(600, '[') + std::string(600, ']'));
  write_file(work / "binary.json", "\"\xff\"");
  write_file(work / "empty.json", R"({"steps": []})");
  // A valid recording whose title alone passes the bound: refused unparsed.
  write_file(work / "huge.json", R"({"title": ")" + std::string(17 << 20, 'a') +
                                     R"(", "steps": [{"type": "navigate", "url": "https://a.example/"}]})");
  const std::string kBadSelector = "error: invalid selector: missing \")\" after the values of key \"a\"\n";
  const struct {
    std::vector<std::string> args;
    int exit_code;
    std::string err;
  } cases[] = {
      {{"x", "missing.json"}, 1, "error: " + (work / "missing.json").string() + ": No such file or directory\n"},
      {{"x", "binary.json"}, 1, "error: " + (work / "binary.json").string() + ": stream did not contain valid UTF-8\n"},
      {{"x", "broken.json"}, 1,
       "error: broken.json: [json.exception.parse_error.101] parse error at line 1, column 12: syntax error while "
       "parsing value - unexpected end of input; expected '[', '{', or a literal\n"},
      {{"x", "deep.json"}, 1, "error: deep.json: nested more than 512 levels deep\n"},
      {{"x", "empty.json", "--selector", "a in ("}, 2, kBadSelector},
      {{"x", "missing.json", "--selector", "a in ("}, 2, kBadSelector},
      {{"x", "/dev/zero"}, 1, "error: /dev/zero: file is larger than 16777216 bytes\n"},
      {{"x", "huge.json"}, 1, "error: " + (work / "huge.json").string() + ": file is larger than 16777216 bytes\n"},
      {{"Bad", "empty.json"}, 1, "error: invalid journey: invalid journey name Bad\n"},
      {{"x", "empty.json"}, 1, "error: invalid recording: the recording has no navigate step\n"},
      {{"x"}, 2, ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"journey", "import-chrome"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = run(args);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.args.back() << r.err;
    if (!c.err.empty()) {
      EXPECT_EQ(r.err, c.err);
    }
    EXPECT_EQ(r.out, "");
  }
  EXPECT_FALSE(fs::exists(work / "journeys"));
}

}  // namespace
}  // namespace kl::e2e
